#!/usr/bin/python3
"""The web build in real headless Chromium, beside the native program.

    web_test.py --site DIR --native NOKNOK [unittest arguments]

DIR is the web preset's site (scripts/web --build), NOKNOK the native binary. The page is
served from 127.0.0.1 at a free port by a server this test starts; Chromium runs with a
fresh profile of its own.
"""
import argparse
import base64
import functools
import http.server
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

SITE = None
NATIVE = None
CLOCK = '12:00:00.00'
RECORD_BYTES = 128
STRIKES_AT = 20
HITS_AT = 28


# --- the native side ------------------------------------------------------------------

def png_rgb(data):
    """The pixels of an 8-bit RGB or RGBA PNG as (width, height, RGB bytes)."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    at, idat = 8, b''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and interlace == 0 and colour in (2, 6), (depth, colour)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    out = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 2:
            row = bytearray((a + b) & 0xFF for a, b in zip(row, previous))
        elif kind in (1, 3, 4):
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                up = previous[i]
                if kind == 1:
                    row[i] = (row[i] + left) & 0xFF
                elif kind == 3:
                    row[i] = (row[i] + (left + up) // 2) & 0xFF
                else:
                    corner = previous[i - channels] if i >= channels else 0
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                    row[i] = (row[i] + guess) & 0xFF
        previous = row
        if channels == 4:
            row = bytearray(row)
            del row[3::4]
        out += row
    return width, height, bytes(out)


def native_run(keys, file=None, recording=None):
    """The native program headless with the same seed (or replaying a page's recording, which
    names its seed): its dump and its player file."""
    with tempfile.TemporaryDirectory() as folder:
        if file is not None:
            with open(os.path.join(folder, 'tapo.dat'), 'wb') as f:
                f.write(file)
        if recording is None:
            source = ['--clock', CLOCK, '--keys', keys]
        else:
            with open(os.path.join(folder, 'run.keys'), 'w', encoding='utf-8') as f:
                f.write(recording)
            source = ['--script', 'run.keys']
        done = subprocess.run([NATIVE, '--headless'] + source + ['--dump', 'dump'], cwd=folder,
                              capture_output=True, timeout=300)

        def read(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                return None
            with open(path, 'rb') as f:
                return f.read()

        state = read('dump/state.json')
        return {
            'status': done.returncode,
            'stderr': done.stderr.decode('utf-8', 'replace'),
            'state': json.loads(state) if state else None,
            'page0': read('dump/page0.bin'),
            'page1': read('dump/page1.bin'),
            'text': read('dump/text.bin'),
            'screen': png_rgb(read('dump/screen.png')) if state else None,
            'file': read('tapo.dat'),
        }


def replay_natively(recording, file=None):
    """The player file that the native program writes replaying a page's recording."""
    return native_run(None, file, recording)['file']


def base64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip('=')


def record_of(file, level, slot):
    n = (level - 1) * 10 + slot
    return file[(n - 1) * RECORD_BYTES:n * RECORD_BYTES]


def totals_of(record):
    return (struct.unpack('<d', record[STRIKES_AT:STRIKES_AT + 8])[0],
            struct.unpack('<d', record[HITS_AT:HITS_AT + 8])[0])


def player_file(records):
    """A file of 45 blank records with the given ones (level, slot, name, strikes, hits)."""
    file = bytearray(b' ' * RECORD_BYTES * 45)
    for level, slot, name, strikes, hits in records:
        record = bytearray(b' ' * RECORD_BYTES)
        raw = name.encode('cp932')
        record[:len(raw)] = raw
        record[STRIKES_AT:STRIKES_AT + 8] = struct.pack('<d', strikes)
        record[HITS_AT:HITS_AT + 8] = struct.pack('<d', hits)
        n = (level - 1) * 10 + slot
        file[(n - 1) * RECORD_BYTES:n * RECORD_BYTES] = record
    return bytes(file)


def game_keys(period, ticks):
    """One item a tick for `ticks` ticks, going round `period` (a list of items, or a text
    of one-character keys)."""
    return ''.join(period[i % len(period)] for i in range(ticks))


# --- the browser side -----------------------------------------------------------------

class QuietSite(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript'}

    def log_message(self, *args):
        pass


class Browser:
    """Chromium with a profile of its own, and the page at the test's server."""

    def __init__(self, base, profile=None):
        self.base = base
        self.profile = profile or tempfile.mkdtemp(prefix='noknok-chromium-')
        options = Options()
        options.binary_location = '/usr/bin/chromium'
        for argument in ['--headless', '--disable-gpu', '--disable-background-networking',
                         '--disable-component-update', '--disable-sync', '--no-first-run',
                         '--user-data-dir=' + self.profile, '--window-size=1366,768']:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument('--no-sandbox')
        self.driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'),
                                       options=options)
        self.driver.set_script_timeout(60)

    def close(self, keep_profile=False):
        self.driver.quit()
        if not keep_profile:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, params):
        """Loads the page; params is a list of (name, value) pairs, value None for a bare name."""
        parts = []
        for name, value in params:
            parts.append(name if value is None else
                         name + '=' + urllib.parse.quote(value, safe=''))
        self.driver.get(self.base + '?' + '&'.join(parts))

    def wait_end(self, timeout=300):
        WebDriverWait(self.driver, timeout, 0.05).until(lambda d: d.execute_script(
            'return document.documentElement.getAttribute("data-end")'))
        return self.driver.execute_script('return window.noknokDump')

    def text(self):
        """The text layer now, as 25 rows of text, or None when the run has ended."""
        layer = self.driver.execute_script(
            'const t = window.noknokPage && noknokPage.textLayer(); return t && Array.from(t);')
        if layer is None:
            return None
        return bytes(layer).decode('cp932', 'replace')

    def wait_text(self, needle, timeout=120):
        WebDriverWait(self.driver, timeout, 0.05).until(
            lambda d: needle in (self.text() or ''))

    def wait_entry(self, shown, timeout=60):
        entry = self.driver.find_element(By.ID, 'entry')
        WebDriverWait(self.driver, timeout, 0.05).until(lambda d: entry.is_displayed() == shown)
        return entry

    def type(self, keys):
        ActionChains(self.driver).send_keys(keys).perform()

    def stored_file(self):
        """tapo.dat as IndexedDB holds it for the page's origin, or None."""
        stored = self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            const open = indexedDB.open('noknok', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('files');
            open.onsuccess = () => {
              const get = open.result.transaction('files').objectStore('files').get('tapo.dat');
              get.onsuccess = () => { open.result.close();
                                      done(get.result === undefined ? null : Array.from(get.result)); };
              get.onerror = () => done('error');
            };
            open.onerror = () => done('error');''')
        return None if stored is None else bytes(stored)

    def clear_storage(self):
        self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            const r = indexedDB.deleteDatabase('noknok');
            r.onsuccess = r.onerror = r.onblocked = () => done(true);''')

    def origin(self):
        parsed = urllib.parse.urlparse(self.base)
        return parsed.scheme + '://' + parsed.netloc

    def end(self):
        """The page's end reason, or None while it runs (or never ran)."""
        return self.driver.execute_script(
            'return document.documentElement.getAttribute("data-end")')

    def rect(self, selector):
        return self.driver.execute_script(
            'const e = document.querySelector(arguments[0]);'
            'if (!e) return null;'
            'const r = e.getBoundingClientRect();'
            'return {left: r.left, top: r.top, right: r.right, bottom: r.bottom,'
            '        width: r.width, height: r.height};', selector)

    def picture_point(self, x, y):
        """Where the centre of the picture's pixel (x, y) is on the page, in CSS pixels."""
        r = self.rect('#screen')
        return r['left'] + (x + 0.5) * r['width'] / 640, r['top'] + (y + 0.5) * r['height'] / 400

    def click_at(self, x, y):
        """A press and release of the mouse's left button, as the browser's input."""
        for kind in ('mousePressed', 'mouseReleased'):
            self.driver.execute_cdp_cmd('Input.dispatchMouseEvent', {
                'type': kind, 'x': x, 'y': y, 'button': 'left', 'buttons': 1, 'clickCount': 1})

    def tap_at(self, x, y):
        """A finger down and up, as the touch screen's input."""
        self.driver.execute_cdp_cmd('Input.dispatchTouchEvent', {
            'type': 'touchStart', 'touchPoints': [{'x': x, 'y': y}]})
        self.driver.execute_cdp_cmd('Input.dispatchTouchEvent', {
            'type': 'touchEnd', 'touchPoints': []})

    def tap(self, selector):
        r = self.rect(selector)
        self.tap_at(r['left'] + r['width'] / 2, r['top'] + r['height'] / 2)

    def allow_downloads(self, folder):
        self.driver.execute_cdp_cmd('Page.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': folder})

    def as_phone(self, width, height):
        """The viewport of a phone with a touch screen (its pointer coarse)."""
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 3, 'mobile': True})
        self.driver.execute_cdp_cmd('Emulation.setTouchEmulationEnabled',
                                    {'enabled': True, 'maxTouchPoints': 5})

    def as_desktop(self):
        self.driver.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': False})
        self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def decode_dump(dump):
    """The page's dump in the native dump's terms."""
    def raw(name):
        return None if dump[name] is None else base64.b64decode(dump[name])
    return {
        'state': dump['state'],
        'page0': raw('page0'),
        'page1': raw('page1'),
        'text': raw('text'),
        'screen': png_rgb(raw('screen')) if dump['screen'] else None,
        'file': raw('file'),
        'record': dump['record'],
    }


def setUpModule():
    global server, base
    if not os.path.exists(os.path.join(SITE, 'index.html')):
        raise unittest.SkipTest(f'no web build in {SITE}: run scripts/web --build first')
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0),
                                             functools.partial(QuietSite, directory=SITE))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f'http://127.0.0.1:{server.server_address[1]}/'


def tearDownModule():
    server.shutdown()
    server.server_close()


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser(base)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def scripted(self, keys, file=None, extra=()):
        """The page's run of a key script at count-us=0 with the fixed seed, its file in memory."""
        params = [('keys', keys), ('clock', CLOCK), ('count-us', '0'),
                  ('file', '' if file is None else base64url(file))] + list(extra)
        self.browser.open(params)
        return decode_dump(self.browser.wait_end())


# --- (a) the same runs as the native program, byte for byte -----------------------------

REGISTERED = player_file([(5, 1, 'abc', 12, 3), (5, 2, '山田', 0, 0), (1, 3, 'xyz', 40, 9)])
# totals past a single-precision number: the list cannot show them
DAMAGED = player_file([(5, 1, 'abc', 1e300, 1)])


class SameAsNativeTest(PageTest):
    CASES = [
        ('the title', '{wait 5}', None),
        ('q at the level prompt', 'x5q', None),
        ('a game at level 5 with no file, its results', 'x5x1x' + game_keys('75', 120) +
         '{wait 800}q', None),
        ('a registration with a Japanese name, a game and its results',
         'x5x02山田太郎{enter}2x' + game_keys(['7', '{wait}'], 200) + '{wait 800}qxxq', None),
        ('a registered player plays and the results are written back',
         'x5x1x' + game_keys('789', 90) + '{wait 800}qxxq', REGISTERED),
        ('the list of another level', 'x1x{wait 3}q', REGISTERED),
        ('a break in the line editor', 'x5x03ab{ctrl-c}x', REGISTERED),
        ('a damaged file ends the run with its message', 'x5x1x{wait 50}', DAMAGED),
        ('a file of a few bytes', 'x5x02a{enter}q', b'\x01\x02\x03'),
    ]

    def test_the_dump_is_the_native_dump(self):
        for name, keys, file in self.CASES:
            with self.subTest(name):
                native = native_run(keys, file)
                web = self.scripted(keys, file)
                self.assertEqual(web['state'], native['state'])
                self.assertEqual(web['state']['exit_status'], native['status'])
                for part in ('page0', 'page1', 'text'):
                    self.assertEqual(web[part], native[part], part)
                self.assertEqual(web['file'], native['file'], 'the player file')
                self.assertEqual(web['screen'][:2], (640, 400))
                self.assertTrue(web['screen'] == native['screen'], 'the screen pixels')

    def test_bad_parameters_end_the_page_with_the_message(self):
        # (the parameters, what the message names)
        cases = [
            ([('keys', '{nope}')], 'bad key script'),
            ([('clock', '25:00:00.00')], 'bad value for clock'),
            ([('scale', '9')], 'bad value for scale'),
            ([('count-us', '-1')], 'bad value for count-us'),
            ([('mute', '2')], 'bad value for mute'),
            ([('aspect', 'yes')], 'bad value for aspect'),
            ([('file', 'a+b/')], 'bad value for file'),
            ([('file', 'abcde')], 'bad value for file'),
        ]
        for params, expected in cases:
            with self.subTest(params):
                self.browser.open(params + [('keys', 'q')] if params[0][0] != 'keys' else params)
                dump = self.browser.wait_end(60)
                self.assertEqual(dump['state']['end'], 'bad-parameters')
                self.assertEqual(dump['state']['exit_status'], 2)
                self.assertIn(expected, dump['state']['message'])
                shown = self.browser.driver.find_element(By.ID, 'message').text
                self.assertEqual(shown, dump['state']['message'])
                self.assertNotIn('\n', shown)

    def test_unknown_parameters_are_passed_over(self):
        native = native_run('x5q')
        web = self.scripted('x5q', extra=[('utm_source', 'x'), ('fbclid', None)])
        self.assertEqual(web['state'], native['state'])
        self.assertEqual(web['text'], native['text'])

    def test_padding_of_the_file_is_optional(self):
        padded = base64.urlsafe_b64encode(REGISTERED[:130]).decode()
        self.assertTrue(padded.endswith('='))
        self.browser.open([('keys', 'x5x{wait}q'), ('count-us', '0'), ('file', padded)])
        self.assertEqual(base64.b64decode(self.browser.wait_end()['file']), REGISTERED[:130])


# --- (b), (c) keys and text typed into the page -----------------------------------------

class TypedTest(PageTest):
    def setUp(self):
        self.browser.open([('keys', 'q'), ('count-us', '0'), ('file', '')])
        self.browser.wait_end()
        self.browser.clear_storage()

    def test_a_typed_game_registers_a_player_and_replays_natively(self):
        b = self.browser
        b.open([('clock', CLOCK), ('count-us', '20')])
        b.wait_text('Push any key.')
        b.type('x5x02')
        b.wait_entry(True)
        # the focus gone elsewhere meanwhile: the name's keys still reach the input
        b.driver.execute_script('document.getElementById("entry").blur()')
        b.type('abc' + Keys.ENTER)
        b.wait_entry(False)
        b.type('2x')
        b.wait_text('hit')
        for key in '7897':
            b.type(key)
            time.sleep(0.05)
        # the keypad's digits are the main row's
        b.type(Keys.NUMPAD7 + Keys.NUMPAD8)
        b.wait_text('Push  Q  key', 300)
        b.type('qxxq')
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump['state']['end'], 'quit')
        record = record_of(dump['file'], 5, 2)
        self.assertEqual(record[:20], b'abc'.ljust(20))
        self.assertGreater(totals_of(record)[0], 0, 'no strike counted')
        self.assertEqual(b.stored_file(), dump['file'])
        self.assertEqual(replay_natively(dump['record']), dump['file'])
        # a new run on a reload finds the stored file as it was
        b.open([('keys', 'x5x{wait}q'), ('count-us', '0')])
        self.assertEqual(decode_dump(b.wait_end())['file'], dump['file'])

    def test_a_japanese_name_through_the_hidden_input(self):
        b = self.browser
        b.open([('clock', CLOCK), ('count-us', '0')])
        b.wait_text('Push any key.')
        b.type('x5x03')
        entry = b.wait_entry(True)
        self.assertEqual(b.driver.switch_to.active_element, entry)
        # a character with no Shift-JIS code is refused with a beep, as on the desktop
        b.driver.execute_script('window.beeps = 0; const p = noknokPage.beep;'
                                'noknokPage.beep = () => { ++window.beeps; p(); };')
        entry.send_keys('山田한')
        entry.send_keys('ｶﾅ' + Keys.ENTER)
        b.wait_entry(False)
        b.type('q')
        b.wait_text('Select your level')
        b.type('qq')
        dump = decode_dump(b.wait_end())
        name = record_of(dump['file'], 5, 3)[:20]
        self.assertEqual(name, '山田ｶﾅ'.encode('cp932').ljust(20))
        self.assertEqual(b.driver.execute_script('return window.beeps'), 1)


    def test_ctrl_c_is_the_break(self):
        b = self.browser
        b.open([('clock', CLOCK), ('count-us', '0'), ('file', '')])
        b.wait_text('Push any key.')
        ActionChains(b.driver).key_down(Keys.CONTROL).send_keys('c').key_up(Keys.CONTROL).perform()
        b.wait_text('*Break*')
        b.type('x')
        self.assertEqual(b.wait_end()['state']['end'], 'break')

    def test_the_composition_is_shown_at_the_cursor_and_not_entered(self):
        b = self.browser
        b.open([('clock', CLOCK), ('count-us', '0'), ('file', '')])
        b.wait_text('Push any key.')
        b.type('x5x03')
        entry = b.wait_entry(True)
        cell = 'return Array.from(document.getElementById("screen").getContext("2d")' \
               '.getImageData(0, 0, 640 * 3, 400 * 3).data.filter((v, i) => i % 4 == 0)).join()'
        before = b.driver.execute_script(cell)
        text_before = b.text()
        compose = ('const e = document.getElementById("entry");'
                   'e.value = arguments[0];'
                   'e.dispatchEvent(new CompositionEvent(arguments[1], {data: arguments[0]}));')
        b.driver.execute_script(compose, 'やま', 'compositionupdate')
        WebDriverWait(b.driver, 30, 0.05).until(lambda d: d.execute_script(cell) != before)
        self.assertEqual(b.text(), text_before, 'the composition reached the text layer')
        b.driver.execute_script(compose, '山', 'compositionend')
        b.wait_text('山')
        entry.send_keys(Keys.ENTER)
        b.wait_entry(False)
        b.type('qqq')
        dump = decode_dump(b.wait_end())
        self.assertEqual(record_of(dump['file'], 5, 3)[:20], '山'.encode('cp932').ljust(20))


class HiddenTabTest(PageTest):
    def test_a_hidden_tab_holds_the_ticks(self):
        b = self.browser
        b.open([('keys', 'x1x1x{wait 100000}'), ('count-us', '200'), ('mute', None),
                ('file', ''), ('clock', CLOCK)])
        ticks = 'return performance.getEntriesByName("noknok-tick").length'
        WebDriverWait(b.driver, 60, 0.05).until(lambda d: d.execute_script(ticks) > 5)
        visibility = ('Object.defineProperty(document, "hidden", {configurable: true,'
                      ' get: () => arguments[0]});'
                      'document.dispatchEvent(new Event("visibilitychange"));')
        b.driver.execute_script(visibility, True)
        held = b.driver.execute_script(ticks)
        time.sleep(0.5)
        # at most the tick that was under way when the tab was hidden
        self.assertLessEqual(b.driver.execute_script(ticks), held + 1)
        b.driver.execute_script(visibility, False)
        WebDriverWait(b.driver, 60, 0.05).until(lambda d: d.execute_script(ticks) > held + 3)


# --- (d), (f) storage that refuses a write ---------------------------------------------

class StorageFailureTest(unittest.TestCase):
    """The browser's storage refuses a write: its quota made tiny through DevTools."""

    def setUp(self):
        # the file stored in one browser session; the quota is cut in the next, before the
        # page opens the database (IndexedDB keeps the space it found for a while)
        first = Browser(base)
        try:
            first.open([('keys', 'x5x01abc{enter}q'), ('clock', CLOCK), ('count-us', '0')])
            self.old = decode_dump(first.wait_end())['file']
            self.assertEqual(record_of(self.old, 5, 1)[:3], b'abc')
            self.assertEqual(first.stored_file(), self.old)
        finally:
            first.close(keep_profile=True)
        self.browser = Browser(base, first.profile)
        self.browser.open([('keys', 'q'), ('count-us', '0'), ('file', '')])
        self.browser.wait_end()
        self.browser.driver.execute_cdp_cmd('Storage.overrideQuotaForOrigin',
                                            {'origin': self.browser.origin(), 'quotaSize': 1})

    def tearDown(self):
        self.browser.close()

    def test_a_refused_registration_ends_with_its_message_and_keeps_the_file(self):
        self.browser.open([('keys', 'x5x02def{enter}q'), ('clock', CLOCK), ('count-us', '0')])
        dump = decode_dump(self.browser.wait_end())
        self.assertEqual(dump['state']['end'], 'failure')
        self.assertEqual(dump['state']['exit_status'], 1)
        self.assertIn('(ERR=61)', dump['state']['message'])
        self.assertIn('(ERR=61)', dump['text'].decode('cp932'))
        self.assertEqual(dump['file'], self.old)
        self.assertEqual(self.browser.stored_file(), self.old)

    def test_a_failure_after_the_run_has_slept_ends_it_with_its_message(self):
        # real pauses: the run sleeps in the browser all through the game, and the results'
        # write-back fails after it
        self.browser.open([('keys', 'x5x1x' + game_keys('7', 40) + '{wait 800}q'),
                           ('clock', CLOCK), ('count-us', '20')])
        dump = decode_dump(self.browser.wait_end())
        self.assertEqual(dump['state']['end'], 'failure')
        self.assertIn('(ERR=61)', dump['state']['message'])
        self.assertEqual(dump['file'], self.old)
        self.assertEqual(self.browser.stored_file(), self.old)


# --- (e) the beep -------------------------------------------------------------------------

COUNT_TONES = '''
window.tonesStarted = 0;
const start = AudioScheduledSourceNode.prototype.start;
AudioScheduledSourceNode.prototype.start = function (...args) {
  if (this instanceof OscillatorNode) ++window.tonesStarted;
  return start.apply(this, args);
};
'''


class BeepTest(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.browser.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument',
                                           {'source': COUNT_TONES})

    def test_one_tone_a_hit_and_none_muted(self):
        keys = 'x5x02ab{enter}2x' + game_keys('75', 100) + '{wait 800}q'
        native = native_run(keys)
        hits = totals_of(record_of(native['file'], 5, 2))[1]
        self.assertGreater(hits, 2)
        for mute, expected in [(None, hits), ('0', hits), ('', 0), ('1', 0)]:
            with self.subTest(mute=mute):
                extra = [] if mute is None else [('mute', None if mute == '' else mute)]
                web = self.scripted(keys, extra=extra)
                self.assertEqual(web['file'], native['file'])
                started = self.browser.driver.execute_script('return window.tonesStarted')
                self.assertEqual(started, expected)


# --- the picture on the page ------------------------------------------------------------

class PictureTest(PageTest):
    def layout_at(self, width, height, ratio, params, touch=False,
                  run=(('keys', '{wait 5}'), ('count-us', '0'), ('file', ''))):
        d = self.browser.driver
        d.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                          {'width': width, 'height': height, 'deviceScaleFactor': ratio,
                           'mobile': touch or width < height})
        d.execute_cdp_cmd('Emulation.setTouchEmulationEnabled',
                          {'enabled': touch, 'maxTouchPoints': 5})
        self.browser.open(list(run) + params)
        self.browser.wait_end()
        return d.execute_script('''
            const s = document.getElementById('screen'), g = document.getElementById('stage');
            const r = s.getBoundingClientRect(), b = g.getBoundingClientRect();
            return {w: r.width, h: r.height, stageW: b.width, stageH: b.height,
                    sharp: s.classList.contains('sharp'), backing: [s.width, s.height]};''')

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
            (1366, 768, 1, [('scale', '1')], True, 1),
            (1366, 768, 1, [('aspect', None)], False, None),
        ]
        for width, height, ratio, params, sharp, factor in cases:
            with self.subTest(size=(width, height, ratio), params=params):
                box = self.layout_at(width, height, ratio, params)
                self.assertEqual(box['sharp'], sharp)
                aspect = 480 / 640 if params and params[0][0] == 'aspect' else 400 / 640
                self.assertAlmostEqual(box['h'] / box['w'], aspect, delta=0.01)
                if factor:
                    self.assertAlmostEqual(box['w'] * ratio, 640 * factor, delta=0.5)
                    self.assertEqual(box['backing'], [640, 400])
                else:
                    # the largest fit: one side meets the stage's
                    self.assertTrue(abs(box['w'] - box['stageW']) < 1 or
                                    abs(box['h'] - box['stageH']) < 1, box)
                    self.assertGreaterEqual(box['backing'][0] / 640, box['w'] * ratio / 640 - 1e-6)
                self.assertLessEqual(box['w'], box['stageW'] + 0.5)
                self.assertLessEqual(box['h'], box['stageH'] + 0.5)

    def test_the_controls_lie_beside_or_below_the_picture(self):
        # (width, height, device pixel ratio, a touch screen, where the controls go)
        cases = [
            (1366, 768, 1, False, 'beside'),
            (1920, 1080, 1, False, 'beside'),
            (1280, 860, 2, False, 'below'),
            (1024, 768, 1, False, 'below'),
            (390, 844, 3, True, 'below'),
            (844, 390, 3, True, 'beside'),
            (360, 640, 2, True, 'below'),
            (640, 360, 2, True, 'beside'),
            (768, 1024, 2, True, 'below'),
        ]
        d = self.browser.driver
        for width, height, ratio, touch, where in cases:
            with self.subTest(size=(width, height, ratio), touch=touch):
                self.layout_at(width, height, ratio, [], touch)
                screen = self.browser.rect('#screen')
                side = self.browser.rect('#side')
                # the picture whole on the page, the controls clear of it
                self.assertGreaterEqual(screen['left'], -0.5)
                self.assertGreaterEqual(screen['top'], -0.5)
                self.assertLessEqual(screen['right'], width + 0.5)
                self.assertLessEqual(screen['bottom'], height + 0.5)
                if where == 'beside':
                    self.assertGreaterEqual(side['left'], screen['right'] - 0.5)
                else:
                    self.assertGreaterEqual(side['top'], screen['bottom'] - 0.5)
                self.assertEqual(d.find_element(By.ID, 'keypad').is_displayed(), touch)
                # every control on the page at once, none too small to read or to tap
                controls = d.execute_script('''
                    return Array.from(document.querySelectorAll('#side button, #side a'))
                      .filter((e) => e.offsetParent !== null)
                      .map((e) => { const r = e.getBoundingClientRect();
                                    return {name: e.dataset.key || e.id || e.textContent, left: r.left, top: r.top,
                                            right: r.right, bottom: r.bottom, height: r.height,
                                            font: parseFloat(getComputedStyle(e).fontSize)}; });''')
                names = {c['name'] for c in controls}
                for name in ['help-button', 'fullscreen', 'mute', 'screenshot', 'keypad-button',
                             'export', 'import']:
                    self.assertIn(name, names)
                for c in controls:
                    self.assertGreaterEqual(c['left'], -0.5, c)
                    self.assertGreaterEqual(c['top'], -0.5, c)
                    self.assertLessEqual(c['right'], width + 0.5, c)
                    self.assertLessEqual(c['bottom'], height + 0.5, c)
                    self.assertGreaterEqual(c['font'], 12, c)
                    if c['name'] != 'fonts':
                        self.assertGreaterEqual(c['height'], 28, c)
                if touch:
                    keys = d.execute_script(
                        'return Array.from(document.querySelectorAll("#keypad button"), '
                        '(e) => e.getBoundingClientRect().height)')
                    self.assertEqual(len(keys), 12)
                    self.assertGreaterEqual(min(keys), 40)
                # the help one tap away, in both languages, within the page
                d.find_element(By.ID, 'help-button').click()
                help_box = self.browser.rect('#help')
                text = d.find_element(By.ID, 'help').text
                self.assertIn('How to play', text)
                self.assertIn('遊び方', text)
                self.assertIn('Ctrl+N', text.replace(' ', ''))
                self.assertLessEqual(help_box['right'], width + 0.5)
                self.assertLessEqual(help_box['bottom'], height + 0.5)
                d.find_element(By.ID, 'help-close').click()
                self.assertFalse(d.execute_script('return document.getElementById("help").open'))

    def test_screenshots_at_a_desktop_and_a_phone_size(self):
        folder = os.environ.get('NOKNOK_WEB_SHOTS')
        if not folder:
            self.skipTest('set NOKNOK_WEB_SHOTS to a folder to keep the screenshots')
        os.makedirs(folder, exist_ok=True)
        game = (('keys', 'x5x1x{wait 40}'), ('count-us', '0'), ('clock', CLOCK),
                ('file', base64url(REGISTERED)))
        for width, height, ratio, touch in [(1366, 768, 1, False), (390, 844, 3, True),
                                            (844, 390, 3, True)]:
            self.layout_at(width, height, ratio, [], touch, game)
            self.browser.driver.save_screenshot(
                os.path.join(folder, f'page-{width}x{height}.png'))
            self.browser.driver.find_element(By.ID, 'help-button').click()
            self.browser.driver.save_screenshot(
                os.path.join(folder, f'help-{width}x{height}.png'))


# --- presses on the picture ----------------------------------------------------------------

# the holes' corners by the keys that strike them: the board lies as a numeric keypad does
HOLE_X = (130, 240, 350)
HOLE_Y = (20, 130, 240)
HOLE_SIDE = 101
HOLES = {str((2 - row) * 3 + column + 1): (HOLE_X[column], HOLE_Y[row])
         for row in range(3) for column in range(3)}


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
    found = [re.search(label + r' *= *(\d+)', text or '') for label in ('noknok', 'tataki', 'hit')]
    return tuple(int(m.group(1)) for m in found) if all(found) else None


def same_dump(test, web, native):
    test.assertEqual(web['state'], native['state'])
    for part in ('page0', 'page1', 'text', 'file'):
        test.assertEqual(web[part], native[part], part)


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
        b.open([('clock', CLOCK), ('count-us', '50'), ('mute', None),
                ('file', base64url(REGISTERED))])
        b.wait_text('Push any key.')
        # no screen but the game takes a press as a key: the title, the level choice, the
        # list, the game's start
        self.press_is_nothing('5')
        b.type('x')
        b.wait_text('Select your level')
        self.press_is_nothing('1')
        b.type('5')
        time.sleep(0.3)
        self.press_is_nothing('3')
        b.type('x')
        b.wait_text("Selct player's NO")
        self.press_is_nothing('2')
        b.type('1')
        b.wait_text('noknok = 0')
        self.press_is_nothing('7')
        b.type('x')
        WebDriverWait(b.driver, 30, 0.02).until(lambda d: 'Push any key' not in (b.text() or ''))

        # the game: a press on the hole where a mole shows, now a click and now a tap, now and
        # then one on an empty hole, on the picture between the holes and beside the picture;
        # no press after the 45th mole, so that none is left for the results
        pressed = 0
        turn = 0
        while True:
            seen = b.driver.execute_script(HOLE_LIGHT, HOLES, HOLE_SIDE)
            text = bytes(seen['text'] or []).decode('cp932', 'replace')
            if 'Push  Q  key' in text:
                break
            shown = counters(text)
            if not shown or shown[0] >= 45:
                time.sleep(0.02)
                continue
            turn += 1
            light = seen['light']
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
                r = b.rect('#screen')
                b.click_at(r['left'] - 3 if r['left'] >= 3 else r['right'] + 3, r['top'] + 5)
        self.press_is_nothing('5')
        b.type('qxxq')
        web = decode_dump(b.wait_end())
        self.assertEqual(web['state']['end'], 'quit')
        strikes, hits = totals_of(record_of(web['file'], 5, 1))
        # each press on a hole one strike: a tap is not a click as well
        self.assertEqual(strikes - 12, pressed)
        self.assertGreater(hits - 3, 0, 'no mole was hit')
        self.assertGreater(pressed, 10)
        native = native_run(None, REGISTERED, recording=web['record'])
        self.assertEqual(native['status'], 0)
        same_dump(self, web, native)


class KeypadTest(PageTest):
    def tearDown(self):
        self.browser.as_desktop()

    def key(self, key):
        self.browser.tap(f'#keypad [data-key="{key}"]')

    def test_a_session_with_a_registration_on_a_phone(self):
        b = self.browser
        b.as_phone(390, 844)
        b.open([('clock', CLOCK), ('count-us', '20'), ('mute', None)])
        b.wait_text('Push any key.')
        self.assertTrue(b.driver.find_element(By.ID, 'keypad').is_displayed(),
                        'no keypad on a touch screen')
        self.key('Enter')
        b.wait_text('Select your level')
        self.key('5')
        self.key('Enter')
        b.wait_text("Selct player's NO")
        self.key('0')
        self.key('2')
        entry = b.wait_entry(True)
        # the focus gone, a tap on the picture brings the phone's keyboard back
        b.driver.execute_script('arguments[0].blur()', entry)
        b.tap('#screen')
        self.assertEqual(b.driver.switch_to.active_element, entry)
        entry.send_keys('ab')
        # the keypad's keys type into the name line too, and leave its keyboard up
        self.key('7')
        b.wait_text('ab7')
        self.assertEqual(b.driver.switch_to.active_element, entry)
        self.key('Enter')
        b.wait_entry(False)
        self.key('2')
        b.wait_text('noknok = 0')
        self.key('Enter')
        WebDriverWait(b.driver, 30, 0.02).until(lambda d: 'Push any key' not in (b.text() or ''))
        for key in '789456123':
            self.key(key)
            time.sleep(0.03)
        b.wait_text('Push  Q  key', 300)
        self.key('q')
        self.key('Enter')
        self.key('Enter')
        self.key('q')
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump['state']['end'], 'quit')
        record = record_of(dump['file'], 5, 2)
        self.assertEqual(record[:20], b'ab7'.ljust(20))
        self.assertEqual(totals_of(record)[0], 9, 'the keypad\'s nine strikes')
        self.assertEqual(b.stored_file(), dump['file'])
        native = native_run(None, recording=dump['record'])
        same_dump(self, dump, native)

    def test_the_button_shows_and_hides_the_keypad(self):
        b = self.browser
        b.open([('keys', '{wait 5}'), ('count-us', '0'), ('file', '')])
        b.wait_end()
        keypad = b.driver.find_element(By.ID, 'keypad')
        button = b.driver.find_element(By.ID, 'keypad-button')
        self.assertFalse(keypad.is_displayed(), 'a keypad with a mouse')
        before = b.rect('#screen')
        button.click()
        self.assertTrue(keypad.is_displayed())
        self.assertEqual(button.get_attribute('aria-pressed'), 'true')
        # the picture makes room for it
        after = b.rect('#screen')
        side = b.rect('#side')
        self.assertLessEqual(after['right'], side['left'] + 0.5)
        self.assertLessEqual(after['width'], before['width'] + 0.5)
        button.click()
        self.assertFalse(keypad.is_displayed())


# --- the player file in and out ------------------------------------------------------------

IMPORT_LIMIT = 1024 * 1024


class FileInOutTest(PageTest):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='noknok-files-')
        self.downloads = os.path.join(self.folder, 'downloads')
        os.makedirs(self.downloads)
        b = self.browser
        b.allow_downloads(self.downloads)
        # a run on a file of its own opens no database: the stored one can go
        b.open([('keys', 'q'), ('count-us', '0'), ('file', '')])
        b.wait_end()
        b.clear_storage()

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def message(self):
        return self.browser.driver.find_element(By.ID, 'message').text

    def exported(self):
        """The bytes that Export saves, or None when it says there are none."""
        b = self.browser
        b.driver.execute_script('document.getElementById("message").textContent = ""')
        b.driver.find_element(By.ID, 'export').click()
        path = os.path.join(self.downloads, 'tapo.dat')

        def done(d):
            names = os.listdir(self.downloads)
            return ('tapo.dat' in names and not any(n.endswith('.crdownload') for n in names)
                    or 'no player file' in self.message())
        WebDriverWait(b.driver, 30, 0.05).until(done)
        if not os.path.exists(path):
            return None
        with open(path, 'rb') as f:
            data = f.read()
        os.remove(path)
        return data

    def choose_import(self, data):
        """Chooses a file of these bytes for Import, as the file dialog would."""
        path = os.path.join(self.folder, 'tapo.dat')
        with open(path, 'wb') as f:
            f.write(data)
        self.browser.driver.find_element(By.ID, 'import-file').send_keys(path)

    def import_and_reload(self, data):
        """Import, confirmed: the page starts again on the new file."""
        d = self.browser.driver
        d.execute_script('window.beforeImport = true')
        self.choose_import(data)
        WebDriverWait(d, 30, 0.05).until(
            lambda d: d.execute_script('return document.getElementById("replace").open'))
        d.find_element(By.ID, 'replace-yes').click()
        WebDriverWait(d, 60, 0.05).until(
            lambda d: d.execute_script('return window.beforeImport') is None)

    def test_export_saves_the_runs_file(self):
        b = self.browser
        # nothing stored yet: nothing to save
        b.open([('clock', CLOCK)])
        b.wait_text('Push any key.')
        self.assertIsNone(self.exported())
        self.assertEqual(os.listdir(self.downloads), [])
        # the stored file after a session: the desktop's file for the same keys and clock
        keys = 'x5x02ab{enter}2x' + game_keys('75', 100) + '{wait 800}q'
        native = native_run(keys)
        b.open([('keys', keys), ('clock', CLOCK), ('count-us', '0')])
        self.assertEqual(decode_dump(b.wait_end())['file'], native['file'])
        self.assertEqual(self.exported(), native['file'])
        # with a file in the address, the run's own, which leaves the stored one alone
        keys = 'x5x1x' + game_keys('789', 90) + '{wait 800}qxxq'
        own = native_run(keys, REGISTERED)['file']
        self.assertNotEqual(own, REGISTERED)
        self.scripted(keys, REGISTERED)
        self.assertEqual(self.exported(), own)
        self.assertEqual(b.stored_file(), native['file'])
        # ... and while that run goes, its file as it stands
        b.open([('clock', CLOCK), ('file', base64url(REGISTERED))])
        b.wait_text('Push any key.')
        self.assertEqual(self.exported(), REGISTERED)

    def test_a_file_goes_from_the_desktop_to_the_page_and_back_unchanged(self):
        b = self.browser
        desktop = native_run('x5x02山田{enter}2x' + game_keys('75', 100) + '{wait 800}qxxq')['file']
        cases = [
            ('a desktop file', desktop),
            ('a few bytes', b'\x01\x02\x03'),
            ('no bytes', b''),
            ('1 MiB exactly', random.Random(13).randbytes(IMPORT_LIMIT)),
        ]
        for name, data in cases:
            with self.subTest(name):
                b.open([('clock', CLOCK)])
                b.wait_text('Push any key.')
                self.import_and_reload(data)
                b.wait_text('Push any key.')
                self.assertEqual(b.stored_file(), data)
                self.assertEqual(self.exported(), data)

    def test_an_imported_file_then_a_session_writes_what_the_desktop_would(self):
        b = self.browser
        desktop = native_run('x5x01abc{enter}1x' + game_keys('7', 60) + '{wait 800}qxxq')['file']
        keys = 'x5x03cd{enter}3x' + game_keys('456', 90) + '{wait 800}qxxq'
        expected = native_run(keys, desktop)['file']
        # the session once on the stored file, then again, as the page starts over, on the
        # imported one
        b.open([('keys', keys), ('clock', CLOCK), ('count-us', '0')])
        b.wait_end()
        self.import_and_reload(desktop)
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump['state']['end'], 'quit')
        self.assertEqual(dump['file'], expected)
        self.assertEqual(b.stored_file(), expected)

    def test_an_import_refused_or_cancelled_keeps_the_file_and_the_run(self):
        b = self.browser
        b.open([('keys', 'x5x01abc{enter}q'), ('clock', CLOCK), ('count-us', '0')])
        kept = decode_dump(b.wait_end())['file']
        for answer in ('over 1 MiB', 'cancel'):
            with self.subTest(answer):
                b.open([('clock', CLOCK)])
                b.wait_text('Push any key.')
                b.driver.execute_script('window.beforeImport = true')
                if answer == 'cancel':
                    self.choose_import(b'\x01\x02\x03')
                    WebDriverWait(b.driver, 30, 0.05).until(lambda d: d.execute_script(
                        'return document.getElementById("replace").open'))
                    b.driver.find_element(By.ID, 'replace-no').click()
                else:
                    self.choose_import(bytes(IMPORT_LIMIT + 1))
                    WebDriverWait(b.driver, 30, 0.05).until(lambda d: 'not taken' in self.message())
                    self.assertIn(str(IMPORT_LIMIT + 1), self.message())
                    self.assertIn('1 MiB', self.message())
                    self.assertFalse(b.driver.execute_script(
                        'return document.getElementById("replace").open'))
                time.sleep(0.3)
                self.assertTrue(b.driver.execute_script('return window.beforeImport'))
                self.assertIsNone(b.end())
                self.assertEqual(b.stored_file(), kept)
                # the run goes on
                b.type('x')
                b.wait_text('Select your level')


# --- one game at a time --------------------------------------------------------------------

# the page's reads of the stored file, counted from the page's start
COUNT_READS = """
window.storeReads = 0;
const get = IDBObjectStore.prototype.get;
IDBObjectStore.prototype.get = function (...args) { ++window.storeReads; return get.apply(this, args); };
"""
HIDE_TAB = ('Object.defineProperty(document, "hidden", {configurable: true, get: () => true});'
            'document.dispatchEvent(new Event("visibilitychange"));')


class OneGameAtATimeTest(PageTest):
    def setUp(self):
        d = self.browser.driver
        self.first = d.current_window_handle
        self.browser.open([('keys', 'q'), ('count-us', '0'), ('file', '')])
        self.browser.wait_end()
        self.browser.clear_storage()

    def tearDown(self):
        d = self.browser.driver
        for handle in d.window_handles:
            if handle != self.first:
                d.switch_to.window(handle)
                d.close()
        d.switch_to.window(self.first)

    def new_tab(self):
        d = self.browser.driver
        d.switch_to.new_window('tab')
        d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': COUNT_READS})
        return d.current_window_handle

    def notice(self):
        notice = self.browser.driver.find_element(By.ID, 'notice')
        return notice.text if notice.is_displayed() else None

    def test_play_here_instead_ends_the_other_tabs_run(self):
        b, d = self.browser, self.browser.driver
        # the first tab registers a player (a whole write) and is in a game, hidden
        b.open([('clock', CLOCK), ('count-us', '20'), ('mute', None)])
        b.wait_text('Push any key.')
        b.type('x5x01ab' + Keys.ENTER)
        b.wait_entry(False)
        b.type('1x')
        b.wait_text('hit')
        d.execute_script(HIDE_TAB)
        written = b.stored_file()
        self.assertEqual(written, native_run('x5x01ab{enter}q')['file'])

        second = self.new_tab()
        # a run with a file of its own takes no lock: it plays beside the other
        self.scripted('x5x1x{wait 30}q', REGISTERED)
        b.open([('clock', CLOCK), ('count-us', '20')])
        WebDriverWait(d, 30, 0.05).until(lambda d: self.notice())
        self.assertIn('another tab', self.notice())
        # the run stands at its title meanwhile, and keys typed there are not its
        b.wait_text('Push any key.')
        b.type('x5')
        self.assertEqual(d.execute_script('return window.storeReads'), 0,
                         'the stored file read without the lock')
        d.find_element(By.ID, 'take-over').click()
        WebDriverWait(d, 30, 0.05).until(lambda d: self.notice() is None)
        self.assertIn('Push any key.', b.text())

        # the first tab's run ended as a closed window, its file the last whole write
        d.switch_to.window(self.first)
        WebDriverWait(d, 30, 0.05).until(lambda d: b.end())
        first = decode_dump(d.execute_script('return window.noknokDump'))
        self.assertEqual(first['state']['end'], 'window')
        self.assertEqual(first['file'], written)
        self.assertIn('another tab', self.notice())
        self.assertFalse(d.find_element(By.ID, 'again').is_displayed())

        # the second plays on that file
        d.switch_to.window(second)
        b.type('x5x')
        b.wait_text('ab')
        b.type('qxq')
        dump = decode_dump(b.wait_end())
        self.assertEqual(dump['state']['end'], 'quit')
        self.assertEqual(dump['file'], written)
        self.assertEqual(re.sub(r'\{[^}]*\}|\s', '', dump['record']), 'x5xqxq')

    def test_a_waiting_tab_starts_when_the_other_run_ends(self):
        b, d = self.browser, self.browser.driver
        b.open([('clock', CLOCK), ('count-us', '20')])
        b.wait_text('Push any key.')
        second = self.new_tab()
        b.open([('clock', CLOCK), ('count-us', '20')])
        WebDriverWait(d, 30, 0.05).until(lambda d: self.notice())
        d.switch_to.window(self.first)
        b.type('x5q')
        self.assertEqual(b.wait_end()['state']['end'], 'quit')
        d.switch_to.window(second)
        b.wait_text('Push any key.')
        self.assertIsNone(self.notice())


# --- offline -----------------------------------------------------------------------------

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


# the page as the installed app sees itself: shown in a window of its own
AS_INSTALLED = r"""
const realMatchMedia = window.matchMedia.bind(window);
window.matchMedia = (query) =>
  /display-mode:\s*standalone/.test(query) ? realMatchMedia('all') : realMatchMedia(query);
"""


class OfflineTest(unittest.TestCase):
    """The site served from a copy of its own, then not at all, then changed."""

    def serve(self, port=0):
        server = http.server.ThreadingHTTPServer(
            ('127.0.0.1', port), functools.partial(QuietSite, directory=self.site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.server = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='noknok-offline-')
        self.site = os.path.join(self.folder, 'site')
        shutil.copytree(SITE, self.site)
        self.server = self.serve()
        self.port = self.server.server_address[1]
        self.browser = Browser(f'http://127.0.0.1:{self.port}/')

    def tearDown(self):
        self.browser.close()
        if self.server:
            self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_after_one_visit_the_installed_app_plays_with_no_server(self):
        b, d = self.browser, self.browser.driver
        # a page opened from a link keeps nothing
        b.open([('clock', CLOCK)])
        b.wait_text('Push any key.')
        self.assertEqual(d.execute_async_script(
            'navigator.serviceWorker.getRegistrations().then((r) => arguments[0](r.length));'), 0)
        self.assertEqual(d.execute_cdp_cmd('Page.getInstallabilityErrors', {}),
                         {'installabilityErrors': []})

        d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': AS_INSTALLED})
        b.open([('clock', CLOCK)])
        b.wait_text('Push any key.')
        kept = d.execute_async_script(KEPT_FILES)
        for name in ['/', '/noknok.wasm', '/noknok.js', '/glyphs.bin', '/page.js', '/style.css',
                     '/manifest.webmanifest', '/icon-192.png', '/icon-512.png']:
            self.assertIn(name, kept)
        self.assertEqual(d.execute_cdp_cmd('Page.getInstallabilityErrors', {}),
                         {'installabilityErrors': []})
        # the manifest's icons are of the sizes it states
        with open(os.path.join(self.site, 'manifest.webmanifest'), encoding='utf-8') as f:
            icons = json.load(f)['icons']
        self.assertEqual(sorted(i['sizes'] for i in icons), ['192x192', '512x512'])
        for icon in icons:
            with open(os.path.join(self.site, icon['src']), 'rb') as f:
                width, height, _ = png_rgb(f.read())
            self.assertEqual(f'{width}x{height}', icon['sizes'])

        self.stop()
        b.open([('clock', CLOCK)])
        b.wait_text('Push any key.')
        keys = 'x5x1x' + game_keys('789', 90) + '{wait 800}qxxq'
        b.open([('keys', keys), ('clock', CLOCK), ('count-us', '0'),
                ('file', base64url(REGISTERED))])
        web = decode_dump(b.wait_end())
        native = native_run(keys, REGISTERED)
        same_dump(self, web, native)
        self.assertTrue(web['screen'] == native['screen'], 'the screen pixels')

        # a new version on the server replaces the kept one at the next load that reaches it
        path = os.path.join(self.site, 'index.html')
        with open(path, encoding='utf-8') as f:
            html = f.read()
        with open(path, 'w', encoding='utf-8') as f:
            f.write(html.replace('<title>noknok</title>', '<title>noknok, again</title>'))
        self.server = self.serve(self.port)
        b.open([('clock', CLOCK)])
        b.wait_text('Push any key.')
        self.assertEqual(d.title, 'noknok, again')
        self.stop()
        b.open([('clock', CLOCK)])
        b.wait_text('Push any key.')
        self.assertEqual(d.title, 'noknok, again')


class PressMappingTest(PageTest):
    def tearDown(self):
        self.browser.as_desktop()

    def test_each_hole_posts_its_key_through_the_pictures_fit(self):
        # (the parameters, a phone's size or None)
        cases = [
            ([('aspect', None)], None),
            ([('scale', '3')], None),
            ([('aspect', None)], (390, 844)),
        ]
        b, d = self.browser, self.browser.driver
        order = '159372846'
        for params, phone in cases:
            with self.subTest(params=params, phone=phone):
                if phone:
                    b.as_phone(*phone)
                else:
                    b.as_desktop()
                b.open([('clock', CLOCK), ('count-us', '200'), ('mute', None), ('file', '')]
                       + params)
                b.wait_text('Push any key.')
                b.type('x5x1x')
                WebDriverWait(d, 30, 0.02).until(
                    lambda d: 'noknok = ' in (b.text() or '') and 'Push any key' not in b.text())
                for key in order:
                    x, y = hole_centre(key)
                    # a picture larger than the page: the hole scrolled into view first
                    d.execute_script(
                        'const s = document.getElementById("screen"), g = s.parentElement;'
                        'const k = s.getBoundingClientRect().width / 640;'
                        'g.scrollTo(arguments[0] * k - g.clientWidth / 2,'
                        '           arguments[1] * k - g.clientHeight / 2);', x, y)
                    (b.tap_at if phone else b.click_at)(*b.picture_point(x, y))
                    time.sleep(0.08)
                b.type('q')
                dump = b.wait_end()
                self.assertEqual(dump['state']['end'], 'quit')
                keys = re.sub(r'\{[^}]*\}|\s', '', dump['record'])
                self.assertEqual(keys, 'x5x1x' + order + 'q')


def main():
    global SITE, NATIVE
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--native', required=True)
    args, rest = parser.parse_known_args()
    SITE = os.path.abspath(args.site)
    NATIVE = os.path.abspath(args.native)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
