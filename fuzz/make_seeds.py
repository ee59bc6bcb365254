#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ (run again after changing the seeds here)."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def sj(text):
    return text.encode("cp932")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def keyscripts():
    seeds = {
        "plain": "x5x1x{wait 3000}",
        "recording": "{clock 12:00:00.50}\n5 1 1 {wait 3} x x{wait 300}\nq\n",
        "named": "{space}{enter}{bs}{del}{left}{right}{home}{ins}{tab}{lf}",
        "ctrl": "{ctrl-A}{ctrl-c}{ctrl-Z}{ctrl-z}{kp0}{kp7}{kp9}{lbrace}}",
        "japanese": "\ufeff0 山田太郎\u3000ｱｲｳ～－{enter}",
        "waits": "{wait}{wait 0}{wait  007 }{wait 9000000000}",
        "long_line": "1234567890abcdefghijklmnopqrstuvwxyz{wait 99}{wait 1}!",
        "bad_count": "1 {wait x}",
        "unclosed": "1 {space\n2",
        "late_clock": "1 {clock 00:00:00.00}",
        # a tag character: the code page writes it as no bytes, and it is no key
        "tag_character": "1\U000e00002",
    }
    for name, text in seeds.items():
        write("keyscript", name, text.encode("utf-8"))
    write("keyscript", "not_utf8", b"1 \xff\xfe {wait}")


def record(name, strikes, hits):
    data = bytearray(128)
    raw = name if isinstance(name, bytes) else sj(name)
    raw = raw[:20].ljust(20, b" ")
    data[0:20] = raw
    data[20:28] = struct.pack("<d", strikes)
    data[28:36] = struct.pack("<d", hits)
    return bytes(data)


def player_files():
    level1 = b"".join(
        record(n, s, h)
        for n, s, h in [
            ("TARO", 120, 87),
            ("山田太郎", 33, 30),
            ("", 0, 0),
            ("HANAKO", 5, 5),
            ("ﾉｸﾉｸ", 1000, 1),
            ("", 0, 0),
            ("1234567890123456789", 99999999, 12345678),
            ("", 0, 0),
            ("Z", 7, 0),
            (b"\x00" * 20, 0, 0),
        ]
    )
    # selector byte: level 1 + b % 5, slot 1 + (b // 5) % 9
    write("playerfile", "level1_slot1", bytes([0]) + level1)
    write("playerfile", "level1_slot2", bytes([5]) + level1)
    every = b"".join(record(f"P{r:02d}", r * 10, r) for r in range(1, 50))
    write("playerfile", "level5_slot9", bytes([4 + 5 * 8]) + every)
    write("playerfile", "level3_slot4", bytes([2 + 5 * 3]) + every)
    # the 15th byte of the name is a lead byte: the list cuts the character in two
    cut = record(b"ABCDEFGHIJKLMN" + sj("山") + b"XYZ", 10, 5)
    write("playerfile", "cut_name", bytes([0]) + cut)
    write("playerfile", "torn", bytes([0]) + level1[:200])
    write("playerfile", "empty", bytes([0]))
    write("playerfile", "overflow", bytes([0]) + record("BIG", 1e300, 1))
    write("playerfile", "nan", bytes([0]) + record("NAN", float("nan"), 1))
    write("playerfile", "tiny", bytes([0]) + record("TINY", 1e-300, -0.0))


def keys(*items):
    out = bytearray()
    for k in items:
        raw = k if isinstance(k, bytes) else sj(k)
        out += bytes([len(raw) - 1]) + raw
    return bytes(out)


def line_inputs():
    # row, column, prompt, keys
    write("lineinput", "name", bytes([17, 4, 0]) + keys(*"TARO", "\r"))
    write(
        "lineinput",
        "japanese",
        bytes([17, 4, 2]) + keys("山", "田", "\x08", "太", "\x1d", "\x12", "郎", "\x7f", "ｱ", "\r"),
    )
    write(
        "lineinput",
        "edit",
        bytes([5, 10, 0])
        + keys(
            *"hello world", "\x0b", "\x06", "\x05", "\x02", "\x0e", "\t", "x", "\x15", *"ok", "\r"
        ),
    )
    write("lineinput", "reinput", bytes([23, 1, 0]) + keys(*"a,b", "\r", *"c", "\r"))
    write("lineinput", "quoted", bytes([0, 0, 1]) + keys(*'"a, b"', "\r"))
    write("lineinput", "bottom", bytes([23, 70, 3]) + keys(*("x" * 150), *("山" * 60), "\r"))
    write(
        "lineinput", "function_keys", bytes([24, 79, 0]) + keys("\x14", "A", "\x14", "\x03", "\r")
    )
    write(
        "lineinput", "row_end", bytes([10, 78, 0]) + keys("山", "田", "山", "\x1d", "\x1d", "x", "\r")
    )


def numbers():
    formats = [
        b"########",
        b"######.##",
        b"####.##",
        sj("ノクノク   = #######"),
        sj("叩き数　   = #######"),
        sj("ヒット率   = ####.##"),
        sj("ヒット率   = ####.## "),
        b"no field",
        b"#.",
        b".##",
    ]
    values = [0.0, 87.0, 72.5, 1e8, -3.25, 123456.789, 1e-8, float("inf"), float("nan"), 99999999.0]
    for i, fmt in enumerate(formats):
        v = values[i % len(values)]
        write("numbers", f"format{i}", struct.pack("<f", v) + bytes([4 + i, 20 + 6 * i]) + fmt)
    write("numbers", "edge", struct.pack("<f", 3.4e38) + bytes([24, 79]) + b"##.##")


def replays():
    # first byte: the starting file's records (50 and up: no file), then its bytes, the script
    no_file = bytes([255])
    write("replay", "one_game", no_file + b"{clock 12:00:00.50}x5x1x{wait 800}q")
    write(
        "replay",
        "struck",
        no_file + b"x5x1x7{wait 3}5{wait 2}1{wait 40}9 8 7 6 5 4 3 2 1{wait 900}q{wait 2}",
    )
    write(
        "replay",
        "registered",
        no_file + "x5x03山田{space}太郎{enter}3x{wait 700}qx4x3x{wait 1200}q".encode("utf-8"),
    )
    given = b"".join(record(f"P{r:02d}", r * 10, r) for r in range(1, 50))
    write("replay", "given_file", bytes([49]) + given + b"x5x9x{wait 800}q")
    write(
        "replay",
        "damaged",
        bytes([41]) + bytes(40 * 128) + record("NAN", float("nan"), 1) + b"x5x1x{wait 800}q",
    )
    write("replay", "break", no_file + b"x5x1x{wait 800}qx5x1x{wait 9}{ctrl-c}x")
    write("replay", "no_clock_needed", no_file + b"{clock 23:59:59.99}x1x1x{wait 3000}q")


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    keyscripts()
    player_files()
    line_inputs()
    numbers()
    replays()


if __name__ == "__main__":
    main()
