"""The native program beside the page: the same runs headless, and the player files both
write."""
import base64
import json
import os
import struct
import subprocess
import tempfile

from png_reader import png_rgb

CLOCK = "12:00:00.00"
RECORD_BYTES = 128
STRIKES_AT = 20
HITS_AT = 28


class Config:
    """What the test command names: the web build's site and the native program."""

    site = None
    native = None
    board = None


def native_run(keys, file=None, recording=None):
    """The native program headless with the same seed (or replaying a page's recording, which
    names its seed): its dump and its player file."""
    with tempfile.TemporaryDirectory() as folder:
        if file is not None:
            with open(os.path.join(folder, "tapo.dat"), "wb") as f:
                f.write(file)
        if recording is None:
            source = ["--clock", CLOCK, "--keys", keys]
        else:
            with open(os.path.join(folder, "run.keys"), "w", encoding="utf-8") as f:
                f.write(recording)
            source = ["--script", "run.keys"]
        done = subprocess.run(
            [Config.native, "--headless"] + source + ["--dump", "dump"],
            cwd=folder,
            capture_output=True,
            timeout=300,
        )

        def read(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        state = read("dump/state.json")
        return {
            "status": done.returncode,
            "stderr": done.stderr.decode("utf-8", "replace"),
            "state": json.loads(state) if state else None,
            "page0": read("dump/page0.bin"),
            "page1": read("dump/page1.bin"),
            "text": read("dump/text.bin"),
            "screen": png_rgb(read("dump/screen.png")) if state else None,
            "file": read("tapo.dat"),
        }


def replay_natively(recording, file=None):
    """The player file that the native program writes replaying a page's recording."""
    return native_run(None, file, recording)["file"]


def base64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def record_of(file, level, slot):
    n = (level - 1) * 10 + slot
    return file[(n - 1) * RECORD_BYTES : n * RECORD_BYTES]


def totals_of(record):
    return (
        struct.unpack("<d", record[STRIKES_AT : STRIKES_AT + 8])[0],
        struct.unpack("<d", record[HITS_AT : HITS_AT + 8])[0],
    )


def player_file(records):
    """A file of 45 blank records with the given ones (level, slot, name, strikes, hits)."""
    file = bytearray(b" " * RECORD_BYTES * 45)
    for level, slot, name, strikes, hits in records:
        record = bytearray(b" " * RECORD_BYTES)
        raw = name.encode("cp932")
        record[: len(raw)] = raw
        record[STRIKES_AT : STRIKES_AT + 8] = struct.pack("<d", strikes)
        record[HITS_AT : HITS_AT + 8] = struct.pack("<d", hits)
        n = (level - 1) * 10 + slot
        file[(n - 1) * RECORD_BYTES : n * RECORD_BYTES] = record
    return bytes(file)


def game_keys(period, ticks):
    """One item a tick for `ticks` ticks, going round `period` (a list of items, or a text
    of one-character keys)."""
    return "".join(period[i % len(period)] for i in range(ticks))


REGISTERED = player_file([(5, 1, "abc", 12, 3), (5, 2, "山田", 0, 0), (1, 3, "xyz", 40, 9)])
