#include "system/dump.h"

#include <filesystem>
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

std::optional<std::string> writeDumpFiles(const std::string& dir, const GraphicsScreen& graphics,
                                          const TextScreen& text, const Font* font, EndReason end,
                                          const std::optional<std::string>& messageUtf8,
                                          int exitStatus) {
    const std::filesystem::path folder = dir;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        return "dump folder " + dir + " could not be created" +
               (error ? ": " + error.message() : std::string());
    }

    std::optional<std::string> problem;
    const auto note = [&](const std::string& what) {
        if (!problem) problem = what;
    };
    // each file is whole or absent: written under a temporary name and renamed
    const auto write = [&](const char* name, std::string_view bytes) {
        if (writeFileAtomically((folder / name).string(), bytes))
            note("dump file " + (folder / name).string() + " could not be written");
    };

    write("page0.bin", pageBytes(graphics.page(0)));
    write("page1.bin", pageBytes(graphics.page(1)));
    write("text.bin", textBytes(text));
    write("state.json", stateJson(graphics, text, end, messageUtf8, exitStatus));
    if (font != nullptr) {
        std::vector<std::uint32_t> rgb(kScreenWidth * kScreenHeight);
        composeFrame(graphics, text, *font, rgb.data());
        const std::string png = (folder / "screen.png").string();
        if (writePng(png, rgb.data(), kScreenWidth, kScreenHeight)) {
            note("dump file " + png + " could not be written");
        }
    }
    return problem;
}

std::optional<std::string> writeDump(const std::string& dir, const Machine& machine, EndReason end,
                                     const std::optional<std::string>& messageUtf8,
                                     int exitStatus) {
    const Font* font = nullptr;
    std::optional<std::string> fontProblem;
    try {
        font = &sharedFont();
    } catch (const Failure& failure) {
        fontProblem = std::string("screen.png not written: ") + failure.what();
    }
    auto problem =
        writeDumpFiles(dir, machine.graphics, machine.text, font, end, messageUtf8, exitStatus);
    if (problem && fontProblem) return *fontProblem + "; " + *problem;
    return problem ? problem : fontProblem;
}

}  // namespace sys
