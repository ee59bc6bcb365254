"""The page's language: English or Japanese as the browser's languages prefer, the switch that
changes it at once and is kept, and the controls whole in both at the players' sizes."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from page_driver import Browser, PageTest, site_base

# (width, height, device pixel ratio, a touch screen)
SIZES = [(1400, 1000, 1, False), (1366, 768, 1, False), (390, 844, 3, True), (844, 390, 3, True)]
CHOICE = "noknok language"
QUICK_RUN = [("keys", "{wait 5}"), ("count-us", "0"), ("file", "")]
# a text of each language's, and the switch, which names the other language
HELP_BUTTON = {"en": "How to play", "ja": "遊び方"}
SWITCH = {"en": "日本語", "ja": "English"}
NO_FILE_YET = {"en": "There is no player file yet", "ja": "プレイヤーファイルはまだありません"}

# every text of the page's own that the markup marks, as it stands
MARKED_TEXTS = """
return {
  lang: document.documentElement.lang,
  texts: Array.from(document.querySelectorAll('[data-text]'),
                    (e) => [e.id || e.dataset.text, e.textContent]),
  titles: Array.from(document.querySelectorAll('[data-title]'), (e) => [e.id, e.title]),
  labels: Array.from(document.querySelectorAll('[data-label]'),
                     (e) => [e.id || e.dataset.label, e.getAttribute('aria-label')]),
  message: document.getElementById('message').textContent,
};"""

# the controls of the side column as they stand: each one's box, whether it lies whole
# inside the column's visible part, and whether its label fits inside it
CONTROLS = """
const side = document.getElementById('side');
const s = side.getBoundingClientRect();
const controls = [];
for (const e of side.querySelectorAll('button, a')) {
  if (e.offsetParent === null) continue;
  const r = e.getBoundingClientRect();
  controls.push({
    name: e.id || e.dataset.key, width: r.width, height: r.height,
    inside: r.left >= s.left - 0.5 && r.right <= s.right + 0.5 &&
            r.top >= s.top - 0.5 && r.bottom <= s.bottom + 0.5,
    labelFits: e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1,
  });
}
const message = document.getElementById('message').getBoundingClientRect();
return {controls, scrolls: side.scrollHeight > side.clientHeight + 1 ||
                           side.scrollWidth > side.clientWidth + 1,
        messageHeight: message.height, viewport: [innerWidth, innerHeight]};"""


def shown_language(browser):
    """The page's language and the texts that say it, once the page has set itself up."""
    d = browser.driver
    return d.execute_script(
        "return [document.documentElement.lang,"
        " document.getElementById('help-button').textContent,"
        " document.getElementById('language').textContent,"
        " document.getElementById('keypad').getAttribute('aria-label')]"
    )


class LanguageChoiceTest(PageTest):
    def test_the_first_of_the_browsers_languages_that_the_page_has_chooses(self):
        # (the browser's languages, the page's)
        cases = [
            ("ja", "ja"),
            ("ja-JP,en-US", "ja"),
            ("en-US,ja", "en"),
            ("fr-FR,ja-JP,en", "ja"),
            ("de-DE,fr", "en"),
        ]
        for languages, expected in cases:
            with self.subTest(languages=languages):
                b = Browser(site_base(), languages=languages)
                try:
                    b.open(QUICK_RUN)
                    b.wait_end()
                    lang, help_button, switch, keypad = shown_language(b)
                    self.assertEqual(lang, expected)
                    self.assertEqual(help_button, HELP_BUTTON[expected])
                    self.assertEqual(switch, SWITCH[expected])
                    self.assertEqual(keypad, "ゲームのキー" if expected == "ja" else "the game's keys")
                finally:
                    b.close()

    def test_the_switch_changes_every_text_at_once_and_is_kept_across_reloads(self):
        b = Browser(site_base(), languages="ja")
        d = b.driver
        try:
            b.open([])
            b.wait_text("Push any key.")
            # a message standing in the line: Export with no file yet
            d.find_element(By.ID, "export").click()
            message = d.find_element(By.ID, "message")
            WebDriverWait(d, 30, 0.05).until(lambda d: NO_FILE_YET["ja"] in message.text)
            before, game = d.execute_script(MARKED_TEXTS), b.text()
            self.assertEqual(before["lang"], "ja")

            d.find_element(By.ID, "language").click()
            after = d.execute_script(MARKED_TEXTS)
            self.assertEqual(after["lang"], "en")
            for kind in ("texts", "titles", "labels"):
                self.assertEqual(len(after[kind]), len(before[kind]))
                for (name, was), (_, now) in zip(before[kind], after[kind]):
                    self.assertTrue(now, (kind, name))
                    self.assertNotEqual(now, was, (kind, name))
            self.assertIn(NO_FILE_YET["en"], after["message"])
            self.assertEqual(shown_language(b)[:3], ["en", HELP_BUTTON["en"], SWITCH["en"]])
            # the game's picture and its texts are the program's
            self.assertEqual(b.text(), game)
            # the help shows the chosen language's section
            d.find_element(By.ID, "help-button").click()
            help_text = d.find_element(By.ID, "help").text
            self.assertIn("How to play", help_text)
            self.assertNotIn("遊び方", help_text)
            d.find_element(By.ID, "help-close").click()

            # kept across a reload, over the browser's languages, and back again
            for expected in ("en", "ja"):
                b.open([])
                b.wait_text("Push any key.")
                self.assertEqual(shown_language(b)[:2], [expected, HELP_BUTTON[expected]])
                if expected == "en":
                    d.find_element(By.ID, "language").click()
            d.find_element(By.ID, "help-button").click()
            self.assertNotIn("How to play", d.find_element(By.ID, "help").text)
            # a kept value that names no language of the page's leaves the browser's
            for kept in ("en-US", "toString", ""):
                d.execute_script("localStorage.setItem(arguments[0], arguments[1])", CHOICE, kept)
                b.open(QUICK_RUN)
                b.wait_end()
                self.assertEqual(shown_language(b)[:2], ["ja", HELP_BUTTON["ja"]], kept)
        finally:
            b.close()


class ControlsWholeTest(PageTest):
    def tearDown(self):
        self.browser.driver.execute_script("localStorage.removeItem(arguments[0])", CHOICE)
        self.browser.as_desktop()

    def test_every_control_is_whole_in_both_languages_at_the_four_sizes(self):
        b, d = self.browser, self.browser.driver
        b.open(QUICK_RUN)
        b.wait_end()
        for language in ("en", "ja"):
            d.execute_script("localStorage.setItem(arguments[0], arguments[1])", CHOICE, language)
            for width, height, ratio, touch in SIZES:
                with self.subTest(language=language, size=(width, height)):
                    d.execute_cdp_cmd(
                        "Emulation.setDeviceMetricsOverride",
                        {
                            "width": width,
                            "height": height,
                            "deviceScaleFactor": ratio,
                            "mobile": touch,
                        },
                    )
                    d.execute_cdp_cmd(
                        "Emulation.setTouchEmulationEnabled",
                        {"enabled": touch, "maxTouchPoints": 5},
                    )
                    # an ended run (Play again shown), the board's button as a board shows
                    # it, and a long message
                    b.open(QUICK_RUN)
                    b.wait_end()
                    self.assertEqual(shown_language(b)[0], language)
                    d.execute_script(
                        "document.getElementById('board-button').hidden = false;"
                        "document.getElementById('message').textContent = arguments[0];",
                        "A long message of the page's, " * 12,
                    )
                    seen = d.execute_script(CONTROLS)
                    self.assertEqual(seen["viewport"], [width, height])
                    self.assertFalse(seen["scrolls"], "the side column scrolls")
                    names = {c["name"] for c in seen["controls"]}
                    self.assertTrue({"screenshot", "language", "board-button"} <= names, names)
                    for c in seen["controls"]:
                        self.assertTrue(c["inside"], c)
                        self.assertTrue(c["labelFits"], c)
                        self.assertGreaterEqual(c["width"], 44 - 0.01, c)
                        self.assertGreaterEqual(c["height"], 44 - 0.01, c)
                    # the message has a line of room at least
                    self.assertGreaterEqual(seen["messageHeight"], 14, seen)
