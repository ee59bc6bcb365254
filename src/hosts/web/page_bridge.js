// The page's side of page_bridge.h, linked into noknok.js: memory and strings here, the
// page itself in site/ (window.noknokPage, site/bridge.js). Every length comes from the
// program's side.
mergeInto(LibraryManager.library, {
  nk_now: function() {
    return noknokPage.clock();
  },
  nk_sleep_until: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      noknokPage.sleepUntil(ms, wakeUp);
    });
  },
  nk_wait_events: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      noknokPage.waitEvents(ms, wakeUp);
    });
  },
  nk_yield: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      noknokPage.yieldOnce(wakeUp);
    });
  },
  nk_request_frame: function() {
    noknokPage.requestFrame();
  },
  nk_show_frame: function(rgba, pixels) {
    noknokPage.showFrame(HEAPU32.subarray(rgba >> 2, (rgba >> 2) + pixels));
  },
  nk_save_screenshot: function(rgb, pixels) {
    noknokPage.saveScreenshot(HEAPU32.subarray(rgb >> 2, (rgb >> 2) + pixels));
  },
  nk_toggle_fullscreen: function() {
    noknokPage.toggleFullscreen();
  },
  nk_text_entry: function(on, row, column) {
    noknokPage.textEntry(on !== 0, row, column);
  },
  nk_beep: function() {
    noknokPage.beep();
  },
  nk_picture: function(scale, aspect) {
    noknokPage.setPicture(scale, aspect !== 0);
  },
  nk_set_muted: function(muted) {
    noknokPage.setMuted(muted !== 0);
  },
  nk_mark: function(name) {
    performance.mark(UTF8ToString(name));
  },
  $nkGlyphs: null,
  nk_glyphs_size__deps: ['$nkGlyphs'],
  nk_glyphs_size: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      noknokPage.glyphs.then(function(bytes) {
        nkGlyphs = bytes;
        wakeUp(bytes ? bytes.length : -1);
      });
    });
  },
  nk_glyphs_copy__deps: ['$nkGlyphs'],
  nk_glyphs_copy: function(out) {
    HEAPU8.set(nkGlyphs, out);
    nkGlyphs = null;
  },
  $nkLoaded: null,
  nk_store_load__deps: ['$nkLoaded'],
  nk_store_load: function(name) {
    var file = UTF8ToString(name);
    return Asyncify.handleSleep(function(wakeUp) {
      noknokPage.storeLoad(file, function(status, bytes) {
        nkLoaded = bytes;
        wakeUp(status);
      });
    });
  },
  nk_store_copy__deps: ['$nkLoaded'],
  nk_store_copy: function(out) {
    HEAPU8.set(nkLoaded, out);
    nkLoaded = null;
  },
  nk_store_put: function(name, bytes, length) {
    var file = UTF8ToString(name);
    // a copy: the stored value must not follow later changes of the memory
    var value = HEAPU8.slice(bytes, bytes + length);
    return Asyncify.handleSleep(function(wakeUp) {
      noknokPage.storePut(file, value, wakeUp);
    });
  },
  nk_finish_dump: function(
      state, page0, page1, pageLength, text, textLength, screen, record, file, fileLength) {
    noknokPage.finishDump({
      state: UTF8ToString(state),
      page0: HEAPU8.slice(page0, page0 + pageLength),
      page1: HEAPU8.slice(page1, page1 + pageLength),
      text: HEAPU8.slice(text, text + textLength),
      screen: screen ? HEAPU32.slice(screen >> 2, (screen >> 2) + pageLength) : null,
      record: UTF8ToString(record),
      file: fileLength >= 0 ? HEAPU8.slice(file, file + fileLength) : null,
    });
  },
  nk_run_ended: function(status, message) {
    noknokPage.runEnded(status, message ? UTF8ToString(message) : null);
  },
  nk_results_written: function(record, file, fileLength) {
    noknokPage.resultsWritten(
        UTF8ToString(record), fileLength >= 0 ? HEAPU8.slice(file, file + fileLength) : null);
  },
  nk_console: function(text, error) {
    (error ? console.error : console.log)(UTF8ToString(text));
  },
});
