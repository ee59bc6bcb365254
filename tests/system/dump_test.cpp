/*
 * Checks what a dump leaves in its folder: two pages of one byte a pixel, the text layer as lines,
 * a PNG of the composed screen and a JSON state. A fixture paints known marks on a graphics and a
 * text screen; its tests hand these to writeDumpFiles with an end reason and read the files back,
 * picking the JSON apart by string search. Some dump twice into one folder to see what a later run
 * keeps, replaces or removes. The last test goes through writeDump with a whole Machine on a
 * headless host.
 */
#include "system/dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hosts/headless/headless_host.h"
#include "machine/compose.h"
#include "machine/graphics_screen.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/text_screen.h"
#include "support/read_png.h"
#include "system/pcf_font.h"

namespace sys {
namespace {

using namespace machine;

// ctest runs every test in a process of its own, side by side: each gets its own folder
std::string scratch() {
    // Built on the first call and then kept, so later calls in the process give the same folder.
    static const std::string dir = [] {
        std::string d = testing::TempDir() + "/noknok-dump-" + std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The text of a field's value in the flat JSON object: up to the comma or line end that
// closes it (the arrays of numbers hold no line end; "colors" is read separately).
std::string field(const std::string& json, const std::string& name) {
    // The quotes, colon and space are part of the search, so it depends on the exact spacing the
    // writer uses.
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    // No JSON value looks like this, so a missing field fails the comparison and shows up in its
    // message.
    if (at == std::string::npos) return "<missing>";
    const auto start = at + key.size();
    auto end = json.find('\n', start);
    // The last field has no comma after it; the others lose theirs here.
    if (json[end - 1] == ',') --end;
    return json.substr(start, end - start);
}

// Gives the quoted strings between the brackets of "colors", one for each text row. The first
// closing bracket ends the list, which works because the rows hold only colour digits.
std::vector<std::string> colorRows(const std::string& json) {
    std::vector<std::string> rows;
    auto at = json.find("\"colors\": [");
    if (at == std::string::npos) return rows;
    const auto end = json.find(']', at);
    for (at = json.find('"', json.find('[', at)); at < end; at = json.find('"', at + 1)) {
        const auto close = json.find('"', at + 1);
        rows.push_back(json.substr(at + 1, close - at - 1));
        // Moves to the closing quote, so that the next search starts behind it and finds the next
        // row's opening quote.
        at = close;
    }
    return rows;
}

// Puts different marks on each page and in two text rows, so that swapped pages, shifted rows or
// mixed-up colours show in the files. The tests' expected values come from the constructor: it
// leaves page 1 for drawing, page 0 shown, and the cursor behind "Hi" at row 1, column 3.
class DumpTest : public testing::Test {
protected:
    DumpTest() : dir(scratch() + "/dump_test/a/b") {
        // Removes the parents too, so the dump has to create several levels of folders.
        std::filesystem::remove_all(scratch() + "/dump_test");
        graphics.setScreen(0, 0);
        graphics.setPaletteEntry(13, 0x002);
        graphics.setPaletteEntry(0, 0x001);
        graphics.fillBox(0, 0, 639, 399, 3);
        graphics.fillBox(0, 0, 0, 0, 9);
        graphics.setScreen(1, 0);
        graphics.fillBox(639, 399, 639, 399, 12);
        text.setTextColor(4);
        text.locate(2, 79);
        text.printText("\x88\x9F", End::stay);  // 亜 in the last two columns
        text.setTextColor(2);
        text.locate(1, 1);
        text.printText("Hi", End::stay);
    }
    std::string file(const char* name) const { return readAll(std::filesystem::path(dir) / name); }

    std::string dir;
    GraphicsScreen graphics;
    TextScreen text;
};

TEST_F(DumpTest, WritesEveryFileIntoANewFolder) {
    const auto font = sys::loadPcfFont();
    ASSERT_EQ(writeDumpFiles(dir, graphics, text, font.get(), EndReason::quit, std::nullopt, 0),
              std::nullopt);

    const std::string page0 = file("page0.bin");
    const std::string page1 = file("page1.bin");
    ASSERT_EQ(page0.size(), 256000u);
    ASSERT_EQ(page1.size(), 256000u);
    EXPECT_EQ(page0[0], 9);
    EXPECT_EQ(page0[1], 3);
    // The bottom right pixel: 399 * 640 + 639 = 255999.
    EXPECT_EQ(page1[255999], 12);
    EXPECT_EQ(page1[0], 0);

    const std::string textBin = file("text.bin");
    // Each of the 25 rows is 80 columns and a line end, 81 bytes.
    ASSERT_EQ(textBin.size(), 25u * 81);
    EXPECT_EQ(textBin.substr(0, 3), "Hi ");
    EXPECT_EQ(textBin[80], '\n');
    // Row 2 starts at byte 81 and column 79 is 78 further on; the two-byte character fills the row
    // up to its line end.
    EXPECT_EQ(textBin.substr(81 + 78, 3), "\x88\x9F\n");
    EXPECT_EQ(textBin[25 * 81 - 1], '\n');

    int width = 0;
    int height = 0;
    const auto rgb = testing_support::readPng((std::filesystem::path(dir) / "screen.png").c_str(),
                                              width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    ASSERT_EQ(rgb.size(), 256000u);
    // The picture must match a frame composed here from the same screens and the same font.
    std::vector<std::uint32_t> expected(256000);
    composeFrame(graphics, text, *font, expected.data());
    EXPECT_TRUE(rgb == expected);
    // The corner pixel has colour 9, whose palette entry is 10 (0x00A); each four-bit level is
    // doubled, so A becomes AA.
    EXPECT_EQ(rgb[0], 0x0000AAu);

    // A file still under its temporary name would mean that a rename was left out.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

TEST_F(DumpTest, StateHoldsTheScreensAndTheEnd) {
    // Changes the current colour after the printing: text_color must follow it, while the cells
    // already printed keep theirs.
    text.setTextColor(6);
    ASSERT_EQ(writeDumpFiles(dir, graphics, text, nullptr, EndReason::breakKey, std::nullopt, 0),
              std::nullopt);
    // Without a font no picture can be composed, so none is written.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "screen.png"));
    const std::string json = file("state.json");
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(field(json, "end"), "\"break\"");
    EXPECT_EQ(field(json, "message"), "null");
    EXPECT_EQ(field(json, "exit_status"), "0");
    // Entries 0 and 13 are the two the fixture changed, to 1 and 2.
    EXPECT_EQ(field(json, "palette"),
              "[1, 15, 240, 255, 3840, 3855, 4080, 4095, 1911, 10, 160, 170, 2560, 2, 2720, "
              "2730]");
    EXPECT_EQ(field(json, "draw_page"), "1");
    EXPECT_EQ(field(json, "shown_page"), "0");
    EXPECT_EQ(field(json, "cursor"), "[1, 3]");
    EXPECT_EQ(field(json, "text_color"), "6");
    const auto rows = colorRows(json);
    ASSERT_EQ(rows.size(), 25u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 80u);
    // "Hi" in colour 2, then an untouched cell in colour 7.
    EXPECT_EQ(rows[0].substr(0, 3), "227");
    // Columns 78 to 80: one untouched cell, then both halves of the wide character in colour 4.
    EXPECT_EQ(rows[1].substr(77), "744");
    EXPECT_EQ(rows[24], std::string(80, '7'));
}

// Covers the name of each end reason used here and the escaping of messages: quotes, backslashes,
// control characters, and bytes that are not valid UTF-8, which become U+FFFD. Text that is valid
// UTF-8 passes through unchanged.
TEST_F(DumpTest, EndNamesAndMessagesAreJson) {
    struct Case {
        EndReason end;
        std::optional<std::string> message;
        int status;
        std::string endText, messageText;
    } cases[] = {
        {EndReason::quit, std::nullopt, 0, "\"quit\"", "null"},
        {EndReason::window, std::nullopt, 0, "\"window\"", "null"},
        {EndReason::script, std::nullopt, 0, "\"script\"", "null"},
        {EndReason::failure, "メモリが足りません(ERR=7)", 1, "\"failure\"",
         "\"メモリが足りません(ERR=7)\""},
        {EndReason::failure, "a \"b\" \\ c\n\x01", 1, "\"failure\"",
         "\"a \\\"b\\\" \\\\ c\\u000a\\u0001\""},
        {EndReason::failure, "bad \xFF\xE3\x81 byte", 1, "\"failure\"",
         "\"bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD byte\""},  // one a byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endText + " " + c.messageText);
        ASSERT_EQ(writeDumpFiles(dir, graphics, text, nullptr, c.end, c.message, c.status),
                  std::nullopt);
        const std::string json = file("state.json");
        EXPECT_EQ(field(json, "end"), c.endText);
        // The line end in a message has to arrive escaped, since field stops at the first real
        // one.
        EXPECT_EQ(field(json, "message"), c.messageText);
        EXPECT_EQ(field(json, "exit_status"), std::to_string(c.status));
    }
}

TEST_F(DumpTest, AFolderThatCannotBeMadeIsReported) {
    const std::string blocker = scratch() + "/dump_test_blocker";
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // dump tries to make a folder beneath it.
    std::ofstream(blocker) << "a file, not a folder";
    const auto problem = writeDumpFiles(blocker + "/dump", graphics, text, nullptr, EndReason::quit,
                                        std::nullopt, 0);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(blocker), std::string::npos) << *problem;
    std::filesystem::remove(blocker);
}

// The state comes last and only over a whole dump: a file that cannot be written leaves no
// state.json, not even one of an earlier run, and the earlier files of the names not written.
TEST_F(DumpTest, AFileThatCannotBeWrittenLeavesNoState) {
    const auto font = sys::loadPcfFont();
    ASSERT_EQ(writeDumpFiles(dir, graphics, text, font.get(), EndReason::quit, std::nullopt, 0),
              std::nullopt);
    const std::string earlierPng = file("screen.png");
    // a folder where text.bin goes: its rename fails
    std::filesystem::remove(std::filesystem::path(dir) / "text.bin");
    std::filesystem::create_directory(std::filesystem::path(dir) / "text.bin");
    // Drawing still goes to page 1, whose first pixel was 0 in the earlier dump, so a 5 there can
    // only come from the second.
    graphics.fillBox(0, 0, 9, 9, 5);
    const auto problem =
        writeDumpFiles(dir, graphics, text, font.get(), EndReason::quit, std::nullopt, 0);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("text.bin"), std::string::npos) << *problem;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "state.json"));
    EXPECT_EQ(file("screen.png"), earlierPng);
    EXPECT_EQ(file("page1.bin")[0], 5);  // the drawing page, written before the failure
}

// A dump without its picture never keeps the picture of an earlier run.
TEST_F(DumpTest, APictureLeftOutRemovesTheEarlierOne) {
    const auto font = sys::loadPcfFont();
    ASSERT_EQ(writeDumpFiles(dir, graphics, text, font.get(), EndReason::quit, std::nullopt, 0),
              std::nullopt);
    // Makes sure there was a picture to remove; otherwise its absence below would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "screen.png"));
    ASSERT_EQ(writeDumpFiles(dir, graphics, text, nullptr, EndReason::failure, "m", 1),
              std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "screen.png"));
    EXPECT_EQ(field(file("state.json"), "end"), "\"failure\"");
}

// No font is passed here, yet the picture must be there: writeDump gets what it needs from the
// machine.
TEST(MachineDumpTest, DumpsTheMachinesScreensWithItsPicture) {
    const std::string dir = scratch() + "/machine_dump";
    std::filesystem::remove_all(dir);
    auto host = hosts::makeHeadlessHost();
    Machine machine(*host, std::chrono::nanoseconds(0));
    machine.setScreen(0, 0);
    machine.locate(3, 4);
    machine.printText("q", End::stay);
    ASSERT_EQ(writeDump(dir, machine, EndReason::script, std::nullopt, 0), std::nullopt);
    for (const char* name : {"screen.png", "page0.bin", "page1.bin", "text.bin", "state.json"}) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / name)) << name;
    }
    // Row 3, column 4 counted from 1 is byte 2 * 81 + 3.
    EXPECT_EQ(readAll(std::filesystem::path(dir) / "text.bin")[2 * 81 + 3], 'q');
    EXPECT_EQ(field(readAll(std::filesystem::path(dir) / "state.json"), "end"), "\"script\"");
}

}  // namespace
}  // namespace sys
