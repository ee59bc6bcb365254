"""The page with no network: its service worker, from the first visit on."""
import json
import os
import re
import shutil
import tempfile
import unittest
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, REGISTERED, Config, base64url, game_keys, native_run
from page_driver import Browser, decode_dump, same_dump
from png_reader import png_rgb
from site_server import QuietSite, Served

# Waits until the worker has the page in hand, and gives the paths of what it keeps.
KEPT_FILES = """
const done = arguments[arguments.length - 1];
navigator.serviceWorker.ready
  .then(() => new Promise((resolve) => {
    if (navigator.serviceWorker.controller) resolve();
    else navigator.serviceWorker.addEventListener('controllerchange', resolve);
  }))
  .then(() => caches.open('noknok-site'))
  .then((cache) => cache.keys())
  .then((keys) => done(keys.map((r) => new URL(r.url).pathname)));
"""
HASHED = re.compile(r"\.[0-9a-f]{12}\.[a-z]+$")
GAME_KEYS = "x5x1x" + game_keys("789", 90) + "{wait 800}qxxq"


class WithApi(QuietSite):
    """The site, and beside it an API that answers each request anew."""

    calls = 0

    def do_GET(self):
        if not urllib.parse.urlparse(self.path).path.startswith("/api/"):
            return super().do_GET()
        WithApi.calls += 1
        body = json.dumps({"call": WithApi.calls}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class OfflineTest(unittest.TestCase):
    """The site served from a copy of its own, then not at all, then changed; a fresh
    browser profile for each test."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="noknok-offline-")
        self.site = os.path.join(self.folder, "site")
        shutil.copytree(Config.site, self.site)
        self.server = Served(self.site, handler=WithApi)
        self.port = self.server.port
        self.browser = Browser(self.server.base, network_log=True)

    def tearDown(self):
        self.browser.close()
        if self.server:
            self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def stop(self):
        self.server.stop()
        self.server = None

    def serve_again(self):
        self.server = Served(self.site, port=self.port, handler=WithApi)

    def site_files(self):
        """What the worker is to keep: the page, and every file it loads."""
        names = set(os.listdir(self.site)) - {"index.html", "sw.js"}
        return {"/"} | {"/" + n for n in names}

    def kept(self):
        return set(self.browser.driver.execute_async_script(KEPT_FILES))

    def game(self):
        b = self.browser
        b.open(
            [
                ("keys", GAME_KEYS),
                ("clock", CLOCK),
                ("count-us", "0"),
                ("file", base64url(REGISTERED)),
            ]
        )
        return decode_dump(b.wait_end())

    def test_after_one_visit_from_a_link_the_page_plays_with_no_server(self):
        b, d = self.browser, self.browser.driver
        b.open([("clock", CLOCK)])
        b.wait_text("Push any key.")
        self.assertEqual(self.kept(), self.site_files())
        self.assertEqual(
            d.execute_cdp_cmd("Page.getInstallabilityErrors", {}), {"installabilityErrors": []}
        )
        # the manifest's icons are of the sizes it states
        with open(os.path.join(self.site, "manifest.webmanifest"), encoding="utf-8") as f:
            icons = json.load(f)["icons"]
        self.assertEqual(sorted(i["sizes"] for i in icons), ["192x192", "512x512"])
        for icon in icons:
            with open(os.path.join(self.site, icon["src"]), "rb") as f:
                width, height, _ = png_rgb(f.read())
            self.assertEqual(f"{width}x{height}", icon["sizes"])

        self.stop()
        d.refresh()
        b.wait_text("Push any key.")
        web = self.game()
        native = native_run(GAME_KEYS, REGISTERED)
        same_dump(self, web, native)
        self.assertTrue(web["screen"] == native["screen"], "the screen pixels")

    def test_a_file_opened_as_a_page_is_not_kept_in_the_pages_place(self):
        """The fonts' notice opened from its link once the worker is in charge: with no server
        the page still loads and plays, and the notice still opens."""
        b, d = self.browser, self.browser.driver
        b.open([("clock", CLOCK)])
        b.wait_text("Push any key.")
        self.kept()
        d.find_element(By.ID, "fonts").click()
        WebDriverWait(d, 60, 0.1).until(lambda d: d.current_url.endswith("/fonts-copyright.txt"))
        with open(os.path.join(self.site, "fonts-copyright.txt"), encoding="utf-8") as f:
            notice = f.readline().strip()
        self.stop()
        b.open([("clock", CLOCK)])
        b.wait_text("Push any key.")
        d.get(b.base + "fonts-copyright.txt")
        self.assertIn(notice, d.find_element(By.TAG_NAME, "body").text)

    def test_a_new_version_served_replaces_the_old_on_the_next_reload(self):
        b, d = self.browser, self.browser.driver
        b.open([("clock", CLOCK)])
        b.wait_text("Push any key.")
        self.kept()
        # a rebuild: the style sheet changed, under a new name that the new page and the new
        # worker name, the old one gone
        (old,) = [n for n in os.listdir(self.site) if n.startswith("style.")]
        new = "style.0123456789ab.css"
        with open(os.path.join(self.site, old), encoding="utf-8") as f:
            style = f.read()
        with open(os.path.join(self.site, new), "w", encoding="utf-8") as f:
            f.write(style + "\n#name { letter-spacing: 0; }\n")
        os.remove(os.path.join(self.site, old))
        for name, change in [
            ("index.html", lambda s: s.replace("<title>noknok</title>", "<title>noknok 2</title>")),
            ("sw.js", lambda s: s),
        ]:
            path = os.path.join(self.site, name)
            with open(path, encoding="utf-8") as f:
                text = change(f.read()).replace(old, new)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

        b.open([("clock", CLOCK)])
        b.wait_text("Push any key.")
        self.assertEqual(d.title, "noknok 2")
        sheet = "return document.styleSheets[0].href"
        self.assertTrue(d.execute_script(sheet).endswith(new))
        # the new worker keeps the new version alone
        d.refresh()
        b.wait_text("Push any key.")
        WebDriverWait(d, 60, 0.1).until(lambda d: self.kept() == self.site_files())
        self.stop()
        d.refresh()
        b.wait_text("Push any key.")
        self.assertEqual(d.title, "noknok 2")
        self.assertTrue(d.execute_script(sheet).endswith(new))

    def test_a_repeat_visit_answered_by_the_worker_gives_the_same_dump(self):
        b = self.browser
        first = self.game()
        # the first visit's own loads went to the server (the icon, which the browser asks
        # for when it likes, may come later)
        own = {"/" + n for n in os.listdir(self.site) if HASHED.search(n) and "icon-" not in n}
        loaded = [
            (url, by) for url, by in b.responses() if HASHED.search(url) and "/icon-" not in url
        ]
        self.assertEqual({urllib.parse.urlparse(url).path for url, _ in loaded}, own, loaded)
        self.assertFalse(any(by for _, by in loaded), loaded)
        self.kept()
        again = self.game()
        answered = {urllib.parse.urlparse(url).path: by for url, by in b.responses()}
        hashed = [path for path in answered if HASHED.search(path)]
        self.assertLessEqual(own, set(hashed), answered)
        self.assertTrue(all(answered[path] for path in hashed), answered)
        self.assertTrue(answered["/"], "the page itself not through the worker")
        for part in ("state", "page0", "page1", "text", "screen", "file", "record"):
            self.assertTrue(again[part] == first[part], part)
        same_dump(self, first, native_run(GAME_KEYS, REGISTERED))

    def test_the_worker_answers_nothing_under_api(self):
        b, d = self.browser, self.browser.driver
        b.open([("clock", CLOCK)])
        b.wait_text("Push any key.")
        self.kept()
        b.responses()
        calls = d.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            Promise.all(['/api/ping', '/api/ping', 'api/ping?x=1'].map(
                (u) => fetch(u).then((r) => r.json()).then((j) => j.call)))
              .then(done);"""
        )
        self.assertEqual(len(set(calls)), 3, "an answer of the API given twice")
        api = [(url, by) for url, by in b.responses() if "/api/" in url]
        self.assertEqual(len(api), 3, api)
        self.assertFalse(any(by for _, by in api), api)
        self.assertFalse(any("/api/" in path for path in self.kept()))
        # with no server, a request of the API fails: nothing kept answers it
        self.stop()
        failed = d.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            fetch('/api/ping').then(() => done(false), () => done(true));"""
        )
        self.assertTrue(failed)


if __name__ == "__main__":
    unittest.main()
