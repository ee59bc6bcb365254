// noknok in a page: the web host over the browser's storage, its parameters as the command
// line and the dump handed to the page.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/flow.h"
#include "hosts/web/glyph_file.h"
#include "hosts/web/page_bridge.h"
#include "hosts/web/page_parameters.h"
#include "hosts/web/page_protocol.h"
#include "hosts/web/web_host.h"
#include "hosts/web/web_store.h"
#include "launcher/launcher.h"
#include "machine/compose.h"
#include "machine/dump_content.h"
#include "machine/key_script.h"
#include "machine/machine.h"
#include "records/player_file.h"
#include "records/results_write_back.h"

namespace {

// What the run leaves for the dump: the store it wrote and the recording.
struct RunLeft {
    hosts::WebStore* store = nullptr;
    std::string recording;
    bool dumped = false;
};

std::unique_ptr<machine::Font> loadGlyphs() {
    const int size = nk_glyphs_size();
    if (size < 0) return nullptr;
    // the page's bytes copied in with no zeroing first: the page's start waits on this
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(size)]);
    nk_glyphs_copy(bytes.get());
    return hosts::loadGlyphFile(std::string_view(reinterpret_cast<const char*>(bytes.get()),
                                                 static_cast<std::size_t>(size)));
}

float clockSeconds() {
    return static_cast<float>(EM_ASM_DOUBLE({
               const d = new Date();
               return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 +
                      Math.floor(d.getMilliseconds() / 10);
           })) /
           100.0f;
}

void writeDump(const machine::Machine& m, machine::EndReason end,
               const std::optional<std::string>& message, int status, const machine::Font* font,
               RunLeft& left) {
    // the run's end, before the dump's work (the benchmarks time the run alone to here)
    nk_mark("noknok-dump");
    const std::string state = machine::stateJson(m.graphics, m.text, end, message, status);
    const std::string text = machine::textBytes(m.text);
    std::vector<std::uint32_t> screen;
    if (font) {
        screen.resize(machine::kScreenWidth * machine::kScreenHeight);
        machine::composeFrame(m.graphics, m.text, *font, screen.data());
    }
    std::optional<std::string> file = left.store ? left.store->bytes() : std::nullopt;
    auto bytesOf = [](std::string_view s) {
        return reinterpret_cast<const std::uint8_t*>(s.data());
    };
    static_assert(std::tuple_size_v<machine::Page> == hosts::page::kPicturePixels);
    nk_finish_dump(state.c_str(), bytesOf(machine::pageBytes(m.graphics.page(0))),
                   bytesOf(machine::pageBytes(m.graphics.page(1))), hosts::page::kPicturePixels,
                   bytesOf(text), static_cast<int>(text.size()), font ? screen.data() : nullptr,
                   left.recording.c_str(), file ? bytesOf(*file) : nullptr,
                   file ? static_cast<int>(file->size()) : -1);
    left.dumped = true;
}

// Standard error goes to the page's console, and is kept for the message of a bad command
// line, which the page shows.
class ConsoleBuffer final : public std::stringbuf {
public:
    // at the end of what is kept, so that a line's rest follows its start
    ConsoleBuffer() : std::stringbuf(std::ios_base::out | std::ios_base::ate) {}
    std::string firstLine() const { return first_; }

protected:
    // std::cerr flushes after every output: only whole lines go on, the rest waits
    int sync() override {
        std::string s = str();
        std::size_t start = 0;
        for (std::size_t end = s.find('\n'); end != std::string::npos; end = s.find('\n', start)) {
            const std::string line = s.substr(start, end - start);
            if (first_.empty()) first_ = line;
            nk_console(line.c_str(), 1);
            start = end + 1;
        }
        str(s.substr(start));
        return 0;
    }

private:
    std::string first_;
};

// At each results screen's write-back the page is handed the recording so far and the file
// the run first read, which replay the run up to this game.
void tellResultsWritten(const machine::Machine& m, const hosts::WebStore& store,
                        std::int64_t offset, std::span<const std::uint8_t> data) {
    if (!records::resultsWriteBack(m.text, offset, data)) return;
    const auto* recorder = dynamic_cast<const machine::KeyRecorder*>(m.recorder());
    if (!recorder) return;
    const std::string recording = recorder->text();
    const std::optional<std::string>& file = store.firstRead();
    nk_results_written(recording.c_str(),
                       file ? reinterpret_cast<const std::uint8_t*>(file->data()) : nullptr,
                       file ? static_cast<int>(file->size()) : -1);
}

// The run's store while the run goes, for the page to read its file.
hosts::WebStore* liveStore = nullptr;
const machine::Machine* runningMachine = nullptr;
std::string fileCopy;

}  // namespace

// The player file of a run that keeps its own in memory, as it stands: its bytes and their
// length, or null while there is none (no run, no file yet, or the browser's stored file,
// which the page reads itself).
extern "C" EMSCRIPTEN_KEEPALIVE const char* noknok_file(int* length) {
    if (!liveStore || liveStore->stored()) return nullptr;
    std::optional<std::string> bytes = liveStore->bytes();
    if (!bytes) return nullptr;
    fileCopy = std::move(*bytes);
    *length = static_cast<int>(fileCopy.size());
    return fileCopy.data();
}

// The page passes its address's query as it stands ("?keys=..."): decoded here, a NUL in a
// value is a byte of it like any other.
int main(int argc, char** argv) {
    hosts::PageRun run = hosts::pageRun(hosts::queryParameters(argc > 1 ? argv[1] : ""));
    if (run.error) {
        nk_console(run.error->c_str(), 1);
        nk_run_ended(hosts::page::exitStatus::badParameters, run.error->c_str());
        return hosts::page::exitStatus::badParameters;
    }

    const std::unique_ptr<machine::Font> font = loadGlyphs();
    RunLeft left;
    launcher::Services services;
    services.makeHost = [&](const launcher::Options& options) {
        return hosts::makeWebHost(options, font.get());
    };
    services.makeRecordStore = [&]() -> std::unique_ptr<machine::RecordStore> {
        // a link's key script plays on a copy: it never changes the stored players
        auto store = run.fileGiven ? std::make_unique<hosts::WebStore>(run.file)
                     : run.keys    ? hosts::WebStore::copyOfStored()
                                   : std::make_unique<hosts::WebStore>();
        left.store = store.get();
        liveStore = store.get();
        store->setObserver(
            [&, s = store.get()](std::int64_t offset, std::span<const std::uint8_t> data) {
                if (runningMachine) tellResultsWritten(*runningMachine, *s, offset, data);
            });
        return store;
    };
    // the page has no files: its script comes as the keys parameter
    services.readScript = [&](const std::string& name, std::size_t) {
        if (name == hosts::kKeysScript && run.keys) return launcher::ScriptText{run.keys, ""};
        return launcher::ScriptText{std::nullopt, "the page reads no files"};
    };
    services.writeRecording = [&](const std::string&, const std::string& text) {
        left.recording = text;
        return std::optional<std::string>();
    };
    services.writeDump = [&](const std::string&, const machine::Machine& m, machine::EndReason end,
                             const std::optional<std::string>& message, int status) {
        writeDump(m, end, message, status, font.get(), left);
        return std::optional<std::string>();
    };
    services.installSignalHandlers = [] {};
    services.clockSeconds = clockSeconds;

    std::vector<std::string> args{"noknok", "--record", "page", "--dump", "page"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argvOut;
    for (std::string& a : args) argvOut.push_back(a.data());
    argvOut.push_back(nullptr);

    ConsoleBuffer console;
    std::streambuf* old = std::cerr.rdbuf(&console);
    const int status = launcher::launch(static_cast<int>(args.size()), argvOut.data(), services,
                                        [](machine::Machine& m, machine::RecordStore& store) {
                                            runningMachine = &m;
                                            app::runProgram(m, store);
                                        });
    runningMachine = nullptr;
    liveStore = nullptr;
    std::cerr.flush();
    std::cerr.rdbuf(old);
    if (!left.dumped) {
        // the launcher turned the command line down before the run began
        std::string message = console.firstLine();
        if (message.rfind("noknok: ", 0) == 0) message.erase(0, 8);
        message = hosts::asParameterNames(message);
        nk_run_ended(status, message.c_str());
        return status;
    }
    nk_run_ended(status, nullptr);
    return status;
}
