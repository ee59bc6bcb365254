"""Keys and text typed into the page, and a hidden tab."""
import re
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, REGISTERED, base64url, record_of, replay_natively, totals_of
from page_driver import PageTest, decode_dump


class TypedTest(PageTest):
    def setUp(self):
        super().setUp()
        self.browser.open([("keys", "q"), ("count-us", "0"), ("file", "")])
        self.browser.wait_end()
        self.browser.clear_storage()

    def test_a_typed_game_registers_a_player_and_replays_natively(self):
        b = self.browser
        b.open([("clock", CLOCK), ("count-us", "20")])
        b.wait_text("Push any key.")
        b.type("x5x02")
        b.wait_entry(True)
        # the focus gone elsewhere meanwhile: the name's keys still reach the input
        b.driver.execute_script('document.getElementById("entry").blur()')
        b.type("abc" + Keys.ENTER)
        b.wait_entry(False)
        b.type("2x")
        b.wait_text("hit")
        for key in "7897":
            b.type(key)
            time.sleep(0.05)
        # the keypad's digits are the main row's
        b.type(Keys.NUMPAD7 + Keys.NUMPAD8)
        b.wait_text("Push  Q  key", 300)
        b.type("qxxq")
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump["state"]["end"], "quit")
        record = record_of(dump["file"], 5, 2)
        self.assertEqual(record[:20], b"abc".ljust(20))
        self.assertGreater(totals_of(record)[0], 0, "no strike counted")
        self.assertEqual(b.stored_file(), dump["file"])
        self.assertEqual(replay_natively(dump["record"]), dump["file"])
        # a new run on a reload finds the stored file as it was
        b.open([("keys", "x5x{wait}q"), ("count-us", "0")])
        self.assertEqual(decode_dump(b.wait_end())["file"], dump["file"])

    def test_a_japanese_name_through_the_hidden_input(self):
        b = self.browser
        b.open([("clock", CLOCK), ("count-us", "0")])
        b.wait_text("Push any key.")
        b.type("x5x03")
        entry = b.wait_entry(True)
        self.assertEqual(b.driver.switch_to.active_element, entry)
        # a character with no Shift-JIS code is refused with a beep, as on the desktop
        b.driver.execute_script(
            "window.beeps = 0; const p = noknokPage.beep;"
            "noknokPage.beep = () => { ++window.beeps; p(); };"
        )
        entry.send_keys("山田한")
        entry.send_keys("ｶﾅ" + Keys.ENTER)
        b.wait_entry(False)
        b.type("q")
        b.wait_text("Select your level")
        b.type("qq")
        dump = decode_dump(b.wait_end())
        name = record_of(dump["file"], 5, 3)[:20]
        self.assertEqual(name, "山田ｶﾅ".encode("cp932").ljust(20))
        self.assertEqual(b.driver.execute_script("return window.beeps"), 1)

    def test_ctrl_c_is_the_break(self):
        b = self.browser
        b.open([("clock", CLOCK), ("count-us", "0"), ("file", "")])
        b.wait_text("Push any key.")
        ActionChains(b.driver).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL).perform()
        b.wait_text("*Break*")
        b.type("x")
        self.assertEqual(b.wait_end()["state"]["end"], "break")

    def test_the_composition_is_shown_at_the_cursor_and_not_entered(self):
        b = self.browser
        b.open([("clock", CLOCK), ("count-us", "0"), ("file", "")])
        b.wait_text("Push any key.")
        b.type("x5x03")
        entry = b.wait_entry(True)
        cell = (
            'return Array.from(document.getElementById("screen").getContext("2d")'
            ".getImageData(0, 0, 640 * 3, 400 * 3).data.filter((v, i) => i % 4 == 0)).join()"
        )
        before = b.driver.execute_script(cell)
        text_before = b.text()
        compose = (
            'const e = document.getElementById("entry");'
            "e.value = arguments[0];"
            "e.dispatchEvent(new CompositionEvent(arguments[1], {data: arguments[0]}));"
        )
        b.driver.execute_script(compose, "やま", "compositionupdate")
        WebDriverWait(b.driver, 30, 0.05).until(lambda d: d.execute_script(cell) != before)
        self.assertEqual(b.text(), text_before, "the composition reached the text layer")
        b.driver.execute_script(compose, "山", "compositionend")
        b.wait_text("山")
        entry.send_keys(Keys.ENTER)
        b.wait_entry(False)
        b.type("qqq")
        dump = decode_dump(b.wait_end())
        self.assertEqual(record_of(dump["file"], 5, 3)[:20], "山".encode("cp932").ljust(20))


class HiddenTabTest(PageTest):
    def test_a_hidden_tab_holds_the_ticks(self):
        b = self.browser
        b.open(
            [
                ("keys", "x1x1x{wait 100000}"),
                ("count-us", "200"),
                ("mute", None),
                ("file", ""),
                ("clock", CLOCK),
            ]
        )
        ticks = 'return performance.getEntriesByName("noknok-tick").length'
        WebDriverWait(b.driver, 60, 0.05).until(lambda d: d.execute_script(ticks) > 5)
        visibility = (
            'Object.defineProperty(document, "hidden", {configurable: true,'
            " get: () => arguments[0]});"
            'document.dispatchEvent(new Event("visibilitychange"));'
        )
        b.driver.execute_script(visibility, True)
        held = b.driver.execute_script(ticks)
        time.sleep(0.5)
        # at most the tick that was under way when the tab was hidden
        self.assertLessEqual(b.driver.execute_script(ticks), held + 1)
        b.driver.execute_script(visibility, False)
        # back, the picture stands paused until the player goes on
        paused = b.driver.find_element(By.ID, "paused")
        self.assertTrue(paused.is_displayed())
        self.assertIn("Tap or press a key to go on", paused.text)
        time.sleep(0.5)
        self.assertLessEqual(b.driver.execute_script(ticks), held + 1)
        b.type("x")
        WebDriverWait(b.driver, 60, 0.05).until(lambda d: d.execute_script(ticks) > held + 3)
        self.assertFalse(paused.is_displayed())


# Keys mashed at once, each down and up, as the browser reports the main row's digits.
MASH = """
for (let i = 0; i < arguments[0]; ++i) {
  const d = String(1 + (i % 9));
  for (const type of ['keydown', 'keyup']) {
    window.dispatchEvent(new KeyboardEvent(type, {key: d, code: 'Digit' + d, bubbles: true}));
  }
}
"""


def strikes_shown(b):
    """The strikes counted on the game's screen, or None outside a game."""
    m = re.search(r"tataki *= *(\d+)", b.text() or "")
    return int(m.group(1)) if m else None


# The unshifted main row of a French (AZERTY) keyboard, by the digit at each place.
AZERTY = {
    "1": "&",
    "2": "é",
    "3": '"',
    "4": "'",
    "5": "(",
    "6": "-",
    "7": "è",
    "8": "_",
    "9": "ç",
    "0": "à",
}


class LayoutTest(PageTest):
    def press(self, key, code, text=None):
        """A key down and up as the browser reports it from a keyboard of another layout."""
        d = self.browser.driver
        down = {"type": "keyDown", "key": key, "code": code}
        if text is not None:
            down.update({"type": "keyDown", "text": text, "unmodifiedText": text})
        d.execute_cdp_cmd("Input.dispatchKeyEvent", down)
        d.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code})

    def digit(self, d):
        self.press(AZERTY[d], "Digit" + d, AZERTY[d])

    def test_the_main_rows_digits_are_the_games_whatever_the_layout(self):
        b = self.browser
        b.open([("clock", CLOCK), ("count-us", "0"), ("file", "")])
        b.wait_text("Push any key.")
        b.type("x")
        b.wait_text("Select your level")
        self.digit("5")
        b.type("x")
        b.wait_text("Selct player's NO")
        self.digit("0")
        self.digit("2")
        b.wait_entry(True)
        # in the name line a key gives what it types
        self.digit("1")
        self.digit("4")
        b.wait_text("&'")
        self.press("Enter", "Enter", "\r")
        b.wait_entry(False)
        b.type("q")
        b.wait_text("Select your level")
        b.type("qq")
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump["state"]["end"], "quit")
        self.assertEqual(re.sub(r"\{[^}]*\}|\s", "", dump["record"]), "x5x02&'qqq")
        self.assertEqual(record_of(dump["file"], 5, 2)[:20], b"&'".ljust(20))

    def test_layout_free_digits_strike_and_mashed_keys_stop_soon(self):
        b = self.browser
        b.open(
            [("clock", CLOCK), ("count-us", "50"), ("mute", None), ("file", base64url(REGISTERED))]
        )
        b.wait_text("Push any key.")
        b.type("x")
        b.wait_text("Select your level")
        b.type("5")
        b.wait_text(" Push any key.")
        b.type("x")
        b.wait_text("Selct player's NO")
        b.type("1")
        b.wait_text("noknok = 0")
        b.type("x")
        WebDriverWait(b.driver, 30, 0.02).until(lambda d: "Push any key" not in (b.text() or ""))
        # an AZERTY keyboard's unshifted digits strike
        for n, d in enumerate("519", 1):
            self.digit(d)
            WebDriverWait(b.driver, 30, 0.02).until(lambda _: strikes_shown(b) == n)
        # a hundred digits at once: the key queue keeps 16 of them
        before = strikes_shown(b)
        b.driver.execute_script(MASH, 100)
        # the strikes counted until the results
        seen = [before]

        def results(_):
            text = b.text() or ""
            seen.append(strikes_shown(b) or 0)
            return "Push  Q  key" in text

        WebDriverWait(b.driver, 300, 0.05).until(results)
        self.assertGreater(max(seen), before, "no mashed key struck")
        self.assertLessEqual(max(seen) - before, 16)
