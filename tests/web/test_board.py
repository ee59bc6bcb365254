"""The page against a real board: noknok-board serving the site and its API on one origin,
with a SQLite database in a scratch folder. Ranked games typed as a player would, the
sharing question, the submissions kept while the board is away, and the board shown."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import Config, native_run, record_of, totals_of
from page_driver import Browser, site_base
from site_server import QuietSite, Served

# a name that would run a page-side counter were it put in the page as markup (20 bytes at
# most, as the player file keeps it)
MARKUP_NAME = "<svg onload=n()>"


class BoardServer:
    """noknok-board serve on 127.0.0.1, the site at its root; restarted on the same port."""

    def __init__(self, folder):
        self.folder = folder
        self.port = 0
        self.process = None

    def start(self, extra=()):
        self.process = subprocess.Popen(
            [
                Config.board,
                "serve",
                "--listen",
                f"127.0.0.1:{self.port}",
                "--database",
                "sqlite:" + os.path.join(self.folder, "board.db"),
                "--min-play",
                "0",
                "--rate-scale",
                "0",
                "--threads",
                "2",
                "--site",
                Config.site,
                *extra,
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        line = self.process.stdout.readline()
        found = re.match(r"listening on http://127\.0\.0\.1:(\d+)/", line)
        if not found:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the board did not start: " + repr(line))
        self.port = int(found.group(1))
        self.base = f"http://127.0.0.1:{self.port}/"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)
        self.process.stdout.close()

    def entries(self, level, period="all"):
        with urllib.request.urlopen(
            f"{self.base}api/board?level={level}&period={period}", timeout=30
        ) as r:
            return json.load(r)["entries"]


class SilentBoard:
    """A socket on 127.0.0.1 that takes every connection and never answers on it."""

    def __init__(self):
        self.listening = socket.create_server(("127.0.0.1", 0))
        self.base = "http://127.0.0.1:%d/" % self.listening.getsockname()[1]
        self.held = []  # kept open, unanswered, until the end
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                connection, _ = self.listening.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.listening.close()
        for connection in self.held:
            connection.close()


def results_numbers(text):
    """The strikes and hits of the results screen, from its text layer."""
    strikes = re.search(r"叩き数\u3000 *= *(\d+)", text)
    hits = re.search(r"ヒット数 *= *(\d+)", text)
    return int(strikes.group(1)), int(hits.group(1))


class OriginBoard(QuietSite):
    """The site, on an origin that always gives challenges and answers its health check as a
    board only once `board` is set, then holding the answer while `held` is clear."""

    CLOCK = "01:02:03.04"
    board = False
    held = threading.Event()
    asked = 0

    def do_GET(self):
        if self.path != "/api/health" or not OriginBoard.board:
            return super().do_GET()
        OriginBoard.held.wait(60)
        body = b'{"database": "ok"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        if self.path != "/api/challenges":
            return self.send_error(405)
        OriginBoard.asked += 1
        body = json.dumps(
            {"challenge": "c", "clock": self.CLOCK, "expires": "2100-01-01T00:00:00Z"}
        ).encode()
        self.send_response(201)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class BoardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not Config.board or not os.path.exists(os.path.join(Config.site, "index.html")):
            raise unittest.SkipTest("no board server or no web build")
        cls.folder = tempfile.mkdtemp(prefix="noknok-board-page-")
        cls.server = BoardServer(cls.folder)
        cls.server.start()
        cls.browser = Browser(cls.server.base)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        if cls.server.process.poll() is None:
            cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def dialog_open(self, name):
        return self.browser.driver.execute_script(
            "return document.getElementById(arguments[0]).open", name
        )

    def play_level5(self, register=None, slot="2"):
        """A level-5 game typed up to its results: registering a player first when named."""
        b = self.browser
        b.wait_text("Push any key.")
        if register is not None:
            b.type("x5x0" + slot)
            b.wait_entry(True)
            b.type(register + Keys.ENTER)
            b.wait_entry(False)
            b.type(slot + "x")
        else:
            b.type("x5x" + slot + "x")
        b.wait_text("hit")
        for key in "7897":
            b.type(key)
        b.wait_text("Push  Q  key", 300)
        b.type("q")
        b.wait_text("今回の成績")
        return results_numbers(b.text())

    def test_1_a_ranked_game_is_asked_about_submitted_and_shown(self):
        b = self.browser
        d = b.driver
        b.open([("count-us", "20")])
        state = self.browser.wait_board(lambda s: "ranked" in s)
        self.assertTrue(state["ranked"], state)
        self.assertEqual(state["submitted"], [])
        d.execute_script("window.n = () => { window.noknokRan = (window.noknokRan || 0) + 1; };")
        strikes, hits = self.play_level5(register=MARKUP_NAME)
        WebDriverWait(d, 60, 0.1).until(lambda d: self.dialog_open("share"))
        # nothing sent before the answer
        self.assertEqual(self.server.entries(5), [])
        d.find_element(By.ID, "share-yes").click()
        state = self.browser.wait_board(lambda s: len(s.get("submitted", [])) == 1)
        game = state["submitted"][0]
        self.assertEqual(
            (game["level"], game["slot"], game["name"], game["strikes"], game["hits"]),
            (5, 2, MARKUP_NAME, strikes, hits),
        )
        self.assertEqual(state["pending"], 0)
        line = d.find_element(By.ID, "board-line").text
        self.assertIn(f"Level 5 · {hits} hits · {game['rank']}", line)
        self.assertNotIn("Level", b.text())

        # the board shows it, the name as text, and marked as this browser's
        b.type("xxq")
        dump = b.wait_end()
        d.find_element(By.ID, "board-button").click()
        WebDriverWait(d, 60, 0.1).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#board-rows tr.mine")
        )
        row = d.find_element(By.CSS_SELECTOR, "#board-rows tr.mine")
        cells = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
        self.assertEqual(cells[1:4], [MARKUP_NAME, str(hits), str(strikes)])
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "#board svg"), [])
        self.assertIsNone(d.execute_script("return window.noknokRan || null"))
        # no sideways scroll at a phone's width, and controls a finger can press
        b.as_phone(390, 844)
        width = d.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(width, 390)
        # the headings whole: on one line (none broken inside a word), none wider than its column
        fits = d.execute_script(
            "const hs = [...document.querySelectorAll('#board th')];"
            "const size = parseFloat(getComputedStyle(hs[0]).fontSize);"
            "return hs.filter(h => h.scrollWidth > h.clientWidth"
            " || h.clientHeight >= 1.7 * size + 8)"
            ".map(h => `${h.textContent} ${h.scrollWidth}/${h.clientWidth} px`);"
        )
        self.assertEqual(fits, [])
        for button in d.find_elements(By.CSS_SELECTOR, "#board button"):
            self.assertGreaterEqual(button.size["height"], 44, button.text)
        b.as_desktop()
        d.find_element(By.ID, "board-close").click()

        # the recording replays natively to the same numbers
        native = native_run(None, None, dump["record"])
        self.assertEqual(native["status"], 0, native["stderr"])
        self.assertEqual(totals_of(record_of(native["file"], 5, 2)), (strikes, hits))

    def test_2_a_game_kept_while_the_board_is_away_is_counted_once(self):
        b = self.browser
        d = b.driver
        b.open([("count-us", "20")])
        self.browser.wait_board(lambda s: s.get("ranked") is True)
        b.wait_text("Push any key.")
        b.type("x5x2x")
        b.wait_text("hit")
        self.server.stop()
        b.wait_text("Push  Q  key", 300)
        b.type("q")
        b.wait_text("今回の成績")
        strikes, hits = results_numbers(b.text())
        # asked once: the answer is kept
        state = self.browser.wait_board(lambda s: s.get("pending") == 1)
        self.assertFalse(self.dialog_open("share"))
        self.assertEqual(state["submitted"], [])
        # a reload while the board is away (the page from its service worker), then the board
        # back: the kept game is sent and counted once
        b.type("xxq")
        b.wait_end()
        d.refresh()
        b.wait_text("Push any key.")
        self.server.start()
        state = self.browser.wait_board(lambda s: len(s.get("submitted", [])) == 1, timeout=180)
        game = state["submitted"][0]
        self.assertEqual((game["strikes"], game["hits"]), (strikes, hits))
        self.browser.wait_board(lambda s: s.get("pending") == 0)
        mine = [e for e in self.server.entries(5) if e["id"] == game["id"]]
        self.assertEqual(len(mine), 1)
        self.assertEqual(len(self.server.entries(5)), 2)

    def test_3_a_refusal_is_told_in_the_pages_words(self):
        """A game played faster than the board's pace allows: its refusal, in the page's
        words; board-share answers the question for the page's own origin."""
        self.server.stop()
        self.server.start(["--min-play", "100"])
        b = self.browser
        d = b.driver
        d.execute_script("localStorage.clear()")
        b.open([("count-us", "20"), ("board-share", "1")])
        self.browser.wait_board(lambda s: s.get("ranked") is True)
        self.play_level5()
        state = self.browser.wait_board(lambda s: len(s.get("refused", [])) == 1)
        self.assertEqual(state["refused"][0]["error"], "too-soon")
        self.assertFalse(self.dialog_open("share"))
        self.assertIn("played faster than the game plays", d.find_element(By.ID, "board-line").text)
        self.browser.wait_board(lambda s: s.get("pending") == 0)
        self.assertEqual(state["submitted"], [])

    def test_4_a_named_board_that_never_answers_or_may_not_be_reached(self):
        """A board named by the address that takes the connection and never answers: the run
        starts unranked and the page says the board was late. Named from the page as the board
        serves it, whose policy lets it reach no other http origin, the request never goes
        out, and the page says that rather than that the board gave no challenge."""
        silent = SilentBoard()
        try:
            for base, says, reaches in [
                (site_base(), "did not answer in time", True),
                (self.server.base, "does not let the page reach that board", False),
            ]:
                with self.subTest(page=base):
                    held = len(silent.held)
                    b = Browser(base)
                    try:
                        b.open([("board", silent.base), ("count-us", "0"), ("file", "")])
                        b.wait_text("Push any key.")
                        d = b.driver
                        line = d.find_element(By.ID, "board-line")
                        WebDriverWait(d, 60, 0.05).until(lambda d: line.text)
                        self.assertIn(says, line.text)
                        self.assertIs(d.execute_script("return window.noknokBoard.ranked"), False)
                        if reaches:
                            WebDriverWait(d, 60, 0.05).until(lambda d: len(silent.held) > held)
                        else:
                            self.assertEqual(len(silent.held), held)
                    finally:
                        b.close()
        finally:
            silent.close()

    def test_5_a_page_without_a_board_shows_none_of_it(self):
        b = Browser(site_base())
        try:
            b.open([("keys", "q"), ("count-us", "0"), ("file", "")])
            b.wait_end()
            d = b.driver
            self.assertIsNone(d.execute_script("return window.noknokBoard || null"))
            self.assertFalse(d.find_element(By.ID, "board-button").is_displayed())
            self.assertFalse(d.find_element(By.ID, "board-line").is_displayed())
        finally:
            b.close()

    def test_6_an_origin_with_no_board_and_then_one(self):
        """An origin that gives challenges but answers no health check is no board: the run
        plays on its own clock, none of the board shown, and the next load asks for no
        challenge. A board that then comes to the origin answers too late for that load's
        run: unranked, the line says so; the load after it is ranked."""
        OriginBoard.board = False
        OriginBoard.held.set()
        served = Served(Config.site, handler=OriginBoard)
        b = Browser(served.base)
        d = b.driver

        def title():
            b.open([("count-us", "0"), ("file", "")])
            b.wait_text("Push any key.")

        def record():
            b.type("q")
            return b.wait_end()["record"]

        def board_state(condition):
            return WebDriverWait(d, 60, 0.05).until(
                lambda d: condition(d.execute_script("return window.noknokBoard || null"))
            )

        try:
            for load in range(2):
                asked = OriginBoard.asked
                title()
                self.assertIsNone(d.execute_script("return window.noknokBoard || null"))
                self.assertFalse(d.find_element(By.ID, "board-line").is_displayed())
                self.assertNotIn(OriginBoard.CLOCK, record())
                # asked from the head on the first load only
                self.assertEqual(OriginBoard.asked, asked + (1 if load == 0 else 0))

            OriginBoard.board = True
            OriginBoard.held.clear()
            title()
            OriginBoard.held.set()
            state = board_state(lambda s: s)
            self.assertIs(state["ranked"], False)
            line = d.find_element(By.ID, "board-line")
            WebDriverWait(d, 60, 0.05).until(lambda d: line.text)
            self.assertIn("did not answer in time", line.text)
            self.assertTrue(d.find_element(By.ID, "board-button").is_displayed())
            self.assertNotIn(OriginBoard.CLOCK, record())

            title()
            self.assertIs(board_state(lambda s: s)["ranked"], True)
            self.assertFalse(d.find_element(By.ID, "board-line").is_displayed())
            self.assertTrue(record().startswith("{clock %s}" % OriginBoard.CLOCK))
        finally:
            OriginBoard.held.set()
            b.close()
            served.stop()


if __name__ == "__main__":
    unittest.main()
