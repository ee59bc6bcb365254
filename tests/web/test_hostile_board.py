"""The page against a board that answers what no board would: its challenge out of range,
answers that are not a board's, a wait it asks for that is no wait, an answer that never
ends. The board stands on the page's own origin, answering as each test says; a game to send
is one kept in the browser from an earlier visit, as the page keeps it."""
import json
import threading
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, REGISTERED, Config, base64url
from page_driver import Browser
from site_server import QuietSite, Served

KEPT_BODY = json.dumps({"challenge": "c", "file": "", "script": "{clock 01:02:03.04}\nq"})
GAME = {
    "id": 7,
    "level": 5,
    "slot": 2,
    "name": "TARO",
    "strikes": 9,
    "hits": 4,
    "rank": 3,
    "suspect": False,
}


class Answer:
    """One answer of the board's: a status, a body (bytes), headers; with `drip`, the head and
    the start of the body at once and the rest never (the connection held until the test
    ends)."""

    def __init__(self, status, body=b"", headers=(), drip=False):
        self.status = status
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.headers = list(headers)
        self.drip = drip


def game_answer(status=201, games=(GAME,)):
    return Answer(status, {"games": list(games)})


class HostileOrigin(QuietSite):
    """The site, and a board's API beside it: the health check answers as a board when
    `board` is set, a challenge is `challenge`, the board's read `entries`, and each
    submission takes the next of `submissions` (the last one again once they run out). Every
    API request is logged."""

    board = False
    challenge = None
    entries = None
    submissions = []
    # where a 302 sends the submissions, when it is set (a proxy's move)
    moved = None
    log = []
    lock = threading.Lock()
    release = threading.Event()

    def _answer(self, answer):
        self.send_response(answer.status)
        self.send_header("Content-Type", "application/json")
        for name, value in answer.headers:
            self.send_header(name, value)
        if answer.drip:
            self.send_header("Content-Length", str(len(answer.body) + 1000))
            self.end_headers()
            self.wfile.write(answer.body)
            self.wfile.flush()
            HostileOrigin.release.wait(120)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        self.wfile.write(answer.body)

    def _logged(self):
        with HostileOrigin.lock:
            HostileOrigin.log.append((time.monotonic(), self.command, self.path))

    def do_GET(self):
        if not self.path.startswith("/api/"):
            return super().do_GET()
        self._logged()
        if self.path == "/api/health" and HostileOrigin.board:
            return self._answer(Answer(200, {"database": "ok"}))
        if self.path.startswith("/api/board?") and HostileOrigin.board:
            return self._answer(HostileOrigin.entries)
        if self.path == HostileOrigin.moved:
            return self._answer(
                Answer(405, {"error": "method-not-allowed", "message": "POST only"})
            )
        return self._answer(Answer(404, {"error": "not-found", "message": "no"}))

    def do_POST(self):
        self._logged()
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        if self.path == "/api/challenges" and HostileOrigin.board:
            return self._answer(HostileOrigin.challenge)
        if self.path == "/api/submissions" and HostileOrigin.moved:
            return self._answer(Answer(302, headers=[("Location", HostileOrigin.moved)]))
        if self.path in ("/api/submissions", HostileOrigin.moved) and HostileOrigin.board:
            with HostileOrigin.lock:
                queue = HostileOrigin.submissions
                answer = queue.pop(0) if len(queue) > 1 else queue[0]
            return self._answer(answer)
        return self._answer(Answer(404, {"error": "not-found", "message": "no"}))


# a kept game, as the page keeps one for the board of its own origin
KEEP = """
const [board, body, done] = arguments;
const open = indexedDB.open('noknok-board', 1);
open.onupgradeneeded = () =>
    open.result.createObjectStore('submissions', {keyPath: 'id', autoIncrement: true});
open.onsuccess = () => {
  const t = open.result.transaction('submissions', 'readwrite');
  t.objectStore('submissions').add({board, body, at: Date.now()});
  t.oncomplete = () => { open.result.close(); done(true); };
  t.onabort = () => done(false);
};
open.onerror = () => done(false);
"""
# IndexedDB refused, as a browser with its storage turned off refuses it
NO_IDB = """
IDBFactory.prototype.open = function () {
  throw new DOMException('The user denied permission to access the database.', 'UnknownError');
};
"""
# the lock a tab holds while it sends the kept games, held by this page until it goes
HOLD_SENDING = """
const done = arguments[arguments.length - 1];
navigator.locks.request('noknok board submissions', () => {
  done(true);
  return new Promise(() => {});
});
"""
FORGET = """
const done = arguments[arguments.length - 1];
localStorage.clear();
const r = indexedDB.deleteDatabase('noknok-board');
r.onsuccess = r.onerror = r.onblocked = () => done(true);
"""


class HostileBoardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = Served(Config.site, handler=HostileOrigin)
        cls.browser = Browser(cls.served.base)

    @classmethod
    def tearDownClass(cls):
        HostileOrigin.release.set()
        cls.browser.close()
        cls.served.stop()

    def setUp(self):
        HostileOrigin.board = False
        HostileOrigin.moved = None
        HostileOrigin.challenge = Answer(
            201, {"challenge": "c", "clock": "01:02:03.04", "expires": "2100-01-01T00:00:00Z"}
        )
        HostileOrigin.release.clear()
        with HostileOrigin.lock:
            HostileOrigin.log = []
        # a page of the origin that is not the game's, for its storage
        self.browser.driver.get(self.served.base + "fonts-copyright.txt")
        self.browser.driver.execute_async_script(FORGET)

    def tearDown(self):
        HostileOrigin.release.set()
        # the next test starts on a page that sends nothing
        self.browser.driver.get(self.served.base + "fonts-copyright.txt")

    def line(self):
        line = self.browser.driver.find_element(By.ID, "board-line")
        return line.text if line.is_displayed() else ""

    def wait_line(self, needle, timeout=60):
        WebDriverWait(self.browser.driver, timeout, 0.05).until(lambda d: needle in self.line())

    def sent(self):
        with HostileOrigin.lock:
            return [t for t, method, path in HostileOrigin.log if path == "/api/submissions"]

    def send_kept(self, *answers):
        """A game kept from an earlier visit, and a page of the origin's that sends it to the
        board, which answers with `answers` in turn."""
        HostileOrigin.submissions = list(answers)
        done = self.browser.driver.execute_async_script(KEEP, self.served.base, KEPT_BODY)
        self.assertTrue(done)
        HostileOrigin.board = True
        # a run of its own clock: unranked, and no game of its own to send
        self.browser.open([("clock", CLOCK), ("count-us", "0"), ("file", "")])
        self.browser.wait_text("Push any key.")

    def play_to_the_question(self):
        """A ranked level-5 game of a player of the file, played to its results, where the
        page asks about sharing: the question's dialog."""
        HostileOrigin.board = True
        HostileOrigin.submissions = [game_answer()]
        b, d = self.browser, self.browser.driver
        b.open([("count-us", "20"), ("file", base64url(REGISTERED))])
        self.browser.wait_board(lambda s: s["ranked"])
        b.wait_text("Push any key.")
        b.type("x5x2x")
        b.wait_text("hit")
        b.wait_text("Push  Q  key", 300)
        b.type("q")
        b.wait_text("今回の成績")
        share = d.find_element(By.ID, "share")
        WebDriverWait(d, 60, 0.05).until(lambda d: share.get_attribute("open") is not None)
        return share

    def test_a_challenge_out_of_range_leaves_the_run_unranked(self):
        """A clock the game cannot take, or a token that is no token: the run plays on its
        own clock, and the line says the board gave no challenge."""
        for body in [
            {"challenge": "c", "clock": "24:00:00.00"},
            {"challenge": "c", "clock": "12:60:00.00"},
            {"challenge": "c", "clock": "12:00:99.00"},
            {"challenge": "", "clock": "12:00:00.00"},
            {"challenge": 5, "clock": "12:00:00.00"},
            "not an object",
        ]:
            with self.subTest(body=body):
                HostileOrigin.board = True
                HostileOrigin.challenge = Answer(201, body)
                self.browser.open([("count-us", "0"), ("file", "")])
                self.wait_line("gave no challenge")
                self.browser.wait_text("Push any key.")
                self.assertIsNone(self.browser.end())
                self.assertIs(self.browser.board_state()["ranked"], False)

    def test_an_answer_that_is_no_boards_keeps_the_game(self):
        """A 201 or a 409 that holds no games of the board's shape, or a refusal that is not
        the board's: the game is not dropped, and is sent again; the board's next answer,
        a whole one, counts it."""
        for answer in [
            Answer(201, b"<html>stored</html>"),
            Answer(201, {"games": [{"id": 7, "level": "<b>5</b>"}]}),
            Answer(201, {"games": [1, 2]}),
            Answer(409, b"conflict"),
            Answer(403, b"<html>forbidden</html>"),
        ]:
            with self.subTest(status=answer.status, body=answer.body):
                self.setUp()
                self.send_kept(answer, game_answer())
                self.wait_line("kept in this browser")
                state = self.browser.board_state()
                self.assertEqual((state["submitted"], state["refused"]), ([], []))
                self.assertEqual(state["pending"], 1)
                # sent again, at the page's next try
                self.browser.driver.execute_script("window.dispatchEvent(new Event('online'))")
                state = self.browser.wait_board(lambda s: s["pending"] == 0)
                self.assertEqual([g["id"] for g in state["submitted"]], [7])
                self.assertIn("Level 5 · 4 hits · 3rd this week", self.line())

    def test_a_submission_moved_by_a_redirect_is_posted_where_it_was_sent(self):
        """A 302 in front of the board, which the browser follows as a GET and the board
        refuses with a 405: the page posts the game again at the new address and the game is
        counted, not dropped as refused."""
        HostileOrigin.moved = "/api/moved/submissions"
        self.send_kept(game_answer())
        state = self.browser.wait_board(lambda s: s["pending"] == 0)
        self.assertEqual([g["id"] for g in state["submitted"]], [7])
        self.assertEqual(state["refused"], [])
        with HostileOrigin.lock:
            asked = [(method, path) for _, method, path in HostileOrigin.log if "sub" in path]
        self.assertEqual(
            asked,
            [
                ("POST", "/api/submissions"),
                ("GET", HostileOrigin.moved),
                ("POST", HostileOrigin.moved),
            ],
        )

    def test_a_wait_asked_for_is_no_shorter_than_the_pages_own(self):
        """A 429 whose Retry-After is past what a timer holds (some fifty days): the page
        waits its own while at most, rather than asking again at once."""
        refusal = {"error": "rate-limited", "message": "slow down"}
        self.send_kept(Answer(429, refusal, [("Retry-After", "4294968")]), game_answer())
        self.wait_line("kept in this browser")
        # the page's first wait is seconds: over a while shorter than that, no second try
        time.sleep(3)
        self.assertEqual(len(self.sent()), 1)

    def test_an_answer_that_never_ends_is_given_up_and_sent_again(self):
        """A board that sends the head of its answer and then nothing: the page gives the
        answer up at its deadline, keeps the game and sends it again; the Board panel says
        the board cannot be read rather than that it is loading."""
        self.send_kept(Answer(201, b'{"games": [', drip=True), game_answer())
        state = self.browser.wait_board(lambda s: s["pending"] == 0, timeout=120)
        self.assertEqual([g["id"] for g in state["submitted"]], [7])
        self.assertEqual(len(self.sent()), 2)

        d = self.browser.driver
        HostileOrigin.entries = Answer(200, b'{"level": 5, "entries": [', drip=True)
        d.find_element(By.ID, "board-button").click()
        status = d.find_element(By.ID, "board-status")
        WebDriverWait(d, 120, 0.05).until(lambda d: "cannot be read now" in status.text)
        d.find_element(By.ID, "board-close").click()
        self.assertFalse(d.execute_script("return document.getElementById('board').open"))

    def test_a_board_read_that_shows_nothing_of_the_boards_says_it_cannot_be_read(self):
        """The Board panel: entries none of which is of the board's shape are not an empty
        board but one that cannot be read; a read that fails after a good one leaves none of
        the rows of the level shown before."""
        d = self.browser.driver
        HostileOrigin.board = True
        self.browser.open([("clock", CLOCK), ("count-us", "0"), ("file", "")])
        self.browser.wait_text("Push any key.")
        button = d.find_element(By.ID, "board-button")
        WebDriverWait(d, 60, 0.05).until(lambda d: button.is_displayed())
        status = d.find_element(By.ID, "board-status")
        rows = lambda: d.find_elements(By.CSS_SELECTOR, "#board-rows tr")  # noqa: E731

        HostileOrigin.entries = Answer(200, {"level": 5, "entries": [{"rank": "1"}, 7, None]})
        button.click()
        WebDriverWait(d, 60, 0.05).until(lambda d: "cannot be read now" in status.text)
        self.assertEqual(rows(), [])

        entry = {"rank": 1, "id": 3, "name": "TARO", "hits": 4, "strikes": 9, "rate": 44}
        HostileOrigin.entries = Answer(200, {"level": 4, "entries": [entry]})
        d.find_element(By.CSS_SELECTOR, "#board [data-level='4']").click()
        WebDriverWait(d, 60, 0.05).until(lambda d: len(rows()) == 1)
        self.assertEqual(status.text, "")

        # an answer that breaks off at the page's deadline
        HostileOrigin.entries = Answer(200, b'{"level": 3, "entries": [', drip=True)
        d.find_element(By.CSS_SELECTOR, "#board [data-level='3']").click()
        WebDriverWait(d, 60, 0.05).until(lambda d: "cannot be read now" in status.text)
        self.assertEqual(rows(), [])

    def test_the_key_that_goes_on_from_the_results_answers_no_question(self):
        """The sharing question comes up at the results, where the player's next key goes
        on: an Enter or a blank then answers nothing and sends nothing; a click answers."""
        b, d = self.browser, self.browser.driver
        share = self.play_to_the_question()
        b.type(Keys.ENTER + " ")
        self.assertIsNotNone(share.get_attribute("open"))
        self.assertEqual(self.browser.board_state()["pending"], 1)
        self.assertEqual(self.sent(), [])
        d.find_element(By.ID, "share-yes").click()
        state = self.browser.wait_board(lambda s: s["pending"] == 0)
        self.assertEqual([g["id"] for g in state["submitted"]], [7])

    def test_a_browser_that_keeps_nothing_still_sends_the_game(self):
        """IndexedDB refused to the page (storage turned off): a game shared is sent as it
        is, once, rather than not at all."""
        d = self.browser.driver
        script = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NO_IDB})
        try:
            self.play_to_the_question()
            d.find_element(By.ID, "share-yes").click()
            self.wait_line("Level 5 · 4 hits · 3rd this week")
            self.assertEqual(len(self.sent()), 1)
            self.assertEqual([g["id"] for g in self.browser.board_state()["submitted"]], [7])
        finally:
            d.execute_cdp_cmd(
                "Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]}
            )

    def test_a_tab_that_found_the_sending_taken_tries_again(self):
        """Another tab of the origin's holds the sending of the kept games when this one
        starts (and then goes): this tab sends them itself at its next try."""
        d = self.browser.driver
        first = d.current_window_handle
        d.switch_to.new_window("tab")
        d.get(self.served.base + "fonts-copyright.txt")
        d.execute_async_script(HOLD_SENDING)
        d.switch_to.window(first)
        try:
            self.send_kept(game_answer())
            self.browser.wait_board(lambda s: s["pending"] == 1)
            self.assertEqual(self.sent(), [])
        finally:
            d.switch_to.window(d.window_handles[-1])
            d.close()
            d.switch_to.window(first)
        state = self.browser.wait_board(lambda s: s["pending"] == 0)
        self.assertEqual([g["id"] for g in state["submitted"]], [7])


if __name__ == "__main__":
    unittest.main()
