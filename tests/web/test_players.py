"""The page as a new player meets it: the keypad's q, an ended run, Import's checks, links
that cannot harm, the controls' size."""
import itertools
import os
import re
import random
import shutil
import struct
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, HITS_AT, RECORD_BYTES, REGISTERED, STRIKES_AT, base64url
from native_runs import native_run, record_of
from page_driver import PageTest, decode_dump

# (width, height, device pixel ratio, a touch screen)
SIZES = [(1400, 1000, 1, False), (1366, 768, 1, False), (390, 844, 3, True), (844, 390, 3, True)]


def with_totals(data, n, strikes, hits):
    """The file with record n's totals set to these doubles."""
    data = bytearray(data.ljust(n * RECORD_BYTES, b"\0"))
    at = (n - 1) * RECORD_BYTES
    data[at + STRIKES_AT : at + HITS_AT + 8] = struct.pack("<dd", strikes, hits)
    return bytes(data)


class PlayersTest(PageTest):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="noknok-players-")
        b = self.browser
        b.open([("keys", "q"), ("count-us", "0"), ("file", "")])
        b.wait_end()
        b.clear_storage()

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        self.browser.as_desktop()

    def size(self, width, height, ratio, touch):
        self.browser.driver.execute_cdp_cmd(
            "Emulation.setDeviceMetricsOverride",
            {"width": width, "height": height, "deviceScaleFactor": ratio, "mobile": touch},
        )
        self.browser.driver.execute_cdp_cmd(
            "Emulation.setTouchEmulationEnabled", {"enabled": touch, "maxTouchPoints": 5}
        )

    def message(self):
        return self.browser.driver.find_element(By.ID, "message").text

    def ended_panel(self):
        panel = self.browser.driver.find_element(By.ID, "ended")
        return panel.text if panel.is_displayed() else None

    def test_a_low_tap_on_2_never_ends_a_game_and_q_is_held(self):
        b, d = self.browser, self.browser.driver
        for width, height, ratio, touch in SIZES[2:]:
            with self.subTest(size=(width, height)):
                self.size(width, height, ratio, touch)
                b.open([("clock", CLOCK), ("mute", None), ("file", base64url(REGISTERED))])
                b.wait_text("Push any key.")
                b.tap('#keypad [data-key="Enter"]')
                b.wait_text("Select your level")
                b.tap('#keypad [data-key="5"]')
                b.tap('#keypad [data-key="Enter"]')
                b.wait_text("Selct player's NO")
                b.tap('#keypad [data-key="1"]')
                b.tap('#keypad [data-key="Enter"]')
                b.wait_text("hit")
                # q well apart from the digits: a key's height at least
                two = b.rect('#keypad [data-key="2"]')
                q = b.rect("#keypad-q")
                digits = [b.rect(f'#keypad [data-key="{k}"]') for k in "0123456789"]
                for r in digits:
                    apart = max(q["top"] - r["bottom"], r["top"] - q["bottom"])
                    apart = max(apart, q["left"] - r["right"], r["left"] - q["right"])
                    self.assertGreaterEqual(apart, two["height"] - 0.5, (q, r))
                # taps on 2's lower edge and just under it, and a short tap on q
                for dy in (-1, 2, 5):
                    b.tap_at(two["left"] + two["width"] / 2, two["bottom"] + dy)
                b.tap("#keypad-q")
                WebDriverWait(d, 30, 0.05).until(lambda d: "Hold q" in self.message())
                self.assertIsNone(b.end())
                self.assertIn("hit", b.text())
                # held, it ends the game as the keyboard's q does
                KeypadQ(b).hold()
                self.assertEqual(decode_dump(b.wait_end())["state"]["end"], "quit")

    def test_an_ended_run_says_so_and_any_key_plays_again(self):
        b, d = self.browser, self.browser.driver
        for width, height, ratio, touch in SIZES:
            with self.subTest(size=(width, height)):
                self.size(width, height, ratio, touch)
                b.open([("clock", CLOCK), ("mute", None), ("file", "")])
                b.wait_text("Push any key.")
                b.type("q")
                dump = b.wait_end()
                WebDriverWait(d, 30, 0.05).until(lambda d: self.ended_panel())
                self.assertIn("The game has ended", self.ended_panel())
                self.assertEqual(d.switch_to.active_element.get_attribute("id"), "ended-again")
                again = b.rect("#ended-again")
                self.assertGreaterEqual(again["height"], 60)
                self.assertFalse(d.find_element(By.ID, "ended-plain").is_displayed())
                # the dump stays until a new run begins
                d.execute_script("window.beforeAgain = true")
                WebDriverWait(d, 30, 0.05).until(
                    lambda d: "settled" in d.find_element(By.ID, "ended").get_attribute("class")
                )
                self.assertEqual(d.execute_script("return window.noknokDump"), dump)
                if touch:
                    b.tap("#screen")
                else:
                    b.type("x")
                WebDriverWait(d, 60, 0.05).until(
                    lambda d: d.execute_script("return window.beforeAgain") is None
                )
                b.wait_text("Push any key.")
                self.assertIsNone(b.end())
                self.assertIsNone(self.ended_panel())

    def test_play_again_after_a_link_offers_to_play_without_it(self):
        b, d = self.browser, self.browser.driver
        for params in ([("keys", "q")], [("scale", "9")]):
            with self.subTest(params=params):
                b.open(params)
                b.wait_end()
                WebDriverWait(d, 30, 0.05).until(lambda d: self.ended_panel())
                d.find_element(By.ID, "ended-plain").click()
                WebDriverWait(d, 30, 0.05).until(lambda d: "?" not in d.current_url)
                b.wait_text("Push any key.")

    def test_taps_on_the_picture_are_any_key_and_choose_the_rows(self):
        b, d = self.browser, self.browser.driver
        self.size(390, 844, 3, True)

        def cell(row, column):
            # the centre of a text cell (both counted from 1)
            return b.picture_point((column - 1) * 8 + 4, (row - 1) * 16 + 8)

        # (the level's cell in the rules' key table, the list's row: a player's, an empty one)
        for level_cell, slot in [((8, 27), 2), ((8, 27), 7)]:
            with self.subTest(slot=slot):
                b.open([("clock", CLOCK), ("mute", None), ("file", base64url(REGISTERED))])
                b.wait_text("Push any key.")
                b.tap_at(*b.picture_point(320, 100))
                b.wait_text("Select your level")
                b.tap_at(*cell(*level_cell))
                b.wait_text(" Push any key.")
                b.tap_at(*b.picture_point(600, 20))
                b.wait_text("Selct player's NO")
                b.tap_at(*cell(slot + 6, 40))
                b.wait_text("tataki = 0")
                b.tap_at(*b.picture_point(320, 380))
                WebDriverWait(d, 30, 0.02).until(lambda d: "Push any key" not in (b.text() or ""))
                KeypadQ(b).hold()
                dump = decode_dump(b.wait_end())
                self.assertEqual(re.sub(r"\{[^}]*\}|\s", "", dump["record"]), f"5{slot}q")

    def test_a_keys_link_leaves_the_stored_file_byte_for_byte(self):
        b = self.browser
        b.put_stored(REGISTERED)
        keys = "x2x07EVIL{enter}q"
        b.open([("keys", keys), ("clock", CLOCK), ("count-us", "0")])
        self.assertIn("copy", self.message())
        dump = decode_dump(b.wait_end())
        # the run played as the desktop plays, on its copy
        self.assertEqual(dump["file"], native_run(keys, REGISTERED)["file"])
        self.assertEqual(record_of(dump["file"], 2, 7)[:4], b"EVIL")
        self.assertEqual(b.stored_file(), REGISTERED)

    def choose_import(self, data):
        path = os.path.join(self.folder, "tapo.dat")
        with open(path, "wb") as f:
            f.write(data)
        self.browser.driver.find_element(By.ID, "import-file").send_keys(path)

    def test_import_refuses_what_the_game_never_writes(self):
        b, d = self.browser, self.browser.driver
        b.open([("keys", "{wait 5}"), ("count-us", "0"), ("file", "")])
        b.wait_end()
        png = d.get_screenshot_as_png()
        cases = [
            ("random bytes", random.Random(5).randbytes(1000), "slot"),
            ("100 stray bytes", bytes(range(100, 200)), "slot"),
            ("a PNG", png, "bytes"),
            ("50 records", bytes(50 * RECORD_BYTES), "6272"),
            ("totals with NaN", with_totals(REGISTERED, 3, float("nan"), 0.0), "level 1, slot 3"),
            ("a total past a whole number", with_totals(REGISTERED, 1, 2.5, 1.0), "level 1"),
            ("a negative total", with_totals(REGISTERED, 12, -1.0, 0.0), "level 2, slot 2"),
            ("more hits than strikes", with_totals(REGISTERED, 41, 3.0, 4.0), "more hits"),
        ]
        b.put_stored(REGISTERED)
        for name, data, why in cases:
            with self.subTest(name):
                b.open([("clock", CLOCK), ("mute", None)])
                b.wait_text("Push any key.")
                self.choose_import(data)
                WebDriverWait(d, 30, 0.05).until(lambda d: "not taken" in self.message())
                self.assertIn(why, self.message())
                self.assertFalse(d.execute_script('return document.getElementById("replace").open'))
                self.assertEqual(b.stored_file(), REGISTERED)
                self.assertIsNone(b.end())
        # what the game writes is taken: a cut record, names as they are, the unused records
        whole = "3 players, 52 strikes and 12 hits in all"
        named = 2 * RECORD_BYTES
        for name, data, coming in [
            ("a record cut short", REGISTERED[: 40 * RECORD_BYTES + 10], "40 strikes and 9 hits"),
            (
                "control bytes in a name",
                REGISTERED[:named] + b"\x01\x1b[2J\xff" + REGISTERED[named + 6 :],
                whole,
            ),
            ("an unused record's bytes", with_totals(REGISTERED, 20, float("nan"), 9.0), whole),
        ]:
            with self.subTest(name):
                b.open([("clock", CLOCK), ("mute", None)])
                b.wait_text("Push any key.")
                self.choose_import(data)
                WebDriverWait(d, 30, 0.05).until(
                    lambda d: d.execute_script('return document.getElementById("replace").open')
                )
                text = d.find_element(By.ID, "replace-text").text
                # what is replaced and what comes
                self.assertIn(f"({whole})", text)
                self.assertIn(coming, text.split("replaced by")[1])
                d.find_element(By.ID, "replace-no").click()
                self.assertEqual(b.stored_file(), REGISTERED)

    def test_export_first_saves_the_file_the_import_replaces(self):
        b, d = self.browser, self.browser.driver
        downloads = os.path.join(self.folder, "downloads")
        os.makedirs(downloads)
        b.allow_downloads(downloads)
        b.put_stored(REGISTERED)
        b.open([("clock", CLOCK), ("mute", None)])
        b.wait_text("Push any key.")
        self.choose_import(native_run("x5x01abc{enter}q")["file"])
        WebDriverWait(d, 30, 0.05).until(
            lambda d: d.execute_script('return document.getElementById("replace").open')
        )
        self.assertIn("1 player", d.find_element(By.ID, "replace-text").text)
        d.find_element(By.ID, "replace-export").click()
        path = os.path.join(downloads, "tapo.dat")
        WebDriverWait(d, 30, 0.05).until(
            lambda d: os.path.exists(path)
            and not any(n.endswith(".crdownload") for n in os.listdir(downloads))
        )
        with open(path, "rb") as f:
            self.assertEqual(f.read(), REGISTERED)
        self.assertTrue(d.execute_script('return document.getElementById("replace").open'))
        d.find_element(By.ID, "replace-no").click()

    def test_a_stored_file_the_game_cannot_read_offers_export_and_a_fresh_start(self):
        b, d = self.browser, self.browser.driver
        b.put_stored(with_totals(REGISTERED, 41, float("inf"), 0.0))
        b.open([("clock", CLOCK), ("mute", None)])
        b.wait_text("Push any key.")
        b.type("x5x")
        # the message stands in the window until a key
        b.wait_text("(ERR=6)")
        b.type("x")
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump["state"]["end"], "failure")
        offer = d.find_element(By.ID, "ended-file")
        WebDriverWait(d, 30, 0.05).until(lambda d: offer.is_displayed())
        self.assertIn("cannot be read", offer.text)
        d.find_element(By.ID, "ended-afresh").click()
        WebDriverWait(d, 30, 0.05).until(expected_conditions.alert_is_present())
        d.switch_to.alert.accept()
        b.wait_text("Push any key.")
        self.assertEqual(b.stored_file(), b"")

    def test_no_empty_band_under_the_picture_of_an_upright_phone(self):
        b = self.browser
        self.size(390, 844, 3, True)
        b.open([("keys", "{wait 5}"), ("count-us", "0"), ("file", "")])
        b.wait_end()
        screen, side = b.rect("#screen"), b.rect("#side")
        self.assertLess(side["top"] - screen["bottom"], 1, (screen, side))
        # nothing moves when a message comes
        before = b.rect("#screen")
        b.driver.execute_script('document.getElementById("message").textContent = "a message"')
        self.assertEqual(b.rect("#screen"), before)

    def test_screenshots_at_the_four_sizes(self):
        folder = os.environ.get("NOKNOK_WEB_SHOTS")
        if not folder:
            self.skipTest("set NOKNOK_WEB_SHOTS to a folder to keep the screenshots")
        os.makedirs(folder, exist_ok=True)
        b = self.browser
        try:
            for language, (width, height, ratio, touch) in itertools.product(("en", "ja"), SIZES):
                b.driver.execute_script(
                    "localStorage.setItem('noknok language', arguments[0])", language
                )
                self.size(width, height, ratio, touch)
                b.open([("clock", CLOCK), ("mute", None), ("file", base64url(REGISTERED))])
                b.wait_text("Push any key.")
                shot = f"{language}-{width}x{height}.png"
                b.driver.save_screenshot(os.path.join(folder, "title-" + shot))
                b.type("q")
                b.wait_end()
                WebDriverWait(b.driver, 30, 0.05).until(lambda d: self.ended_panel())
                b.driver.save_screenshot(os.path.join(folder, "ended-" + shot))
        finally:
            b.driver.execute_script("localStorage.removeItem('noknok language')")


class KeypadQ:
    """The keypad's q, held until it gives its key."""

    def __init__(self, browser):
        self.browser = browser

    def hold(self):
        b, d = self.browser, self.browser.driver
        r = b.rect("#keypad-q")
        point = {"x": r["left"] + r["width"] / 2, "y": r["top"] + r["height"] / 2}
        d.execute_cdp_cmd(
            "Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [point]}
        )
        q = d.find_element(By.ID, "keypad-q")
        WebDriverWait(d, 30, 0.02).until(lambda d: "holding" in q.get_attribute("class"))
        WebDriverWait(d, 30, 0.02).until(lambda d: "holding" not in q.get_attribute("class"))
        d.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
