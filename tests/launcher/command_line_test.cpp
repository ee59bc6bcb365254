#include "launcher/command_line.h"

#include <gtest/gtest.h>

namespace {

using launcher::parseCommandLine;

// A board is an http or https address the API's paths can be joined to; anything else, and
// anything that would put a password beside the player file, is a bad command line.
TEST(CommandLine, TheBoardIsAnHttpOrHttpsAddress) {
    for (const char* url :
         {"http://127.0.0.1:8099", "http://127.0.0.1:8099/", "HTTPS://Board.Example",
          "https://board.example/games/noknok/", "http://[::1]:8099/"}) {
        const auto cl = parseCommandLine({"--board", url});
        EXPECT_FALSE(cl.error) << url << ": " << *cl.error;
        EXPECT_EQ(cl.options.boardUrl, url);
    }
    for (const char* url :
         {"ftp://board.example/", "file:///etc/passwd", "board.example", "gopher://board.example",
          "javascript:alert(1)", "http://", "https:///x", "http://:8099/",
          "http://user:secret@board.example/", "http://board.example/?x=1",
          "http://board.example/#top", "http://board example/", "http://board.example/\n", ""}) {
        const auto cl = parseCommandLine({"--board", url});
        ASSERT_TRUE(cl.error) << url;
        EXPECT_EQ(cl.error->rfind("bad value for --board: ", 0), 0u) << *cl.error;
    }
    EXPECT_TRUE(parseCommandLine({"--board"}).error);
    EXPECT_FALSE(parseCommandLine({}).options.boardUrl);
}

}  // namespace
