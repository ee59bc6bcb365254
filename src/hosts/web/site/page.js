// The page around noknok.js: its parameters, the picture, the keys, the pointer and the
// name line's input, the keypad, the beep, the player file in IndexedDB (one tab at a time,
// exported and imported) and the dump. noknok.js calls in through window.noknokPage
// (page_bridge.js); the page calls the run through its exports.
'use strict';

(function () {
  const kWidth = 640;
  const kHeight = 400;
  const params = new URLSearchParams(location.search);
  const app = document.getElementById('app');
  const stage = document.getElementById('stage');
  const screen = document.getElementById('screen');
  const entry = document.getElementById('entry');
  const messageLine = document.getElementById('message');
  const notice = document.getElementById('notice');
  const noticeText = document.getElementById('notice-text');
  const page = {};
  window.noknokPage = page;

  // The program is compiled while the page sets itself up: the page's head began it. Should
  // that have failed (a server that does not call it application/wasm, say), it is compiled
  // from its bytes here.
  function compileFromBytes() {
    return fetch('noknok.wasm', { credentials: 'same-origin' })
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error('HTTP ' + r.status))))
      .then((bytes) => WebAssembly.compile(bytes));
  }
  const program = (window.noknokProgram || Promise.reject(new Error('no streaming'))).catch(
    compileFromBytes
  );

  // A run on the stored file touches the file only under the file's lock (one game at a
  // time, below). The browser may take a while to answer, so the lock is asked for before
  // the page sets itself up, and the run does not wait for the answer to begin.
  const usesStore = !params.has('file');
  const kLockName = 'noknok tapo.dat';
  const locks = navigator.locks || null;
  // another tab holds the lock: this run stands still, taking no input, until it is let go
  let waitingForLock = false;
  if (usesStore) acquireLock(lockGranted, lockTaken);

  // --- time: the page's clock stands still while the tab is hidden or waits for the other
  // tab, so no tick advances ---
  let heldTotal = 0;
  let heldSince = document.hidden ? performance.now() : null;
  const onGoing = [];
  const held = () => document.hidden || waitingForLock;
  function holdOrGo() {
    const t = performance.now();
    if (held()) {
      if (heldSince === null) heldSince = t;
      return;
    }
    if (heldSince !== null) heldTotal += t - heldSince;
    heldSince = null;
    onGoing.splice(0).forEach((f) => f());
    page.requestFrame();
  }
  document.addEventListener('visibilitychange', holdOrGo);
  page.clock = () => (heldSince === null ? performance.now() : heldSince) - heldTotal;
  // A run told to end goes on while held, so that it can end.
  let closing = false;
  function whenGoing(f) {
    if (held() && !closing) onGoing.push(f);
    else f();
  }

  // a task of its own at once: unlike setTimeout(0) it is never held back by the browser
  const channel = new MessageChannel();
  const tasks = [];
  channel.port1.onmessage = () => tasks.shift()();
  function soon(f) {
    tasks.push(f);
    channel.port2.postMessage(0);
  }

  page.yieldOnce = (wake) => soon(() => whenGoing(wake));

  // The browser holds timers set from timers, five deep, to 4 ms at least, and a timer
  // may come a millisecond late: a pause's timer is set for its end less that millisecond,
  // from a task of its own when it is short, and the rest goes task by task. Waits for
  // events take the timer alone, one task a wait.
  const kNestedTimerMs = 4;
  const kLastStretchMs = 1.5;
  function timer(f, ms, exact) {
    if (!exact) setTimeout(f, ms);
    else if (ms <= kLastStretchMs) soon(f);
    else if (ms < kNestedTimerMs + kLastStretchMs) soon(() => setTimeout(f, ms - kLastStretchMs));
    else setTimeout(f, ms - kLastStretchMs);
  }

  // Calls wake once the clock reaches t (exact: to the tenth of a millisecond rather than
  // the millisecond); gives a function that cancels the wait.
  function sleepUntil(t, wake, exact) {
    let cancelled = false;
    const step = () =>
      whenGoing(() => {
        if (cancelled) return;
        const left = t - page.clock();
        if (left <= 0 || closing) wake();
        else timer(step, left, exact);
      });
    step();
    return () => {
      cancelled = true;
    };
  }
  page.sleepUntil = (t, wake) => {
    sleepUntil(t, wake, true);
  };

  let eventWaiter = null;
  page.waitEvents = (ms, wake) => {
    let done = false;
    let cancel = null;
    const finish = () => {
      if (done) return;
      done = true;
      eventWaiter = null;
      if (cancel) cancel();
      whenGoing(wake);
    };
    eventWaiter = () => soon(finish);
    cancel = sleepUntil(page.clock() + ms, finish, false);
  };
  // a key or text was handed to the run: a wait for events ends
  function eventsCame() {
    if (eventWaiter) eventWaiter();
  }

  // --- calls into the run ---
  let started = false; // the run has begun, or never will
  let running = false; // the run has begun and not ended
  const takesInput = () => running && !waitingForLock;
  function withStrings(strings, f) {
    const pointers = strings.map((s) => {
      const n = Module.lengthBytesUTF8(s) + 1;
      const p = Module._malloc(n);
      Module.stringToUTF8(s, p, n);
      return p;
    });
    try {
      return f(...pointers);
    } finally {
      pointers.forEach((p) => Module._free(p));
    }
  }
  // Bytes the run lends with their length written through a pointer: a copy, or null.
  function lentBytes(call) {
    const length = Module._malloc(4);
    try {
      const at = call(length);
      return at ? Module.HEAPU8.slice(at, at + Module.HEAP32[length >> 2]) : null;
    } finally {
      Module._free(length);
    }
  }
  const run = {
    key: (key, code, mods, repeat) =>
      withStrings([key, code], (k, c) => Module._noknok_key(k, c, mods, repeat ? 1 : 0)),
    text: (text) => withStrings([text], (t) => Module._noknok_text(t)),
    composition: (text) => withStrings([text], (t) => Module._noknok_composition(t)),
    // the player file of a run that keeps its own, or null
    file: () => lentBytes((length) => Module._noknok_file(length)),
  };

  // The text layer as it stands (the bytes of text.bin), or null once the run has ended:
  // for tests that type into the page and follow its screens.
  page.textLayer = () =>
    running ? lentBytes((length) => Module._noknok_text_layer(length)) : null;

  // --- the picture ---
  const source = document.createElement('canvas');
  source.width = kWidth;
  source.height = kHeight;
  const sourceContext = source.getContext('2d');
  const image = sourceContext.createImageData(kWidth, kHeight);
  const pixels = new Uint32Array(image.data.buffer);
  const screenContext = screen.getContext('2d', { alpha: false });
  const aspect = ['', '1'].includes(params.get('aspect'));
  const forcedScale = /^[1-8]$/.test(params.get('scale') || '') ? Number(params.get('scale')) : 0;
  let firstFrame = true;

  // 0x00RRGGBB into the canvas's R, G, B, A bytes
  function toImage(rgb, out) {
    for (let i = 0; i < rgb.length; ++i) {
      const v = rgb[i];
      out[i] = 0xff000000 | ((v & 0xff) << 16) | (v & 0xff00) | ((v >>> 16) & 0xff);
    }
  }

  function drawScreen() {
    screenContext.imageSmoothingEnabled = false;
    screenContext.drawImage(source, 0, 0, screen.width, screen.height);
  }

  page.showFrame = (rgba) => {
    pixels.set(rgba);
    sourceContext.putImageData(image, 0, 0);
    drawScreen();
    if (firstFrame) {
      firstFrame = false;
      performance.mark('noknok-first-frame');
      keepForOffline();
    }
  };

  let frameRequested = false;
  page.requestFrame = () => {
    if (frameRequested || !running) return;
    frameRequested = true;
    requestAnimationFrame(() => {
      frameRequested = false;
      if (running) Module._noknok_draw();
    });
  };

  // As large as the stage allows, letterboxed: a whole factor of device pixels where one
  // fills at least 90 % of the largest fit, shown sharp; else up by the next whole factor
  // and smoothly down to the fit.
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const pictureHeight = aspect ? 480 : kHeight;
    const box = stage.getBoundingClientRect();
    const fit = Math.min((box.width * dpr) / kWidth, (box.height * dpr) / pictureHeight);
    const whole = Math.floor(fit);
    let factor;
    let sharp;
    if (forcedScale) {
      factor = forcedScale;
      sharp = !aspect;
    } else if (!aspect && whole >= 1 && whole >= 0.9 * fit) {
      factor = whole;
      sharp = true;
    } else {
      factor = fit;
      sharp = false;
    }
    const up = sharp ? 1 : Math.max(1, Math.ceil(factor * (pictureHeight / kHeight)));
    if (screen.width !== kWidth * up || screen.height !== kHeight * up) {
      screen.width = kWidth * up;
      screen.height = kHeight * up;
    }
    screen.classList.toggle('sharp', sharp);
    screen.style.width = (kWidth * factor) / dpr + 'px';
    screen.style.height = (pictureHeight * factor) / dpr + 'px';
    stage.classList.toggle(
      'overflowing',
      (kWidth * factor) / dpr > box.width + 0.5 || (pictureHeight * factor) / dpr > box.height + 0.5
    );
    // before the run's first frame the canvas is blank as it stands
    if (!firstFrame) drawScreen();
    placeEntry();
  }
  // the stage follows the window, the keypad shown or hidden, full screen
  if (window.ResizeObserver) new ResizeObserver(() => layout()).observe(stage);
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  // a change of zoom or of monitor changes the device pixel ratio without a resize
  (function watchRatio() {
    matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener(
      'change',
      () => {
        layout();
        watchRatio();
      },
      { once: true }
    );
  })();

  function pngOf(rgb) {
    const canvas = document.createElement('canvas');
    canvas.width = kWidth;
    canvas.height = kHeight;
    const context = canvas.getContext('2d');
    const picture = context.createImageData(kWidth, kHeight);
    toImage(rgb, new Uint32Array(picture.data.buffer));
    context.putImageData(picture, 0, 0);
    return canvas.toDataURL('image/png');
  }

  function stamp() {
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  }
  function download(url, name) {
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }
  const screenshotName = () => `noknok-${stamp()}.png`;
  page.saveScreenshot = (rgb) => download(pngOf(rgb), screenshotName());
  document.getElementById('screenshot').addEventListener('click', () => {
    if (!(running && Module._noknok_screenshot())) {
      download(source.toDataURL('image/png'), screenshotName());
    }
  });

  page.toggleFullscreen = () => {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (app.requestFullscreen) {
      app.requestFullscreen().catch(() => {});
    }
  };
  document.getElementById('fullscreen').addEventListener('click', () => page.toggleFullscreen());

  // --- keys and the name line ---
  let textEntry = false;
  let entryRow = 1;
  let entryColumn = 1;
  function placeEntry() {
    if (!textEntry) return;
    const s = stage.getBoundingClientRect();
    const r = screen.getBoundingClientRect();
    const w = r.width / 80;
    const h = r.height / 25;
    entry.style.left = r.left - s.left + stage.scrollLeft + (entryColumn - 1) * w + 'px';
    entry.style.top = r.top - s.top + stage.scrollTop + (entryRow - 1) * h + 'px';
    entry.style.width = Math.max(2 * w, 8) + 'px';
    entry.style.height = h + 'px';
  }
  page.textEntry = (on, row, column) => {
    textEntry = on;
    entryRow = row;
    entryColumn = column;
    if (on) {
      entry.style.display = 'block';
      placeEntry();
      entry.focus({ preventScroll: true });
    } else {
      entry.value = '';
      entry.blur();
      entry.style.display = 'none';
    }
  };
  function takeEntry() {
    const text = entry.value;
    entry.value = '';
    if (text && takesInput()) {
      run.text(text);
      eventsCame();
    }
  }
  entry.addEventListener('compositionupdate', (e) => {
    if (takesInput()) run.composition(e.data || '');
  });
  entry.addEventListener('compositionend', () => {
    if (running) run.composition('');
    takeEntry();
  });
  entry.addEventListener('input', (e) => {
    if (!e.isComposing) takeEntry();
  });
  // a tap on the screen brings the phone's keyboard back while the name line waits: on the
  // click, which follows the press that took the focus away and may show a keyboard
  stage.addEventListener('pointerdown', () => resumeAudio());
  stage.addEventListener('click', () => {
    if (textEntry) entry.focus({ preventScroll: true });
  });

  window.addEventListener('keydown', (e) => {
    // a dialog of the page's takes its own keys
    if (document.querySelector('dialog[open]')) return;
    resumeAudio();
    // the name line's characters come through the input, wherever the focus went since
    if (textEntry && document.activeElement !== entry) entry.focus({ preventScroll: true });
    // the input method's own keys
    if (e.isComposing || e.keyCode === 229 || !takesInput()) return;
    const altGr = e.getModifierState && e.getModifierState('AltGraph');
    const mods =
      (e.shiftKey ? 1 : 0) |
      (e.ctrlKey && !altGr ? 2 : 0) |
      (e.altKey && !altGr ? 4 : 0) |
      (altGr ? 8 : 0) |
      (e.metaKey ? 16 : 0) |
      (e.getModifierState && e.getModifierState('CapsLock') ? 32 : 0);
    const result = run.key(e.key || '', e.code || '', mods, e.repeat);
    if (result === 1 || result === 2 || result === 3) e.preventDefault();
    if (result === 1 || result === 4) eventsCame();
  });

  // --- the pointer: a press on a place the run made a target posts its key, once a press
  // (the click that follows it is nothing to the run) ---
  screen.addEventListener('pointerdown', (e) => {
    if (!takesInput() || (e.pointerType === 'mouse' && e.button !== 0)) return;
    const r = screen.getBoundingClientRect();
    // the canvas's box is the whole picture, stretched to 4:3 or not
    const x = Math.floor(((e.clientX - r.left) * kWidth) / r.width);
    const y = Math.floor(((e.clientY - r.top) * kHeight) / r.height);
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    if (Module._noknok_press(x, y)) {
      e.preventDefault();
      eventsCame();
    }
  });

  // --- the keypad: the game's keys for a touch screen ---
  const keypad = document.getElementById('keypad');
  const keypadButton = document.getElementById('keypad-button');
  const coarse = matchMedia('(pointer: coarse)');
  let keypadChosen = null; // the player's choice by the button, over the pointer's kind
  function showKeypad() {
    const on = keypadChosen === null ? coarse.matches : keypadChosen;
    keypad.hidden = !on;
    keypadButton.setAttribute('aria-pressed', on ? 'true' : 'false');
    app.classList.toggle('with-keypad', on);
  }
  coarse.addEventListener('change', showKeypad);
  keypadButton.addEventListener('click', () => {
    keypadChosen = keypad.hidden;
    showKeypad();
  });
  showKeypad();
  function pressKey(key, code) {
    resumeAudio();
    if (!takesInput()) return;
    // in the name line a character comes as typed text, as from the phone's keyboard
    if (textEntry && key.length === 1) run.text(key);
    else run.key(key, code, 0, false);
    eventsCame();
  }
  // a keypad button that took the focus anyway gives it back to the name line
  keypad.addEventListener('focusin', () => {
    if (textEntry) entry.focus({ preventScroll: true });
  });
  for (const button of keypad.querySelectorAll('button')) {
    // on the press, as a key goes down; taking no focus, so that the name line keeps the
    // phone's keyboard up
    button.addEventListener('pointerdown', (e) => {
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      e.preventDefault();
      pressKey(button.dataset.key, button.dataset.code);
    });
    // pressed from the keyboard (Space or Enter on the focused button)
    button.addEventListener('click', (e) => {
      if (e.detail === 0) pressKey(button.dataset.key, button.dataset.code);
    });
  }

  // --- the beep: 2 kHz, a square wave, a tenth of a second ---
  let audio = null;
  let muted = false;
  let sounding = null;
  const muteButton = document.getElementById('mute');
  function audioContext() {
    if (!audio) {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (Context) audio = new Context();
    }
    return audio;
  }
  // browsers let sound start only after the player has done something
  function resumeAudio() {
    if (muted) return;
    const context = audioContext();
    if (context && context.state === 'suspended') context.resume().catch(() => {});
  }
  page.beep = () => {
    if (muted) return;
    const context = audioContext();
    if (!context) return;
    // a beep still sounding is cut off, so that beeps never back up
    if (sounding) {
      try {
        sounding.stop();
      } catch (e) {}
    }
    const tone = context.createOscillator();
    tone.type = 'square';
    tone.frequency.value = 2000;
    const gain = context.createGain();
    gain.gain.value = 0.15;
    tone.connect(gain).connect(context.destination);
    const t = context.currentTime;
    tone.start(t);
    tone.stop(t + 0.1);
    sounding = tone;
  };
  page.setMuted = (on) => {
    muted = on;
    muteButton.textContent = on ? 'Sound off' : 'Sound on';
    muteButton.setAttribute('aria-pressed', on ? 'true' : 'false');
  };
  muteButton.addEventListener('click', () => {
    page.setMuted(!muted);
    resumeAudio();
  });

  // --- the player file: one value of IndexedDB, written in one transaction ---
  let database = null;
  function openDatabase() {
    if (!database) {
      database = new Promise((resolve, reject) => {
        if (!window.indexedDB) throw new Error('no IndexedDB');
        const request = indexedDB.open('noknok', 1);
        request.onupgradeneeded = () => request.result.createObjectStore('files');
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new Error('blocked'));
      });
      database.catch(() => {
        database = null;
      });
    }
    return database;
  }
  function loadStored(name, done) {
    openDatabase()
      .then((db) => {
        const request = db.transaction('files', 'readonly').objectStore('files').get(name);
        request.onsuccess = () => {
          const v = request.result;
          if (v === undefined) done(-1, null);
          else {
            const bytes = v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer || v);
            done(bytes.length, bytes);
          }
        };
        request.onerror = () => done(-2, null);
      })
      .catch(() => done(-2, null));
  }
  function putStored(name, bytes, done) {
    const failed = (error) => done(error && error.name === 'QuotaExceededError' ? 1 : 2);
    openDatabase()
      .then((db) => {
        let transaction;
        try {
          transaction = db.transaction('files', 'readwrite', { durability: 'strict' });
          transaction.objectStore('files').put(bytes, name);
        } catch (e) {
          failed(e);
          return;
        }
        transaction.oncomplete = () => done(0);
        transaction.onabort = () => failed(transaction.error);
      })
      .catch(failed);
  }
  // The run's reads and writes, once its lock is held: a run told to end goes on without
  // it, so that it can end (it reads at most, and writes nothing more).
  const lockWaiters = [];
  function whenLockHeld(f) {
    if (!usesStore || releaseLock || closing) f();
    else lockWaiters.push(f);
  }
  page.storeLoad = (name, done) => whenLockHeld(() => loadStored(name, done));
  page.storePut = (name, bytes, done) => whenLockHeld(() => putStored(name, bytes, done));
  if (!params.has('file') && navigator.storage && navigator.storage.persist) {
    navigator.storage.persist().catch(() => {});
  }

  // --- the end of the run ---
  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  let dumped = false;
  let fileAtEnd = null; // the run's player file as it ended
  page.finishDump = (d) => {
    const state = JSON.parse(d.state);
    fileAtEnd = d.file;
    window.noknokDump = {
      state,
      page0: base64(d.page0),
      page1: base64(d.page1),
      text: base64(d.text),
      screen: d.screen ? pngOf(d.screen).replace(/^data:image\/png;base64,/, '') : null,
      record: d.record,
      file: d.file ? base64(d.file) : null,
    };
    dumped = true;
    performance.mark('noknok-end');
    document.documentElement.setAttribute('data-end', state.end);
  };
  const again = document.getElementById('again');
  page.runEnded = (status, message) => {
    running = false;
    keepForOffline();
    window.noknokExitStatus = status;
    if (message !== null) {
      say(message);
      if (!dumped) {
        window.noknokDump = {
          state: { end: 'bad-parameters', message, exit_status: status },
          page0: null,
          page1: null,
          text: null,
          screen: null,
          record: null,
          file: null,
        };
        document.documentElement.setAttribute('data-end', 'bad-parameters');
      }
    }
    entry.style.display = 'none';
    if (afterRun) {
      const next = afterRun;
      afterRun = null;
      next();
      return;
    }
    if (releaseLock) releaseLock();
    again.hidden = false;
    again.focus({ preventScroll: true });
  };
  again.addEventListener('click', () => location.reload());

  function say(text) {
    messageLine.textContent = text;
  }

  // Ends the run as a closed window would, between the player file's whole writes, then
  // calls next in place of the page's own end. A run not begun yet never begins.
  let afterRun = null;
  function endRun(next) {
    if (!started || !running) {
      started = true;
      next();
      return;
    }
    afterRun = next;
    closing = true;
    Module._noknok_close();
    onGoing.splice(0).forEach((f) => f());
    lockWaiters.splice(0).forEach((f) => f());
    eventsCame();
  }

  // --- one game at a time: a run on the stored file holds the lock for its whole length,
  // and reads the file only once it holds it. Another tab asks the holder through the
  // channel to end its run, which then lets the lock go ---
  const tabs = window.BroadcastChannel ? new BroadcastChannel('noknok') : null;
  let releaseLock = null; // the run's lock, while it holds it
  // Calls granted(release) once the lock is held: as soon as it is free, else, after
  // taken(), when the tab that holds it lets it go. Without Web Locks, once the page's
  // script has run. Never before acquireLock returns.
  function acquireLock(granted, taken) {
    if (!locks) {
      Promise.resolve().then(() => granted(() => {}));
      return;
    }
    const hold = () =>
      new Promise((resolve) => {
        let held = true;
        granted(() => {
          if (held) resolve();
          held = false;
        });
      });
    locks
      .request(kLockName, { ifAvailable: true }, (lock) => {
        if (lock) return hold();
        taken();
        locks.request(kLockName, hold).catch(() => {});
        return undefined;
      })
      .catch(() => granted(() => {}));
  }
  const takeOver = document.getElementById('take-over');
  function showNotice(text) {
    noticeText.textContent = text;
    notice.hidden = false;
    takeOver.disabled = false;
  }
  function askToTakeOver() {
    if (tabs) tabs.postMessage({ type: 'take-over' });
  }
  takeOver.addEventListener('click', () => {
    takeOver.disabled = true;
    noticeText.textContent = 'Ending the game in the other tab… / 他のタブのゲームを終えています…';
    askToTakeOver();
    // waiting already, this tab starts when the other lets the lock go; else its run is
    // over and a fresh one waits for the lock
    if (!waitingForLock) location.reload();
  });
  if (tabs) {
    tabs.onmessage = (e) => {
      if (!e.data || e.data.type !== 'take-over' || !releaseLock) return;
      // another tab plays now: this run ends as a closed window would, then the lock goes
      endRun(() => {
        if (releaseLock) releaseLock();
        releaseLock = null;
        again.hidden = true;
        showNotice('noknok is now played in another tab. / 他のタブで遊んでいます。');
      });
    };
  }

  // --- the player file in and out ---
  const kImportLimit = 1024 * 1024;
  function readStored() {
    return new Promise((resolve, reject) =>
      loadStored('tapo.dat', (status, bytes) => {
        if (status === -2) reject(new Error('storage'));
        else resolve(status < 0 ? new Uint8Array(0) : bytes);
      })
    );
  }
  function storedExists() {
    return new Promise((resolve) => loadStored('tapo.dat', (status) => resolve(status >= 0)));
  }
  function writeStored(bytes) {
    return new Promise((resolve, reject) =>
      putStored('tapo.dat', bytes, (status) =>
        status === 0 ? resolve() : reject(new Error(status === 1 ? 'quota' : 'storage'))
      )
    );
  }
  async function exportFile() {
    let bytes = null;
    try {
      if (usesStore) {
        if (await storedExists()) bytes = await readStored();
      } else {
        bytes = running ? run.file() : fileAtEnd;
      }
    } catch (e) {
      say("The browser's storage cannot be read. / ブラウザの保存領域が読めません。");
      return;
    }
    if (!bytes) {
      say('There is no player file yet: it is written when a player is registered. / ' +
          'プレイヤーファイルはまだありません（登録すると作られます）。');
      return;
    }
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    download(url, 'tapo.dat');
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    say(`tapo.dat saved (${bytes.length} bytes). / tapo.dat を保存しました（${bytes.length} バイト）。`);
  }
  document.getElementById('export').addEventListener('click', exportFile);

  const importFile = document.getElementById('import-file');
  const replaceDialog = document.getElementById('replace');
  let importing = null; // the bytes waiting for the player's answer
  document.getElementById('import').addEventListener('click', () => importFile.click());
  importFile.addEventListener('change', async () => {
    const file = importFile.files[0];
    importFile.value = '';
    if (!file) return;
    if (file.size > kImportLimit) {
      say(`${file.name} was not taken: it is ${file.size} bytes, and a player file is at most ` +
          `1 MiB (${kImportLimit} bytes). / ${file.name} は大きすぎるため読み込みませんでした` +
          `（${file.size} バイト、上限 1 MiB）。`);
      return;
    }
    try {
      importing = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      say(`${file.name} could not be read. / ${file.name} を読めませんでした。`);
      return;
    }
    document.getElementById('replace-text').textContent =
      `The player file kept in this browser is replaced by ${file.name} (${importing.length} ` +
      'bytes), and a new game starts. The game being played, here or in another tab, ends ' +
      `first. / このブラウザのプレイヤーファイルを ${file.name}（${importing.length} バイト）に` +
      '置き換えて、新しく始めます。遊んでいるゲームは終わります。';
    if (replaceDialog.showModal) replaceDialog.showModal();
    else if (window.confirm(document.getElementById('replace-text').textContent)) replaceWith();
  });
  replaceDialog.addEventListener('close', () => {
    if (replaceDialog.returnValue === 'yes') replaceWith();
    else importing = null;
  });
  // The imported bytes become the stored file under the lock, with no run on them meanwhile,
  // and a fresh run starts on them, as "Play again" does.
  function replaceWith() {
    const bytes = importing;
    importing = null;
    if (!bytes) return;
    say('Replacing the player file… / プレイヤーファイルを置き換えています…');
    let release = () => {};
    const write = () =>
      writeStored(bytes).then(
        () => {
          // the fresh run is on the stored file, not on one given by the address
          const url = new URL(location.href);
          url.searchParams.delete('file');
          location.replace(url.href);
        },
        (e) => {
          release();
          say(e.message === 'quota'
            ? 'The browser has no room for the player file: it was left as it was. / ' +
              '保存領域が足りないため、プレイヤーファイルはそのままです。'
            : "The browser's storage refused the player file: it was left as it was. / " +
              'プレイヤーファイルを保存できず、そのままです。');
        }
      );
    if (releaseLock) {
      // this run's lock, kept for the write
      release = releaseLock;
      releaseLock = null;
      endRun(write);
    } else {
      // this run keeps no lock (a file of its own, or the lock is another tab's)
      endRun(() =>
        acquireLock((r) => {
          release = r;
          write();
        }, askToTakeOver)
      );
    }
  }

  // --- help ---
  const help = document.getElementById('help');
  document.getElementById('help-button').addEventListener('click', () => {
    if (help.showModal) help.showModal();
  });

  // --- offline: the installed app keeps the site's files with a service worker, so that it
  // starts with no network. A page opened from a link keeps nothing: it is online, and it
  // neither downloads the site a second time nor sends its loads through a worker. ---
  const installed =
    matchMedia('(display-mode: standalone), (display-mode: minimal-ui)').matches ||
    navigator.standalone === true;
  let kept = false;
  // once the first picture is up: the worker's download comes after the run's own
  function keepForOffline() {
    if (kept || !installed || !('serviceWorker' in navigator) || !window.isSecureContext) return;
    kept = true;
    navigator.serviceWorker.register('sw.js').catch((e) => console.warn('no service worker:', e));
  }

  // --- start: the glyphs come beside the program's own download (begun in the page's head);
  // the run begins once the program is ready ---
  page.glyphs = window.noknokGlyphs || Promise.resolve(null);
  const args = [];
  for (const [name, value] of params) args.push(name, value);
  let ready = null;
  const runtimeReady = new Promise((resolve) => {
    ready = resolve;
  });
  function startRun() {
    runtimeReady.then(() => {
      if (started) return;
      started = true;
      running = true;
      Module.callMain(args);
    });
  }
  window.Module = {
    noInitialRun: true,
    instantiateWasm: (imports, receive) => {
      program
        .then((module) => WebAssembly.instantiate(module, imports))
        .then((instance) => receive(instance))
        .catch((e) => say('noknok could not start: ' + e.message));
      return {};
    },
    onRuntimeInitialized: () => {
      performance.mark('noknok-start');
      ready();
    },
    print: (s) => console.log(s),
    printErr: (s) => console.warn(s),
    onAbort: (what) => {
      say('noknok stopped: ' + what);
      running = false;
    },
  };
  layout();
  // the stored file's lock, asked for at the top
  function lockGranted(release) {
    // the run is over already (an import ended it, or it quit before the answer came)
    if (started && !running) {
      release();
      return;
    }
    releaseLock = release;
    if (waitingForLock) {
      waitingForLock = false;
      notice.hidden = true;
      holdOrGo();
    }
    lockWaiters.splice(0).forEach((f) => f());
  }
  function lockTaken() {
    waitingForLock = true;
    holdOrGo();
    showNotice('noknok is being played in another tab of this browser: two games at ' +
               'once would lose one. / このブラウザの他のタブで遊んでいます。');
  }
  startRun();
})();
