"""The page in headless Chromium: a browser with a profile of its own, driven as a player
would, and the run's dump read back in the native dump's terms."""
import base64
import json
import os
import shutil
import tempfile
import unittest
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, Config, base64url
from png_reader import png_rgb
from site_server import Served

_site = None


def site_base():
    """The address of the site, served for the whole test run from the first call on."""
    global _site
    if _site is None:
        if not os.path.exists(os.path.join(Config.site, "index.html")):
            raise unittest.SkipTest(f"no web build in {Config.site}: run scripts/web --build first")
        _site = Served(Config.site)
    return _site.base


class Browser:
    """Chromium with a profile of its own, and the page at the test's server. Its languages
    (the browser's list, as navigator.languages gives it) are English unless told: the tests
    read the page's English texts."""

    def __init__(self, base, profile=None, network_log=False, languages="en-US,en"):
        self.base = base
        self.profile = profile or tempfile.mkdtemp(prefix="noknok-chromium-")
        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for argument in [
            "--headless",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
            "--user-data-dir=" + self.profile,
            "--window-size=1366,768",
        ]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_experimental_option("prefs", {"intl.accept_languages": languages})
        if network_log:
            options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_script_timeout(60)

    def close(self, keep_profile=False):
        self.driver.quit()
        if not keep_profile:
            shutil.rmtree(self.profile, ignore_errors=True)

    def url(self, params):
        """The page's address; params is a list of (name, value) pairs, None for a bare name."""
        parts = []
        for name, value in params:
            parts.append(name if value is None else name + "=" + urllib.parse.quote(value, safe=""))
        return self.base + "?" + "&".join(parts)

    def open(self, params):
        self.driver.get(self.url(params))

    def wait_end(self, timeout=300):
        WebDriverWait(self.driver, timeout, 0.05).until(
            lambda d: d.execute_script('return document.documentElement.getAttribute("data-end")')
        )
        return self.driver.execute_script("return window.noknokDump")

    def text(self):
        """The text layer now, as 25 rows of text, or None when the run has ended."""
        layer = self.driver.execute_script(
            "const t = window.noknokPage && noknokPage.textLayer();" "return t && Array.from(t);"
        )
        if layer is None:
            return None
        return bytes(layer).decode("cp932", "replace")

    def wait_text(self, needle, timeout=120):
        WebDriverWait(self.driver, timeout, 0.05).until(lambda d: needle in (self.text() or ""))

    def wait_entry(self, shown, timeout=60):
        entry = self.driver.find_element(By.ID, "entry")
        WebDriverWait(self.driver, timeout, 0.05).until(lambda d: entry.is_displayed() == shown)
        return entry

    def type(self, keys):
        ActionChains(self.driver).send_keys(keys).perform()

    def board_state(self):
        """The page's window.noknokBoard, or None while it has none."""
        return self.driver.execute_script("return window.noknokBoard || null")

    def wait_board(self, condition, timeout=120):
        """The page's board state once there is one and `condition` holds of it."""
        return WebDriverWait(self.driver, timeout, 0.05).until(
            lambda d: (lambda s: s if s is not None and condition(s) else None)(self.board_state())
        )

    def stored_file(self):
        """tapo.dat as IndexedDB holds it for the page's origin, or None."""
        stored = self.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            const open = indexedDB.open('noknok', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('files');
            open.onsuccess = () => {
              const get = open.result.transaction('files').objectStore('files').get('tapo.dat');
              get.onsuccess = () => {
                open.result.close();
                done(get.result === undefined ? null : Array.from(get.result));
              };
              get.onerror = () => done('error');
            };
            open.onerror = () => done('error');"""
        )
        return None if stored is None else bytes(stored)

    def put_stored(self, data):
        """tapo.dat stored for the page's origin as these bytes, as a run of the page would."""
        done = self.driver.execute_async_script(
            """
            const [bytes, done] = [new Uint8Array(arguments[0]), arguments[arguments.length - 1]];
            const open = indexedDB.open('noknok', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('files');
            open.onsuccess = () => {
              const t = open.result.transaction('files', 'readwrite');
              t.objectStore('files').put(bytes, 'tapo.dat');
              t.oncomplete = () => { open.result.close(); done(true); };
              t.onabort = () => done(false);
            };
            open.onerror = () => done(false);""",
            list(data),
        )
        assert done, "tapo.dat not stored"

    def clear_storage(self):
        self.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            const r = indexedDB.deleteDatabase('noknok');
            r.onsuccess = r.onerror = r.onblocked = () => done(true);"""
        )

    def origin(self):
        parsed = urllib.parse.urlparse(self.base)
        return parsed.scheme + "://" + parsed.netloc

    def forget_worker(self):
        """The origin's service worker and the files it kept are gone: the next load goes to
        the server, as a first visit's does."""
        self.driver.execute_cdp_cmd(
            "Storage.clearDataForOrigin",
            {"origin": self.origin(), "storageTypes": "service_workers,cache_storage"},
        )

    def end(self):
        """The page's end reason, or None while it runs (or never ran)."""
        return self.driver.execute_script(
            'return document.documentElement.getAttribute("data-end")'
        )

    def rect(self, selector):
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]);"
            "if (!e) return null;"
            "const r = e.getBoundingClientRect();"
            "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom,"
            "        width: r.width, height: r.height};",
            selector,
        )

    def picture_point(self, x, y):
        """Where the centre of the picture's pixel (x, y) is on the page, in CSS pixels."""
        r = self.rect("#screen")
        return (
            r["left"] + (x + 0.5) * r["width"] / 640,
            r["top"] + (y + 0.5) * r["height"] / 400,
        )

    def click_at(self, x, y):
        """A press and release of the mouse's left button, as the browser's input."""
        for kind in ("mousePressed", "mouseReleased"):
            self.driver.execute_cdp_cmd(
                "Input.dispatchMouseEvent",
                {"type": kind, "x": x, "y": y, "button": "left", "buttons": 1, "clickCount": 1},
            )

    def tap_at(self, x, y):
        """A finger down and up, as the touch screen's input."""
        self.driver.execute_cdp_cmd(
            "Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]}
        )
        self.driver.execute_cdp_cmd(
            "Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []}
        )

    def tap(self, selector):
        r = self.rect(selector)
        self.tap_at(r["left"] + r["width"] / 2, r["top"] + r["height"] / 2)

    def allow_downloads(self, folder):
        self.driver.execute_cdp_cmd(
            "Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder}
        )

    def as_phone(self, width, height):
        """The viewport of a phone with a touch screen (its pointer coarse)."""
        self.driver.execute_cdp_cmd(
            "Emulation.setDeviceMetricsOverride",
            {"width": width, "height": height, "deviceScaleFactor": 3, "mobile": True},
        )
        self.driver.execute_cdp_cmd(
            "Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5}
        )

    def as_desktop(self):
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def responses(self):
        """The responses since the last call (with network_log): (address, whether the
        service worker answered it)."""
        found = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.responseReceived":
                response = message["params"]["response"]
                found.append((response["url"], response.get("fromServiceWorker", False)))
        return found


def decode_dump(dump):
    """The page's dump in the native dump's terms."""

    def raw(name):
        return None if dump[name] is None else base64.b64decode(dump[name])

    return {
        "state": dump["state"],
        "page0": raw("page0"),
        "page1": raw("page1"),
        "text": raw("text"),
        "screen": png_rgb(raw("screen")) if dump["screen"] else None,
        "file": raw("file"),
        "record": dump["record"],
    }


def same_dump(test, web, native):
    test.assertEqual(web["state"], native["state"])
    for part in ("page0", "page1", "text", "file"):
        test.assertEqual(web[part], native[part], part)


class PageTest(unittest.TestCase):
    """Tests on one browser a class; each test starts with no service worker, as a first
    visit does."""

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser(site_base())

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.browser.forget_worker()

    def scripted(self, keys, file=None, extra=()):
        """The page's run of a key script at count-us=0 with the fixed seed, its file in memory."""
        params = [
            ("keys", keys),
            ("clock", CLOCK),
            ("count-us", "0"),
            ("file", "" if file is None else base64url(file)),
        ] + list(extra)
        self.browser.open(params)
        return decode_dump(self.browser.wait_end())
