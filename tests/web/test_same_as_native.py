"""The page's runs against the native program's, byte for byte."""
import base64

from selenium.webdriver.common.by import By

from native_runs import CLOCK, REGISTERED, game_keys, native_run, player_file
from page_driver import PageTest


# totals past a single-precision number: the list cannot show them
DAMAGED = player_file([(5, 1, "abc", 1e300, 1)])


class SameAsNativeTest(PageTest):
    CASES = [
        ("the title", "{wait 5}", None),
        ("q at the level prompt", "x5q", None),
        (
            "a game at level 5 with no file, its results",
            "x5x1x" + game_keys("75", 120) + "{wait 800}q",
            None,
        ),
        (
            "a registration with a Japanese name, a game and its results",
            "x5x02山田太郎{enter}2x" + game_keys(["7", "{wait}"], 200) + "{wait 800}qxxq",
            None,
        ),
        (
            "a registered player plays and the results are written back",
            "x5x1x" + game_keys("789", 90) + "{wait 800}qxxq",
            REGISTERED,
        ),
        ("the list of another level", "x1x{wait 3}q", REGISTERED),
        ("a break in the line editor", "x5x03ab{ctrl-c}x", REGISTERED),
        ("a damaged file ends the run with its message", "x5x1x{wait 50}", DAMAGED),
        ("a file of a few bytes", "x5x02a{enter}q", b"\x01\x02\x03"),
    ]

    def test_the_dump_is_the_native_dump(self):
        for name, keys, file in self.CASES:
            with self.subTest(name):
                native = native_run(keys, file)
                web = self.scripted(keys, file)
                self.assertEqual(web["state"], native["state"])
                self.assertEqual(web["state"]["exit_status"], native["status"])
                for part in ("page0", "page1", "text"):
                    self.assertEqual(web[part], native[part], part)
                self.assertEqual(web["file"], native["file"], "the player file")
                self.assertEqual(web["screen"][:2], (640, 400))
                self.assertTrue(web["screen"] == native["screen"], "the screen pixels")

    def test_bad_parameters_end_the_page_with_the_message(self):
        # (the parameters, what the message names)
        cases = [
            ([("keys", "{nope}")], "bad key script"),
            ([("clock", "25:00:00.00")], "bad value for clock"),
            ([("scale", "9")], "bad value for scale"),
            ([("count-us", "-1")], "bad value for count-us"),
            ([("mute", "2")], "bad value for mute"),
            ([("aspect", "yes")], "bad value for aspect"),
            ([("file", "a+b/")], "bad value for file"),
            ([("file", "abcde")], "bad value for file"),
            ([("board", "ftp://127.0.0.1:9/")], "bad value for board"),
            ([("board", "/")], "bad value for board"),
            ([("board-share", "yes")], "bad value for board-share"),
        ]
        for params, expected in cases:
            with self.subTest(params):
                self.browser.open(params + [("keys", "q")] if params[0][0] != "keys" else params)
                dump = self.browser.wait_end(60)
                self.assertEqual(dump["state"]["end"], "bad-parameters")
                self.assertEqual(dump["state"]["exit_status"], 2)
                self.assertIn(expected, dump["state"]["message"])
                shown = self.browser.driver.find_element(By.ID, "message").text
                self.assertEqual(shown, dump["state"]["message"])
                self.assertNotIn("\n", shown)

    def test_unknown_parameters_are_passed_over(self):
        native = native_run("x5q")
        web = self.scripted("x5q", extra=[("utm_source", "x"), ("fbclid", None)])
        self.assertEqual(web["state"], native["state"])
        self.assertEqual(web["text"], native["text"])

    def test_padding_of_the_file_is_optional(self):
        padded = base64.urlsafe_b64encode(REGISTERED[:130]).decode()
        self.assertTrue(padded.endswith("="))
        self.browser.open([("keys", "x5x{wait}q"), ("count-us", "0"), ("file", padded)])
        self.assertEqual(base64.b64decode(self.browser.wait_end()["file"]), REGISTERED[:130])

    def test_a_nul_in_the_keys_is_a_key_as_in_a_script_file(self):
        keys = "\x005x02a\x00b{enter}q"
        web = self.scripted(keys)
        native = native_run(None, recording="{clock " + CLOCK + "}" + keys)
        self.assertEqual(native["status"], 0, native["stderr"])
        self.assertEqual(web["state"], native["state"])
        self.assertEqual(web["text"], native["text"])
        self.assertEqual(web["file"], native["file"])
