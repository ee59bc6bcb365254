#!/usr/bin/python3
"""The page's rows of scripts/bench, each beside its reference measured in the same run.

    web_bench.py --site DIR --minimal DIR --native NOKNOK [--board NOKNOK-BOARD] [--runs N]
                 [--clock HH:MM:SS.CC]

Prints Markdown table rows (figure | measured | reference | value | ratio | target | met).
Chromium runs headless with a fresh profile; both pages are served from 127.0.0.1.
"""
import argparse
import glob
import gzip
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

# the site's server, as scripts/web serves the page
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from site_server import QuietSite, Served  # noqa: E402


class CountingSite(QuietSite):
    """The site, counting the bytes of the bodies it sends."""

    sent = 0

    def send_header(self, keyword, value):
        if keyword.lower() == "content-length":
            CountingSite.sent += int(value)
        super().send_header(keyword, value)


class FloorSite(QuietSite):
    """The site, and at floor.html the floor of the page's start: a page of the site's origin
    that fetches the page's program and glyph file as its head does, compiles the program
    without running it and draws one frame."""

    page = b""

    def do_GET(self):
        if self.path.split("?", 1)[0] != "/floor.html":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(FloorSite.page)))
        self.end_headers()
        self.wfile.write(FloorSite.page)


def floor_page(site):
    """floor.html with the names the build gave the site's program and glyph file."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "floor.html"), encoding="utf-8") as f:
        page = f.read()
    for key, pattern in [("program", "noknok.*.wasm"), ("glyphs", "glyphs.*.bin")]:
        (found,) = glob.glob(os.path.join(site, pattern))
        page = page.replace("{{%s}}" % key, os.path.basename(found))
    return page.encode("utf-8")


class BoardSite(QuietSite):
    """The site with a board on its own origin: its api/ answered by the board at `board`
    (host, port), the rest served as scripts/web serves it, by the same server as the page
    with no board. The board's connections are kept open between requests, as a proxy keeps
    its upstream connections, so that an answer costs the board's work and one hop on
    127.0.0.1 rather than a new connection each time."""

    board = None
    _idle = []  # connections to the board between requests
    _lock = threading.Lock()

    @classmethod
    def _connection(cls):
        with cls._lock:
            if cls._idle:
                return cls._idle.pop(), True
        return http.client.HTTPConnection(*cls.board, timeout=30), False

    @classmethod
    def close_kept(cls):
        with cls._lock:
            for connection in cls._idle:
                connection.close()
            cls._idle.clear()

    def _exchange(self, body, headers):
        connection, kept = BoardSite._connection()
        try:
            connection.request(self.command, self.path, body=body, headers=headers)
            answer = connection.getresponse()
            data = answer.read()
        except (http.client.HTTPException, OSError):
            connection.close()
            if not kept:
                raise
            # the board closed a kept connection: once more on a new one
            connection = http.client.HTTPConnection(*BoardSite.board, timeout=30)
            connection.request(self.command, self.path, body=body, headers=headers)
            answer = connection.getresponse()
            data = answer.read()
        if answer.will_close:
            connection.close()
        else:
            with BoardSite._lock:
                BoardSite._idle.append(connection)
        return answer, data

    def _api(self):
        if not self.path.startswith("/api/"):
            return False
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {
            k: v
            for k, v in self.headers.items()
            if k.lower() in ("content-type", "content-length", "origin")
        }
        answer, data = self._exchange(body, headers)
        self.send_response(answer.status)
        for k, v in answer.getheaders():
            if k.lower() not in ("connection", "transfer-encoding", "content-length", "date"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        return True

    def do_GET(self):
        if not self._api():
            super().do_GET()

    def do_POST(self):
        if not self._api():
            self.send_error(405)


class Board:
    """noknok-board serving its API alone on 127.0.0.1, with a scratch SQLite database."""

    def __init__(self, binary):
        self.folder = tempfile.mkdtemp(prefix="noknok-bench-board-")
        self.process = subprocess.Popen(
            [
                binary,
                "serve",
                "--listen",
                "127.0.0.1:0",
                "--database",
                "sqlite:" + os.path.join(self.folder, "board.db"),
                "--min-play",
                "0",
                "--rate-scale",
                "0",
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        found = re.match(r"listening on http://127\.0\.0\.1:(\d+)/", self.process.stdout.readline())
        if not found:
            self.stop()
            raise RuntimeError("the board did not start")
        self.address = ("127.0.0.1", int(found.group(1)))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def serve(folder, handler=QuietSite):
    served = Served(folder, handler=handler)
    return served, served.base


# Waits until the worker has the page in hand and keeps the site.
WORKER_READY = """
const done = arguments[arguments.length - 1];
navigator.serviceWorker.ready
  .then(() => new Promise((resolve) => {
    if (navigator.serviceWorker.controller) resolve();
    else navigator.serviceWorker.addEventListener('controllerchange', resolve);
  }))
  .then(() => done(true), () => done(false));
"""


class Chromium:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="noknok-bench-")
        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for a in [
            "--headless",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
            "--user-data-dir=" + self.profile,
            "--window-size=1366,768",
            "--autoplay-policy=no-user-gesture-required",
        ]:
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.service = Service("/usr/bin/chromedriver")
        self.driver = webdriver.Chrome(service=self.service, options=options)

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def processes(self):
        """The browser's processes: everything below the driver."""
        children = {}
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(pid))
            except OSError:
                continue
        found, todo = [], [self.service.process.pid]
        while todo:
            p = todo.pop()
            for c in children.get(p, []):
                found.append(c)
                todo.append(c)
        return found

    def cpu_seconds(self):
        total = 0
        for pid in self.processes():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            except OSError:
                continue
        return total / os.sysconf("SC_CLK_TCK")

    def mark(self, name, timeout=60):
        return WebDriverWait(self.driver, timeout, 0.02).until(
            lambda d: d.execute_script(
                "const m = performance.getEntriesByName(arguments[0]); "
                "return m.length ? m[0].startTime : null;",
                name,
            )
        )


def ranked(driver):
    """Whether the page's run took the board's challenge (waiting for the board's state)."""
    state = WebDriverWait(driver, 30, 0.02).until(
        lambda d: d.execute_script(
            "const s = window.noknokBoard; return s && 'ranked' in s ? s : null;"
        )
    )
    return state["ranked"] is True


def no_board(driver):
    """Whether the page's run found no board (the run has begun: its first frame is up)."""
    return driver.execute_script("return window.noknokBoard === undefined")


def row(*cells):
    print("| " + " | ".join(str(c) for c in cells) + " |")


def verdict(ok):
    return "yes" if ok else "**no**"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--board")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--clock", default="12:00:00.00")
    args = parser.parse_args()
    args.native = os.path.abspath(args.native)

    # the site's size, as served and as gzip would send it
    size = gzipped = 0
    for name in os.listdir(args.site):
        with open(os.path.join(args.site, name), "rb") as f:
            data = f.read()
        size += len(data)
        gzipped += len(gzip.compress(data, 9))
    row(
        "the web site, all its files",
        f"{size / 1e6:.2f} MB",
        "–",
        "–",
        "–",
        "≤ 2 MB",
        verdict(size <= 2e6),
    )
    row(
        "the same, gzipped file by file",
        f"{gzipped / 1e3:.0f} KB",
        "–",
        "–",
        "–",
        "≤ 800 KB",
        verdict(gzipped <= 800e3),
    )

    # a first visit, each in a fresh profile: the bytes the server sent, the worker's install
    # of the site included, against the site's size; and its first frame
    counting_server, counting = serve(args.site, CountingSite)
    fetched, first_visit = [], []
    try:
        for _ in range(args.runs):
            fresh = Chromium()
            try:
                CountingSite.sent = 0
                fresh.driver.get(counting + "?mute&clock=" + args.clock)
                first_visit.append(fresh.mark("noknok-first-frame"))
                fresh.driver.set_script_timeout(60)
                if not fresh.driver.execute_async_script(WORKER_READY):
                    raise RuntimeError("the service worker did not take the page")
                fetched.append(CountingSite.sent)
            finally:
                fresh.close()
    finally:
        counting_server.stop()
    b = statistics.median(fetched)
    row(
        "bytes fetched by a first visit, the worker's install included (scripts/web's server)",
        f"{b / 1e3:.0f} KB",
        "the site's size, all its files",
        f"{size / 1e3:.0f} KB",
        f"{b / size:.3f}x",
        "≤ 1.05x",
        verdict(b <= 1.05 * size),
    )
    row(
        "first frame of a first visit (a fresh profile), headless Chromium",
        f"{statistics.median(first_visit):.1f} ms",
        "–",
        "–",
        "–",
        "report only",
        "–",
    )

    FloorSite.page = floor_page(args.site)
    site_server, site = serve(args.site, FloorSite)
    minimal_server, minimal = serve(args.minimal)
    board = board_server = None
    browser = Chromium()
    try:
        d = browser.driver
        # first frame after navigation, the page and the yardstick in turn
        game_first, minimal_first = [], []
        for _ in range(args.runs):
            d.get(site + "?mute&clock=" + args.clock)
            game_first.append(browser.mark("noknok-first-frame"))
            d.get(minimal)
            minimal_first.append(browser.mark("minimal-first-frame"))
        g, m = statistics.median(game_first), statistics.median(minimal_first)
        row(
            "first frame after navigation (the title), headless Chromium",
            f"{g:.1f} ms",
            "a minimal Emscripten page of the same build settings drawing one canvas frame",
            f"{m:.1f} ms",
            f"{g / m:.2f}x",
            "≤ 1.5x",
            verdict(g <= 1.5 * m),
        )

        # the same, against the floor of the page's own bytes on the page's origin: the
        # program and the glyph file fetched as the page fetches them (the worker answers both
        # after the first load), the program compiled, one frame drawn
        game_first, floor_first = [], []
        for _ in range(args.runs):
            d.get(site + "?mute&clock=" + args.clock)
            game_first.append(browser.mark("noknok-first-frame"))
            d.get(site + "floor.html")
            floor_first.append(browser.mark("floor-first-frame"))
        g, f = statistics.median(game_first), statistics.median(floor_first)
        row(
            "first frame after navigation (the title), against the floor of its own bytes",
            f"{g:.1f} ms",
            "a page of the same origin fetching the same .wasm and glyph file, compiling the "
            "program without running it and drawing one frame",
            f"{f:.1f} ms",
            f"{g / f:.2f}x",
            "≤ 1.25x",
            verdict(g <= 1.25 * f),
        )

        if args.board:
            board = Board(args.board)
            BoardSite.board = board.address
            board_server, board_site = serve(args.site, BoardSite)
            # a board on the page's own origin (its health answered, a challenge taken at
            # each load) against the same page and server with none. The board's origin is
            # new here: a few loads of each first, so that both have their worker and the
            # browser's compiled program at hand, as the page with none has had from the rows
            # above. Then in turn, each page first in every other pair, and three times the
            # pairs of the other rows: the ratio's margin is smaller than a median of a few
            # loads moves.
            pages = [(board_site, []), (site, [])]
            for _ in range(2):
                for base, _times in pages:
                    d.get(base + "?mute")
                    browser.mark("noknok-first-frame")
            for i in range(3 * args.runs):
                for base, times in pages if i % 2 == 0 else pages[::-1]:
                    d.get(base + "?mute")
                    times.append(browser.mark("noknok-first-frame"))
                    # the same look at each page before the next: ranked with the board, no
                    # board's state without
                    if base == board_site and not ranked(d):
                        raise RuntimeError("the page with a board did not run ranked")
                    if base == site and not no_board(d):
                        raise RuntimeError("the page with no board found one")
            w, n = statistics.median(pages[0][1]), statistics.median(pages[1][1])
            row(
                "first frame after navigation with a board on the page's origin (a ranked run)",
                f"{w:.1f} ms",
                "the same page and server with no board",
                f"{n:.1f} ms",
                f"{w / n:.2f}x",
                "≤ 1.05x",
                verdict(w <= 1.05 * n),
            )

        # a repeat visit: the worker in control (it took the page at the first visit above),
        # against the same page with the worker passed by (the browser's cache alone)
        d.execute_cdp_cmd("Network.enable", {})
        d.set_script_timeout(60)
        d.get(site + "?mute&clock=" + args.clock)
        browser.mark("noknok-first-frame")
        d.execute_async_script(WORKER_READY)
        with_worker, without = [], []
        for _ in range(args.runs):
            for bypass, times in [(False, with_worker), (True, without)]:
                d.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": bypass})
                d.get(site + "?mute&clock=" + args.clock)
                times.append(browser.mark("noknok-first-frame"))
        d.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": False})
        w, n = statistics.median(with_worker), statistics.median(without)
        row(
            "first frame of a repeat visit, the service worker in control",
            f"{w:.1f} ms",
            "the same page with the worker passed by",
            f"{n:.1f} ms",
            f"{w / n:.2f}x",
            "≤ 1.1x",
            verdict(w <= 1.1 * n),
        )

        # the browser's processor time while the title waits, and while the yardstick idles
        def idle_cpu(url, mark):
            d.get(url)
            browser.mark(mark)
            time.sleep(1)
            start, t0 = browser.cpu_seconds(), time.monotonic()
            time.sleep(5)
            return 100 * (browser.cpu_seconds() - start) / (time.monotonic() - t0)

        # taken in turn, so that what the browser still does for the rows before (a worker's
        # caching, another origin's tab closing down) falls on both alike
        titles, stills = [], []
        for _ in range(3):
            titles.append(idle_cpu(site + "?mute&clock=" + args.clock, "noknok-first-frame"))
            stills.append(idle_cpu(minimal, "minimal-first-frame"))
        title, still = statistics.median(titles), statistics.median(stills)
        # headless Chromium's own idle share comes with either page: the page's cost is the
        # difference
        row(
            "processor time of the browser while the title waits, 5 s",
            f"{title:.2f} %",
            "the same browser showing the minimal page",
            f"{still:.2f} %",
            f"{title - still:+.2f} points",
            "≤ 2% of a core above it",
            verdict(title - still <= 2),
        )

        # tick length at the default pace: the marks at the end of each tick's pause
        d.get(site + "?mute&file=&clock=" + args.clock + "&keys=" + "x1x1x{wait 100000}")
        browser.mark("noknok-first-frame")
        time.sleep(14)
        ticks = d.execute_script(
            "return performance.getEntriesByName('noknok-tick').map(m => m.startTime);"
        )
        lengths = [b - a for a, b in zip(ticks, ticks[1:])][5:]
        expected = 300 * 200 / 1000
        if lengths:
            lengths.sort()
            for label, v in [
                ("median", statistics.median(lengths)),
                ("95th percentile", lengths[int(len(lengths) * 0.95)]),
            ]:
                off = 100 * (v - expected) / expected
                row(
                    f"tick length, {label} of {len(lengths)} ticks, headless Chromium",
                    f"{v:.2f} ms",
                    "300 x countLength (200 µs)",
                    f"{expected:.1f} ms",
                    f"{off:+.2f} %",
                    "within 2%",
                    verdict(abs(off) <= 2),
                )

        if board:
            # a typed level-1 game at the default pace, ranked (the board's challenge) and not
            # (no board): the length of its ticks from the marks at the end of each pause
            def typed_ticks(base):
                d.get(base + "?mute")
                browser.mark("noknok-first-frame")
                WebDriverWait(d, 30, 0.05).until(
                    lambda d: d.execute_script(
                        "return performance.getEntriesByName('noknok-start').length > 0"
                    )
                )
                if base == board_site and not ranked(d):
                    raise RuntimeError("the typed game with a board did not run ranked")
                time.sleep(0.5)
                ActionChains(d).send_keys("x1x2x").perform()
                time.sleep(14)
                ticks = d.execute_script(
                    "return performance.getEntriesByName('noknok-tick').map(m => m.startTime);"
                )
                return [b - a for a, b in zip(ticks, ticks[1:])][5:]

            ranked_ticks, unranked_ticks = [], []
            for _ in range(2):
                ranked_ticks += typed_ticks(board_site)
                unranked_ticks += typed_ticks(site)
            if ranked_ticks and unranked_ticks:
                r, u = statistics.median(ranked_ticks), statistics.median(unranked_ticks)
                off = 100 * (r - u) / u
                row(
                    f"tick length of a ranked typed game, median of {len(ranked_ticks)} ticks, "
                    "headless Chromium",
                    f"{r:.2f} ms",
                    "the same game typed with no board (unranked)",
                    f"{u:.2f} ms",
                    f"{off:+.2f} %",
                    "within 2%",
                    verdict(abs(off) <= 2),
                )

        # a whole level-1 game at count-us=0, the page's run against the native one: both
        # play it and write their dump (the page always makes one)
        keys = "x1x1x{wait 4000}"
        page_ms, game_ms = [], []
        for _ in range(args.runs):
            d.get(site + "?count-us=0&file=&clock=" + args.clock + "&keys=" + keys)
            end = browser.mark("noknok-end", 120)
            start = browser.mark("noknok-start")
            page_ms.append(end - start)
            game_ms.append(browser.mark("noknok-dump") - start)

        def native_run(*extra):
            times = []
            with tempfile.TemporaryDirectory() as folder:
                for _ in range(args.runs):
                    t0 = time.monotonic()
                    subprocess.run(
                        [
                            args.native,
                            "--headless",
                            "--count-us",
                            "0",
                            "--clock",
                            args.clock,
                            "--keys",
                            keys,
                            *extra,
                        ],
                        cwd=folder,
                        check=False,
                        capture_output=True,
                    )
                    times.append(1000 * (time.monotonic() - t0))
            return statistics.median(times)

        p, n = statistics.median(game_ms), native_run()
        row(
            "a whole level-1 game, count-us=0, in the page (the run's start to its dump)",
            f"{p:.1f} ms",
            "the native headless run, whole process",
            f"{n:.1f} ms",
            f"{p / n:.2f}x",
            "≤ 3x",
            verdict(p <= 3 * n),
        )
        p, n = statistics.median(page_ms), native_run("--dump", "dump")
        row(
            "the same with its dump (the page always makes one)",
            f"{p:.1f} ms",
            "the native headless run with --dump, whole process",
            f"{n:.1f} ms",
            f"{p / n:.2f}x",
            "report only",
            "–",
        )
    finally:
        browser.close()
        site_server.stop()
        minimal_server.stop()
        if board_server:
            board_server.stop()
        BoardSite.close_kept()
        if board:
            board.stop()


if __name__ == "__main__":
    main()
