"""One game at a time across the browser's tabs."""
import re

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, REGISTERED, native_run
from page_driver import PageTest, decode_dump


# the page's reads of the stored file, counted from the page's start
COUNT_READS = """
window.storeReads = 0;
const get = IDBObjectStore.prototype.get;
IDBObjectStore.prototype.get = function (...args) {
  ++window.storeReads;
  return get.apply(this, args);
};
"""
HIDE_TAB = (
    'Object.defineProperty(document, "hidden", {configurable: true, get: () => true});'
    'document.dispatchEvent(new Event("visibilitychange"));'
)


class OneGameAtATimeTest(PageTest):
    def setUp(self):
        super().setUp()
        d = self.browser.driver
        self.first = d.current_window_handle
        self.browser.open([("keys", "q"), ("count-us", "0"), ("file", "")])
        self.browser.wait_end()
        self.browser.clear_storage()

    def tearDown(self):
        d = self.browser.driver
        for handle in d.window_handles:
            if handle != self.first:
                d.switch_to.window(handle)
                d.close()
        d.switch_to.window(self.first)

    def new_tab(self):
        d = self.browser.driver
        d.switch_to.new_window("tab")
        d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_READS})
        return d.current_window_handle

    def notice(self):
        notice = self.browser.driver.find_element(By.ID, "notice")
        return notice.text if notice.is_displayed() else None

    def test_play_here_instead_ends_the_other_tabs_run(self):
        b, d = self.browser, self.browser.driver
        # the first tab registers a player (a whole write) and is in a game, hidden
        b.open([("clock", CLOCK), ("count-us", "20"), ("mute", None)])
        b.wait_text("Push any key.")
        b.type("x5x01ab" + Keys.ENTER)
        b.wait_entry(False)
        b.type("1x")
        b.wait_text("hit")
        d.execute_script(HIDE_TAB)
        written = b.stored_file()
        self.assertEqual(written, native_run("x5x01ab{enter}q")["file"])

        second = self.new_tab()
        # a run with a file of its own takes no lock: it plays beside the other
        self.scripted("x5x1x{wait 30}q", REGISTERED)
        b.open([("clock", CLOCK), ("count-us", "20")])
        WebDriverWait(d, 30, 0.05).until(lambda d: self.notice())
        self.assertIn("another tab", self.notice())
        # the run stands at its title meanwhile, and keys typed there are not its
        b.wait_text("Push any key.")
        b.type("x5")
        self.assertEqual(
            d.execute_script("return window.storeReads"), 0, "the stored file read without the lock"
        )
        # the other tab is in a game: it ends only once that is confirmed
        take_over = d.find_element(By.ID, "take-over")
        take_over.click()
        WebDriverWait(d, 30, 0.05).until(lambda d: "game is being played" in self.notice())
        self.assertIn("End that game", take_over.text)
        self.assertTrue(take_over.is_enabled())
        d.switch_to.window(self.first)
        self.assertIsNone(b.end())
        self.assertIn("hit", b.text())
        d.switch_to.window(second)
        take_over.click()
        WebDriverWait(d, 30, 0.05).until(lambda d: self.notice() is None)
        self.assertIn("Push any key.", b.text())

        # the first tab's run ended as a closed window, its file the last whole write
        d.switch_to.window(self.first)
        WebDriverWait(d, 30, 0.05).until(lambda d: b.end())
        first = decode_dump(d.execute_script("return window.noknokDump"))
        self.assertEqual(first["state"]["end"], "window")
        self.assertEqual(first["file"], written)
        self.assertIn("another tab", self.notice())
        self.assertFalse(d.find_element(By.ID, "again").is_displayed())

        # the second plays on that file
        d.switch_to.window(second)
        b.type("x5x")
        b.wait_text("ab")
        b.type("qxq")
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump["state"]["end"], "quit")
        self.assertEqual(dump["file"], written)
        self.assertEqual(re.sub(r"\{[^}]*\}|\s", "", dump["record"]), "x5xqxq")

    def test_a_waiting_tab_starts_when_the_other_run_ends(self):
        b, d = self.browser, self.browser.driver
        b.open([("clock", CLOCK), ("count-us", "20")])
        b.wait_text("Push any key.")
        second = self.new_tab()
        b.open([("clock", CLOCK), ("count-us", "20")])
        WebDriverWait(d, 30, 0.05).until(lambda d: self.notice())
        d.switch_to.window(self.first)
        b.type("x5q")
        self.assertEqual(b.wait_end()["state"]["end"], "quit")
        d.switch_to.window(second)
        b.wait_text("Push any key.")
        self.assertIsNone(self.notice())

    def test_play_here_instead_gives_the_game_to_the_tab_that_asked(self):
        b, d = self.browser, self.browser.driver
        b.open([("clock", CLOCK), ("count-us", "20"), ("mute", None)])
        b.wait_text("Push any key.")
        waiting = []
        for _ in range(4):
            waiting.append(self.new_tab())
            b.open([("clock", CLOCK), ("count-us", "20"), ("mute", None)])
            WebDriverWait(d, 30, 0.05).until(lambda d: self.notice())
        # the last tab asks, not the first in the lock's queue
        asking = waiting.pop()
        d.find_element(By.ID, "take-over").click()
        WebDriverWait(d, 60, 0.05).until(lambda d: self.notice() is None)
        b.wait_text("Push any key.")
        b.type("x")
        b.wait_text("Select your level")
        d.switch_to.window(self.first)
        WebDriverWait(d, 30, 0.05).until(lambda d: b.end())
        self.assertEqual(d.execute_script("return window.noknokDump.state.end"), "window")
        for tab in waiting:
            d.switch_to.window(tab)
            self.assertIn("another tab", self.notice())
            self.assertTrue(d.find_element(By.ID, "take-over").is_enabled())
            self.assertEqual(d.execute_script("return window.storeReads"), 0)
        # the game that the tab took ends; the first in the queue plays next
        d.switch_to.window(asking)
        b.type("5q")
        self.assertEqual(b.wait_end()["state"]["end"], "quit")
        d.switch_to.window(waiting[0])
        WebDriverWait(d, 60, 0.05).until(lambda d: self.notice() is None)
        b.wait_text("Push any key.")
        for tab in waiting[1:]:
            d.switch_to.window(tab)
            self.assertIn("another tab", self.notice())
