/*
 * Saves the machine's two graphics pages, its text screen, a picture of them and a JSON state into
 * one folder, in an order that lets state.json vouch for the rest. Control goes from writeDump,
 * which finds the font and settles the exit status, to writeDumpFiles, which makes the folder, and
 * on to writeEveryFile, which does the writing. Problems come back as optional texts, empty on
 * success. std::bad_alloc is caught only to remove state.json and is then thrown on.
 */
#include "system/dump.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "machine/compose.h"
#include "machine/dump_content.h"
#include "machine/font.h"
#include "machine/graphics_screen.h"
#include "machine/machine.h"
#include "machine/text_screen.h"
#include "system/atomic_file.h"
#include "system/pcf_font.h"
#include "system/png.h"

namespace sys {

using namespace machine;

namespace {

std::optional<std::string> writeEveryFile(const std::filesystem::path& folder,
                                          const GraphicsScreen& graphics, const TextScreen& text,
                                          const Font* font, EndReason end,
                                          const std::optional<std::string>& messageUtf8,
                                          int exitStatus) {
    // The first problem sticks and turns the later writes into no-ops. If page1.bin fails,
    // page0.bin is already this run's while text.bin may still be an earlier run's.
    std::optional<std::string> problem;
    // each file is whole or absent: written under a temporary name and renamed
    const auto write = [&](const std::filesystem::path& file, std::string_view bytes) {
        if (problem) return;
        if (auto error = writeFileAtomically(file.string(), bytes)) problem = "dump file " + *error;
    };
    write(folder / "page0.bin", pageBytes(graphics.page(0)));
    write(folder / "page1.bin", pageBytes(graphics.page(1)));
    write(folder / "text.bin", textBytes(text));
    const std::filesystem::path png = folder / "screen.png";
    if (font != nullptr) {
        if (!problem) {
            // One 32-bit value a pixel; composeFrame gets only the bare pointer, so the size must
            // match the screen.
            std::vector<std::uint32_t> rgb(kScreenWidth * kScreenHeight);
            composeFrame(graphics, text, *font, rgb.data());
            std::optional<std::string> bytes = encodePng(rgb.data(), kScreenWidth, kScreenHeight);
            if (!bytes)
                problem = "dump file " + png.string() + " could not be encoded";
            else
                write(png, *bytes);
        }
    } else {
        // a picture of an earlier run must not stand beside this run's state
        std::error_code ignored;
        std::filesystem::remove(png, ignored);
    }
    // the state last, only over a dump that is whole: it tells how the process ended
    if (!problem)
        write(folder / "state.json", stateJson(graphics, text, end, messageUtf8, exitStatus));
    return problem;
}

}  // namespace

std::optional<std::string> writeDumpFiles(const std::string& dir, const GraphicsScreen& graphics,
                                          const TextScreen& text, const Font* font, EndReason end,
                                          const std::optional<std::string>& messageUtf8,
                                          int exitStatus) {
    const std::filesystem::path folder = dir;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories returns false for a folder that already exists, so the error code and a
    // look at the folder decide instead.
    if (error || !std::filesystem::is_directory(folder)) {
        return "dump folder " + dir + " could not be created" +
               (error ? ": " + error.message() : std::string());
    }
    // An earlier run's state.json would vouch for files that are now partly replaced. A failed
    // removal is ignored so that the first problem is the one told.
    const auto dropState = [&] {
        std::error_code ignored;
        std::filesystem::remove(folder / "state.json", ignored);
    };
    std::optional<std::string> problem;
    try {
        problem = writeEveryFile(folder, graphics, text, font, end, messageUtf8, exitStatus);
    } catch (const std::bad_alloc&) {
        dropState();
        throw;
    }
    if (problem) dropState();
    return problem;
}

std::optional<std::string> writeDump(const std::string& dir, const Machine& machine, EndReason end,
                                     const std::optional<std::string>& messageUtf8,
                                     int exitStatus) {
    // Stays null when sharedFont throws, which makes writeEveryFile remove screen.png. exitStatus
    // is this function's own copy: 0 becomes 1, 3 stays 3, and the caller's value is unchanged.
    const Font* font = nullptr;
    std::optional<std::string> fontProblem;
    try {
        font = &sharedFont();
    } catch (const Failure& failure) {
        fontProblem = std::string("dump file screen.png not written: ") + failure.what();
        // the dump without its picture is not what the run was asked for
        if (exitStatus == 0) exitStatus = 1;
    } catch (const std::bad_alloc&) {
        // writeDumpFiles has not run yet, so its own removal of state.json cannot help here.
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(dir) / "state.json", ignored);
        throw;
    }
    auto problem =
        writeDumpFiles(dir, machine.graphics, machine.text, font, end, messageUtf8, exitStatus);
    // A font problem alone is still returned as an error, although state.json was written.
    if (problem && fontProblem) return *fontProblem + "; " + *problem;
    return problem ? problem : fontProblem;
}

}  // namespace sys
