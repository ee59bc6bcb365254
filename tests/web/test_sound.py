"""The beep."""


from native_runs import game_keys, native_run, record_of, totals_of
from page_driver import PageTest


COUNT_TONES = """
window.tonesStarted = 0;
const start = AudioScheduledSourceNode.prototype.start;
AudioScheduledSourceNode.prototype.start = function (...args) {
  if (this instanceof OscillatorNode) ++window.tonesStarted;
  return start.apply(this, args);
};
"""


class BeepTest(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.browser.driver.execute_cdp_cmd(
            "Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_TONES}
        )

    def test_one_tone_a_hit_and_none_muted(self):
        keys = "x5x02ab{enter}2x" + game_keys("75", 100) + "{wait 800}q"
        native = native_run(keys)
        hits = totals_of(record_of(native["file"], 5, 2))[1]
        self.assertGreater(hits, 2)
        for mute, expected in [(None, hits), ("0", hits), ("", 0), ("1", 0)]:
            with self.subTest(mute=mute):
                extra = [] if mute is None else [("mute", None if mute == "" else mute)]
                web = self.scripted(keys, extra=extra)
                self.assertEqual(web["file"], native["file"])
                started = self.browser.driver.execute_script("return window.tonesStarted")
                self.assertEqual(started, expected)
