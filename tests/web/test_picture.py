"""The picture on the page, and the controls around it."""
import os

from selenium.webdriver.common.by import By

from native_runs import CLOCK, REGISTERED, base64url
from page_driver import PageTest


class PictureTest(PageTest):
    def layout_at(
        self,
        width,
        height,
        ratio,
        params,
        touch=False,
        run=(("keys", "{wait 5}"), ("count-us", "0"), ("file", "")),
    ):
        d = self.browser.driver
        d.execute_cdp_cmd(
            "Emulation.setDeviceMetricsOverride",
            {
                "width": width,
                "height": height,
                "deviceScaleFactor": ratio,
                "mobile": touch or width < height,
            },
        )
        d.execute_cdp_cmd(
            "Emulation.setTouchEmulationEnabled", {"enabled": touch, "maxTouchPoints": 5}
        )
        self.browser.open(list(run) + params)
        self.browser.wait_end()
        return d.execute_script(
            """
            const s = document.getElementById('screen'), g = document.getElementById('stage');
            const r = s.getBoundingClientRect(), b = g.getBoundingClientRect();
            return {w: r.width, h: r.height, stageW: b.width, stageH: b.height,
                    sharp: s.classList.contains('sharp'), backing: [s.width, s.height]};"""
        )

    def tearDown(self):
        self.browser.as_desktop()

    def test_the_picture_fills_the_stage_letterboxed(self):
        # (width, height, device pixel ratio, parameters, sharp, the factor in device pixels)
        cases = [
            (1366, 768, 1, [], False, None),
            (1366, 900, 1, [], True, 2),
            (1920, 1080, 1, [], False, None),
            (1280, 860, 2, [], True, 4),
            (340, 640, 2, [], True, 1),
            (390, 844, 3, [], False, None),
            (844, 390, 3, [], False, None),
            (1366, 768, 1, [("scale", "1")], True, 1),
            # the scale read by the program's rule: a leading zero as the command line takes it
            (1366, 900, 1, [("scale", "01")], True, 1),
            (1366, 768, 1, [("aspect", None)], False, None),
        ]
        for width, height, ratio, params, sharp, factor in cases:
            with self.subTest(size=(width, height, ratio), params=params):
                box = self.layout_at(width, height, ratio, params)
                self.assertEqual(box["sharp"], sharp)
                aspect = 480 / 640 if params and params[0][0] == "aspect" else 400 / 640
                self.assertAlmostEqual(box["h"] / box["w"], aspect, delta=0.01)
                if factor:
                    self.assertAlmostEqual(box["w"] * ratio, 640 * factor, delta=0.5)
                    self.assertEqual(box["backing"], [640, 400])
                else:
                    # the largest fit: one side meets the stage's
                    self.assertTrue(
                        abs(box["w"] - box["stageW"]) < 1 or abs(box["h"] - box["stageH"]) < 1, box
                    )
                    self.assertGreaterEqual(box["backing"][0] / 640, box["w"] * ratio / 640 - 1e-6)
                self.assertLessEqual(box["w"], box["stageW"] + 0.5)
                self.assertLessEqual(box["h"], box["stageH"] + 0.5)

    def test_the_controls_lie_beside_or_below_the_picture(self):
        # (width, height, device pixel ratio, a touch screen, where the controls go)
        cases = [
            (1366, 768, 1, False, "beside"),
            (1920, 1080, 1, False, "beside"),
            (1280, 860, 2, False, "below"),
            (1024, 768, 1, False, "below"),
            (390, 844, 3, True, "below"),
            (844, 390, 3, True, "beside"),
            (360, 640, 2, True, "below"),
            (640, 360, 2, True, "beside"),
            (768, 1024, 2, True, "below"),
        ]
        d = self.browser.driver
        for width, height, ratio, touch, where in cases:
            with self.subTest(size=(width, height, ratio), touch=touch):
                self.layout_at(width, height, ratio, [], touch)
                screen = self.browser.rect("#screen")
                side = self.browser.rect("#side")
                # the picture whole on the page, the controls clear of it
                self.assertGreaterEqual(screen["left"], -0.5)
                self.assertGreaterEqual(screen["top"], -0.5)
                self.assertLessEqual(screen["right"], width + 0.5)
                self.assertLessEqual(screen["bottom"], height + 0.5)
                if where == "beside":
                    self.assertGreaterEqual(side["left"], screen["right"] - 0.5)
                else:
                    self.assertGreaterEqual(side["top"], screen["bottom"] - 0.5)
                self.assertEqual(d.find_element(By.ID, "keypad").is_displayed(), touch)
                # every control on the page at once, none too small to read or to tap
                controls = d.execute_script(
                    """
                    return Array.from(document.querySelectorAll('#side button, #side a'))
                      .filter((e) => e.offsetParent !== null)
                      .map((e) => { const r = e.getBoundingClientRect();
                                    return {name: e.dataset.key || e.id || e.textContent,
                                            left: r.left, top: r.top, right: r.right,
                                            bottom: r.bottom, height: r.height,
                                            width: r.width,
                                            font: parseFloat(getComputedStyle(e).fontSize)}; });"""
                )
                names = {c["name"] for c in controls}
                for name in [
                    "help-button",
                    "fullscreen",
                    "mute",
                    "screenshot",
                    "keypad-button",
                    "export",
                    "import",
                ]:
                    self.assertIn(name, names)
                for c in controls:
                    self.assertGreaterEqual(c["left"], -0.5, c)
                    self.assertGreaterEqual(c["top"], -0.5, c)
                    self.assertLessEqual(c["right"], width + 0.5, c)
                    self.assertLessEqual(c["bottom"], height + 0.5, c)
                    self.assertGreaterEqual(c["font"], 12, c)
                    # a finger's target
                    self.assertGreaterEqual(c["height"], 44 - 0.01, c)
                    self.assertGreaterEqual(c["width"], 44 - 0.01, c)
                if touch:
                    keys = d.execute_script(
                        'return Array.from(document.querySelectorAll("#keypad button"), '
                        "(e) => e.getBoundingClientRect().height)"
                    )
                    self.assertEqual(len(keys), 11)
                    self.assertIn("q", names, "the keypad's q")
                # the help one tap away, in the page's language, within the page
                d.find_element(By.ID, "help-button").click()
                help_box = self.browser.rect("#help")
                text = d.find_element(By.ID, "help").text
                self.assertIn("How to play", text)
                self.assertNotIn("遊び方", text)
                self.assertIn("Ctrl+N", text.replace(" ", ""))
                self.assertLessEqual(help_box["right"], width + 0.5)
                self.assertLessEqual(help_box["bottom"], height + 0.5)
                d.find_element(By.ID, "help-close").click()
                self.assertFalse(d.execute_script('return document.getElementById("help").open'))

    def test_screenshots_at_a_desktop_and_a_phone_size(self):
        folder = os.environ.get("NOKNOK_WEB_SHOTS")
        if not folder:
            self.skipTest("set NOKNOK_WEB_SHOTS to a folder to keep the screenshots")
        os.makedirs(folder, exist_ok=True)
        game = (
            ("keys", "x5x1x{wait 40}"),
            ("count-us", "0"),
            ("clock", CLOCK),
            ("file", base64url(REGISTERED)),
        )
        for width, height, ratio, touch in [
            (1366, 768, 1, False),
            (390, 844, 3, True),
            (844, 390, 3, True),
        ]:
            self.layout_at(width, height, ratio, [], touch, game)
            self.browser.driver.save_screenshot(os.path.join(folder, f"page-{width}x{height}.png"))
            self.browser.driver.find_element(By.ID, "help-button").click()
            self.browser.driver.save_screenshot(os.path.join(folder, f"help-{width}x{height}.png"))
