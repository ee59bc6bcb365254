"""Presses on the picture, and the keypad."""
import re
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, REGISTERED, base64url, native_run, record_of, totals_of
from page_driver import PageTest, decode_dump, same_dump


# the holes' corners by the keys that strike them: the board lies as a numeric keypad does
HOLE_X = (130, 240, 350)
HOLE_Y = (20, 130, 240)
HOLE_SIDE = 101
HOLES = {
    str((2 - row) * 3 + column + 1): (HOLE_X[column], HOLE_Y[row])
    for row in range(3)
    for column in range(3)
}


def hole_centre(key):
    x, y = HOLES[key]
    return x + HOLE_SIDE // 2, y + HOLE_SIDE // 2


# The mean brightness of each hole as the canvas shows it, and the text layer, at once.
HOLE_LIGHT = """
const s = document.getElementById('screen'), k = s.width / 640, c = s.getContext('2d');
const light = {};
for (const [key, [x, y]] of Object.entries(arguments[0])) {
  const d = c.getImageData(Math.round(x * k), Math.round(y * k), Math.round(arguments[1] * k),
                           Math.round(arguments[1] * k)).data;
  let sum = 0;
  for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
  light[key] = sum / (d.length / 4);
}
const t = noknokPage.textLayer();
return {light, text: t && Array.from(t)};
"""


def counters(text):
    """The game's counters on the screen: appearances, strikes, hits (None before a game)."""
    found = [re.search(label + r" *= *(\d+)", text or "") for label in ("noknok", "tataki", "hit")]
    return tuple(int(m.group(1)) for m in found) if all(found) else None


class PointerTest(PageTest):
    def press_is_nothing(self, key):
        """A click and a tap on a hole's place leave the screen as it was."""
        b = self.browser
        before = b.text()
        x, y = b.picture_point(*hole_centre(key))
        b.click_at(x, y)
        b.tap_at(x, y)
        time.sleep(0.3)
        self.assertEqual(b.text(), before)
        self.assertIsNone(b.end())

    def test_a_game_struck_by_clicks_and_taps_replays_natively(self):
        b = self.browser
        b.open(
            [("clock", CLOCK), ("count-us", "50"), ("mute", None), ("file", base64url(REGISTERED))]
        )
        b.wait_text("Push any key.")
        # no screen but the game takes a press as a key: the title, the level choice, the
        # list, the game's start
        self.press_is_nothing("5")
        b.type("x")
        b.wait_text("Select your level")
        self.press_is_nothing("1")
        b.type("5")
        time.sleep(0.3)
        self.press_is_nothing("3")
        b.type("x")
        b.wait_text("Selct player's NO")
        self.press_is_nothing("2")
        b.type("1")
        b.wait_text("noknok = 0")
        self.press_is_nothing("7")
        b.type("x")
        WebDriverWait(b.driver, 30, 0.02).until(lambda d: "Push any key" not in (b.text() or ""))

        # the game: a press on the hole where a mole shows, now a click and now a tap, now and
        # then one on an empty hole, on the picture between the holes and beside the picture;
        # no press after the 45th mole, so that none is left for the results
        pressed = 0
        turn = 0
        while True:
            seen = b.driver.execute_script(HOLE_LIGHT, HOLES, HOLE_SIDE)
            text = bytes(seen["text"] or []).decode("cp932", "replace")
            if "Push  Q  key" in text:
                break
            shown = counters(text)
            if not shown or shown[0] >= 45:
                time.sleep(0.02)
                continue
            turn += 1
            light = seen["light"]
            empty = sorted(light.values())[4]
            moles = [k for k, v in light.items() if v > empty + 8]
            if turn % 7 == 0:
                target = [k for k in HOLES if k not in moles][turn % (9 - len(moles))]
            elif moles:
                target = moles[0]
            else:
                target = None
            if target:
                x, y = b.picture_point(*hole_centre(target))
                (b.tap_at if turn % 2 else b.click_at)(x, y)
                pressed += 1
            if turn % 5 == 0:
                # between the holes, and on the black beside the picture
                b.click_at(*b.picture_point(120, 300))
                r = b.rect("#screen")
                b.click_at(r["left"] - 3 if r["left"] >= 3 else r["right"] + 3, r["top"] + 5)
        self.press_is_nothing("5")
        b.type("qxxq")
        web = decode_dump(b.wait_end())
        self.assertEqual(web["state"]["end"], "quit")
        strikes, hits = totals_of(record_of(web["file"], 5, 1))
        # each press on a hole one strike: a tap is not a click as well
        self.assertEqual(strikes - 12, pressed)
        self.assertGreater(hits - 3, 0, "no mole was hit")
        self.assertGreater(pressed, 10)
        native = native_run(None, REGISTERED, recording=web["record"])
        self.assertEqual(native["status"], 0)
        same_dump(self, web, native)


class KeypadTest(PageTest):
    def tearDown(self):
        self.browser.as_desktop()

    def key(self, key):
        self.browser.tap(f'#keypad [data-key="{key}"]')

    def test_a_session_with_a_registration_on_a_phone(self):
        b = self.browser
        b.as_phone(390, 844)
        b.open([("clock", CLOCK), ("count-us", "20"), ("mute", None)])
        b.wait_text("Push any key.")
        self.assertTrue(
            b.driver.find_element(By.ID, "keypad").is_displayed(), "no keypad on a touch screen"
        )
        self.key("Enter")
        b.wait_text("Select your level")
        self.key("5")
        self.key("Enter")
        b.wait_text("Selct player's NO")
        self.key("0")
        self.key("2")
        entry = b.wait_entry(True)
        # the focus gone, a tap on the picture brings the phone's keyboard back
        b.driver.execute_script("arguments[0].blur()", entry)
        b.tap("#screen")
        self.assertEqual(b.driver.switch_to.active_element, entry)
        entry.send_keys("ab")
        # the keypad's keys type into the name line too, and leave its keyboard up
        self.key("7")
        b.wait_text("ab7")
        self.assertEqual(b.driver.switch_to.active_element, entry)
        self.key("Enter")
        b.wait_entry(False)
        self.key("2")
        b.wait_text("noknok = 0")
        self.key("Enter")
        WebDriverWait(b.driver, 30, 0.02).until(lambda d: "Push any key" not in (b.text() or ""))
        for key in "789456123":
            self.key(key)
            time.sleep(0.03)
        b.wait_text("Push  Q  key", 300)
        self.key("q")
        self.key("Enter")
        self.key("Enter")
        self.key("q")
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump["state"]["end"], "quit")
        record = record_of(dump["file"], 5, 2)
        self.assertEqual(record[:20], b"ab7".ljust(20))
        self.assertEqual(totals_of(record)[0], 9, "the keypad's nine strikes")
        self.assertEqual(b.stored_file(), dump["file"])
        native = native_run(None, recording=dump["record"])
        same_dump(self, dump, native)

    def test_the_button_shows_and_hides_the_keypad(self):
        b = self.browser
        b.open([("keys", "{wait 5}"), ("count-us", "0"), ("file", "")])
        b.wait_end()
        keypad = b.driver.find_element(By.ID, "keypad")
        button = b.driver.find_element(By.ID, "keypad-button")
        self.assertFalse(keypad.is_displayed(), "a keypad with a mouse")
        before = b.rect("#screen")
        button.click()
        self.assertTrue(keypad.is_displayed())
        self.assertEqual(button.get_attribute("aria-pressed"), "true")
        # the picture makes room for it
        after = b.rect("#screen")
        side = b.rect("#side")
        self.assertLessEqual(after["right"], side["left"] + 0.5)
        self.assertLessEqual(after["width"], before["width"] + 0.5)
        button.click()
        self.assertFalse(keypad.is_displayed())


class PressMappingTest(PageTest):
    def tearDown(self):
        self.browser.as_desktop()

    def test_each_hole_posts_its_key_through_the_pictures_fit(self):
        # (the parameters, a phone's size or None)
        cases = [
            ([("aspect", None)], None),
            ([("scale", "3")], None),
            ([("aspect", None)], (390, 844)),
        ]
        b, d = self.browser, self.browser.driver
        order = "159372846"
        for params, phone in cases:
            with self.subTest(params=params, phone=phone):
                if phone:
                    b.as_phone(*phone)
                else:
                    b.as_desktop()
                b.open(
                    [("clock", CLOCK), ("count-us", "200"), ("mute", None), ("file", "")] + params
                )
                b.wait_text("Push any key.")
                b.type("x5x1x")
                WebDriverWait(d, 30, 0.02).until(
                    lambda d: "noknok = " in (b.text() or "") and "Push any key" not in b.text()
                )
                for key in order:
                    x, y = hole_centre(key)
                    # a picture larger than the page: the hole scrolled into view first
                    d.execute_script(
                        'const s = document.getElementById("screen"), g = s.parentElement;'
                        "const k = s.getBoundingClientRect().width / 640;"
                        "g.scrollTo(arguments[0] * k - g.clientWidth / 2,"
                        "           arguments[1] * k - g.clientHeight / 2);",
                        x,
                        y,
                    )
                    (b.tap_at if phone else b.click_at)(*b.picture_point(x, y))
                    time.sleep(0.08)
                b.type("q")
                dump = b.wait_end()
                self.assertEqual(dump["state"]["end"], "quit")
                keys = re.sub(r"\{[^}]*\}|\s", "", dump["record"])
                self.assertEqual(keys, "x5x1x" + order + "q")
