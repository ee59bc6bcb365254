"""The player file in the browser: storage that refuses a write, Export and Import."""
import os
import random
import shutil
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from native_runs import CLOCK, REGISTERED, base64url, game_keys, native_run, record_of
from page_driver import Browser, PageTest, decode_dump, site_base


class StorageFailureTest(unittest.TestCase):
    """The browser's storage refuses a write: its quota made tiny through DevTools."""

    def setUp(self):
        # the file stored in one browser session; the quota is cut in the next, before the
        # page opens the database (IndexedDB keeps the space it found for a while)
        first = Browser(site_base())
        try:
            first.open([("keys", "x5x01abc{enter}q"), ("clock", CLOCK), ("count-us", "0")])
            self.old = decode_dump(first.wait_end())["file"]
            self.assertEqual(record_of(self.old, 5, 1)[:3], b"abc")
            self.assertEqual(first.stored_file(), self.old)
        finally:
            first.close(keep_profile=True)
        self.browser = Browser(site_base(), first.profile)
        self.browser.open([("keys", "q"), ("count-us", "0"), ("file", "")])
        self.browser.wait_end()
        self.browser.driver.execute_cdp_cmd(
            "Storage.overrideQuotaForOrigin", {"origin": self.browser.origin(), "quotaSize": 1}
        )

    def tearDown(self):
        self.browser.close()

    def test_a_refused_registration_ends_with_its_message_and_keeps_the_file(self):
        self.browser.open([("keys", "x5x02def{enter}q"), ("clock", CLOCK), ("count-us", "0")])
        dump = decode_dump(self.browser.wait_end())
        self.assertEqual(dump["state"]["end"], "failure")
        self.assertEqual(dump["state"]["exit_status"], 1)
        self.assertIn("(ERR=61)", dump["state"]["message"])
        self.assertIn("(ERR=61)", dump["text"].decode("cp932"))
        self.assertEqual(dump["file"], self.old)
        self.assertEqual(self.browser.stored_file(), self.old)

    def test_a_failure_after_the_run_has_slept_ends_it_with_its_message(self):
        # real pauses: the run sleeps in the browser all through the game, and the results'
        # write-back fails after it
        self.browser.open(
            [
                ("keys", "x5x1x" + game_keys("7", 40) + "{wait 800}q"),
                ("clock", CLOCK),
                ("count-us", "20"),
            ]
        )
        dump = decode_dump(self.browser.wait_end())
        self.assertEqual(dump["state"]["end"], "failure")
        self.assertIn("(ERR=61)", dump["state"]["message"])
        self.assertEqual(dump["file"], self.old)
        self.assertEqual(self.browser.stored_file(), self.old)


IMPORT_LIMIT = 1024 * 1024


class FilesOnThePage(PageTest):
    """Export and Import as the player uses them, with the stored file cleared first."""

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="noknok-files-")
        self.downloads = os.path.join(self.folder, "downloads")
        os.makedirs(self.downloads)
        b = self.browser
        b.allow_downloads(self.downloads)
        # a run on a file of its own opens no database: the stored one can go
        b.open([("keys", "q"), ("count-us", "0"), ("file", "")])
        b.wait_end()
        b.clear_storage()

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def message(self):
        return self.browser.driver.find_element(By.ID, "message").text

    def exported(self):
        """The bytes that Export saves, or None when it says there are none."""
        b = self.browser
        b.driver.execute_script('document.getElementById("message").textContent = ""')
        b.driver.find_element(By.ID, "export").click()
        path = os.path.join(self.downloads, "tapo.dat")

        def done(d):
            names = os.listdir(self.downloads)
            return (
                "tapo.dat" in names
                and not any(n.endswith(".crdownload") for n in names)
                or "no player file" in self.message()
                or "damaged" in self.message()
            )

        WebDriverWait(b.driver, 30, 0.05).until(done)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def choose_import(self, data):
        """Chooses a file of these bytes for Import, as the file dialog would."""
        path = os.path.join(self.folder, "tapo.dat")
        with open(path, "wb") as f:
            f.write(data)
        self.browser.driver.find_element(By.ID, "import-file").send_keys(path)

    def import_and_reload(self, data):
        """Import, confirmed: the page starts again on the new file."""
        d = self.browser.driver
        d.execute_script("window.beforeImport = true")
        self.choose_import(data)
        WebDriverWait(d, 30, 0.05).until(
            lambda d: d.execute_script('return document.getElementById("replace").open')
        )
        d.find_element(By.ID, "replace-yes").click()
        WebDriverWait(d, 60, 0.05).until(
            lambda d: d.execute_script("return window.beforeImport") is None
        )


class FileInOutTest(FilesOnThePage):
    def test_export_saves_the_runs_file(self):
        b = self.browser
        # nothing stored yet: nothing to save
        b.open([("clock", CLOCK)])
        b.wait_text("Push any key.")
        self.assertIsNone(self.exported())
        self.assertEqual(os.listdir(self.downloads), [])
        # the stored file after a session: the desktop's file for the same keys and clock
        keys = "x5x02ab{enter}2x" + game_keys("75", 100) + "{wait 800}q"
        native = native_run(keys)
        b.open([("keys", keys), ("clock", CLOCK), ("count-us", "0")])
        self.assertEqual(decode_dump(b.wait_end())["file"], native["file"])
        self.assertEqual(self.exported(), native["file"])
        # with a file in the address, the run's own, which leaves the stored one alone
        keys = "x5x1x" + game_keys("789", 90) + "{wait 800}qxxq"
        own = native_run(keys, REGISTERED)["file"]
        self.assertNotEqual(own, REGISTERED)
        self.scripted(keys, REGISTERED)
        self.assertEqual(self.exported(), own)
        self.assertEqual(b.stored_file(), native["file"])
        # ... and while that run goes, its file as it stands
        b.open([("clock", CLOCK), ("file", base64url(REGISTERED))])
        b.wait_text("Push any key.")
        self.assertEqual(self.exported(), REGISTERED)

    def test_a_file_goes_from_the_desktop_to_the_page_and_back_unchanged(self):
        b = self.browser
        desktop = native_run("x5x02山田{enter}2x" + game_keys("75", 100) + "{wait 800}qxxq")["file"]
        cases = [
            ("a desktop file", desktop),
            ("a few bytes", b"\x01\x02\x03"),
            ("no bytes", b""),
            ("1 MiB exactly", random.Random(13).randbytes(IMPORT_LIMIT)),
        ]
        for name, data in cases:
            with self.subTest(name):
                b.open([("clock", CLOCK)])
                b.wait_text("Push any key.")
                self.import_and_reload(data)
                b.wait_text("Push any key.")
                self.assertEqual(b.stored_file(), data)
                self.assertEqual(self.exported(), data)

    def test_an_imported_file_then_a_session_writes_what_the_desktop_would(self):
        b = self.browser
        desktop = native_run("x5x01abc{enter}1x" + game_keys("7", 60) + "{wait 800}qxxq")["file"]
        keys = "x5x03cd{enter}3x" + game_keys("456", 90) + "{wait 800}qxxq"
        expected = native_run(keys, desktop)["file"]
        # the session once on the stored file, then again, as the page starts over, on the
        # imported one
        b.open([("keys", keys), ("clock", CLOCK), ("count-us", "0")])
        b.wait_end()
        self.import_and_reload(desktop)
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump["state"]["end"], "quit")
        self.assertEqual(dump["file"], expected)
        self.assertEqual(b.stored_file(), expected)

    def test_an_import_refused_or_cancelled_keeps_the_file_and_the_run(self):
        b = self.browser
        b.open([("keys", "x5x01abc{enter}q"), ("clock", CLOCK), ("count-us", "0")])
        kept = decode_dump(b.wait_end())["file"]
        for answer in ("over 1 MiB", "cancel"):
            with self.subTest(answer):
                b.open([("clock", CLOCK)])
                b.wait_text("Push any key.")
                b.driver.execute_script("window.beforeImport = true")
                if answer == "cancel":
                    self.choose_import(b"\x01\x02\x03")
                    WebDriverWait(b.driver, 30, 0.05).until(
                        lambda d: d.execute_script('return document.getElementById("replace").open')
                    )
                    b.driver.find_element(By.ID, "replace-no").click()
                else:
                    self.choose_import(bytes(IMPORT_LIMIT + 1))
                    WebDriverWait(b.driver, 30, 0.05).until(lambda d: "not taken" in self.message())
                    self.assertIn(str(IMPORT_LIMIT + 1), self.message())
                    self.assertIn("1 MiB", self.message())
                    self.assertFalse(
                        b.driver.execute_script('return document.getElementById("replace").open')
                    )
                time.sleep(0.3)
                self.assertTrue(b.driver.execute_script("return window.beforeImport"))
                self.assertIsNone(b.end())
                self.assertEqual(b.stored_file(), kept)
                # the run goes on
                b.type("x")
                b.wait_text("Select your level")


# Values that are no player file, stored where the page keeps tapo.dat (as a damaged profile
# or another program might leave them), and a view into a larger buffer, which is read by its
# own offset and length.
DAMAGED = [
    "null",
    "-1",
    "1e9",
    "1e10",
    "({buffer: 1e10})",
    "'tapo.dat'",
    "new ArrayBuffer(1024 * 1024 + 1)",
]
STORE_VALUE = """
const [source, file] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
const value = file ? (() => {
  const buffer = new Uint8Array(file.length + 200);
  buffer.set(file, 128);
  return new Uint8Array(buffer.buffer, 128, file.length);
})() : eval(source);
const open = indexedDB.open('noknok', 1);
open.onupgradeneeded = () => open.result.createObjectStore('files');
open.onsuccess = () => {
  const t = open.result.transaction('files', 'readwrite');
  t.objectStore('files').put(value, 'tapo.dat');
  t.oncomplete = () => { open.result.close(); done(true); };
  t.onabort = () => done(false);
};
open.onerror = () => done(false);
"""
STORED_KIND = """
const done = arguments[arguments.length - 1];
const open = indexedDB.open('noknok', 1);
open.onsuccess = () => {
  const get = open.result.transaction('files').objectStore('files').get('tapo.dat');
  get.onsuccess = () => {
    open.result.close();
    const v = get.result;
    done(v instanceof ArrayBuffer ? 'ArrayBuffer ' + v.byteLength : JSON.stringify(v));
  };
};
"""


class DamagedStoreTest(FilesOnThePage):
    def store(self, source=None, file=None):
        d = self.browser.driver
        self.assertTrue(d.execute_async_script(STORE_VALUE, source, list(file) if file else None))
        return d.execute_async_script(STORED_KIND)

    def test_a_stored_value_that_is_no_file_ends_the_run_with_its_read_failure(self):
        b = self.browser
        for source in DAMAGED:
            with self.subTest(source):
                kept = self.store(source)
                b.open([("keys", "x5x{wait}q"), ("clock", CLOCK), ("count-us", "0")])
                dump = decode_dump(b.wait_end(60))
                self.assertEqual(dump["state"]["end"], "failure")
                self.assertIn("(ERR=57)", dump["state"]["message"])
                self.assertIn("damaged", self.message())
                # the value is left as it was, and Export says what it is
                self.assertEqual(b.driver.execute_async_script(STORED_KIND), kept)
                self.assertIsNone(self.exported())
                self.assertIn("damaged", self.message())
        # Import puts a file in its place, and the page plays on it
        b.open([("clock", CLOCK)])
        self.import_and_reload(REGISTERED)
        b.wait_text("Push any key.")
        self.assertEqual(b.stored_file(), REGISTERED)

    def test_a_view_into_a_larger_buffer_is_read_by_its_own_bytes(self):
        b = self.browser
        self.store(file=REGISTERED)
        keys = "x5x1x" + game_keys("789", 90) + "{wait 800}qxxq"
        b.open([("keys", keys), ("clock", CLOCK), ("count-us", "0")])
        web = decode_dump(b.wait_end())
        native = native_run(keys, REGISTERED)
        self.assertEqual(web["state"], native["state"])
        self.assertEqual(web["text"], native["text"])
        self.assertEqual(web["file"], native["file"])
