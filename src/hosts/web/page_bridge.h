#pragma once
#include <cstdint>

// The page's side of the web host (page_bridge.js): what the C++ side asks of the browser.
// Those marked "waits" hand control back to the browser until they return (Asyncify).
extern "C" {
// The page's clock in milliseconds: steady, and standing still while the tab is hidden.
double nk_now();
// Waits until the clock reaches `ms` (at once when it has), or longer while hidden.
void nk_sleep_until(double ms);  // waits
// Waits up to `ms` for a key or text from the page, or longer while hidden.
void nk_wait_events(double ms);  // waits
// Lets the browser run its events and draw, and returns as soon as it has.
void nk_yield();  // waits
// Asks for noknok_draw at the next animation frame.
void nk_request_frame();
// Shows the picture's pixels (page_protocol.h) in the canvas's own order: the bytes R, G, B,
// 255 of each.
void nk_show_frame(const std::uint32_t* rgba, int pixels);
// Saves the picture's pixels as a PNG file the browser downloads.
void nk_save_screenshot(const std::uint32_t* rgb, int pixels);
void nk_toggle_fullscreen();
// The line editor's text entry: the hidden input at the cell (row, column) takes the text.
void nk_text_entry(int on, int row, int column);
void nk_beep();
void nk_set_muted(int muted);
// The picture as the command line asks for it: a whole factor (0: the fit) and the 4:3 shape.
void nk_picture(int scale, int aspect);
void nk_mark(const char* name);
// The glyph file the page fetched: its length (-1 when it could not be had), and its bytes.
int nk_glyphs_size();
void nk_glyphs_copy(std::uint8_t* out);
// The stored file of that name: its length, or page::storeLoad's none, unusable or damaged;
// then its bytes.
int nk_store_load(const char* name);  // waits
void nk_store_copy(std::uint8_t* out);
// Stores the whole file as one value in one transaction and waits for it to complete:
// page::storePut's done, overQuota or failed.
int nk_store_put(const char* name, const std::uint8_t* bytes, int length);  // waits
// window.noknokDump and the page's end: the dump's parts (the pages and the screen of
// pageLength pixels, the file's length -1 for none, the screen null when there are no
// glyphs).
void nk_finish_dump(const char* stateJson, const std::uint8_t* page0, const std::uint8_t* page1,
                    int pageLength, const std::uint8_t* text, int textLength,
                    const std::uint32_t* screen, const char* record, const std::uint8_t* file,
                    int fileLength);
// The end of the run: its exit status, and the message to show when it never started.
void nk_run_ended(int status, const char* message);
void nk_console(const char* text, int error);
// A results screen's write-back: the recording so far and the player file as the run first
// read it (length -1 for none), for the page to send to a board.
void nk_results_written(const char* record, const std::uint8_t* file, int fileLength);
}
