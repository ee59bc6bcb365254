#include "support/in_process.h"

#include <iostream>
#include <sstream>

#include "app/flow.h"
#include "hosts/headless/headless_host.h"
#include "launcher/launcher.h"
#include "machine/failure.h"
#include "system/dump.h"
#include "system/named_files.h"
#include "system/record_file.h"
#include "system/signals.h"
#include "system/wall_clock.h"

namespace testing_support {

namespace {

// Swaps a stream's buffer for a string's while it lives.
class Catch {
public:
    explicit Catch(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    ~Catch() { stream_.rdbuf(old_); }
    Catch(const Catch&) = delete;
    Catch& operator=(const Catch&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};

launcher::Services headlessServices() {
    launcher::Services services;
    services.makeHost = [](const launcher::Options& options) -> std::unique_ptr<machine::Host> {
        if (!options.headless) throw machine::Failure("in-process runs are headless");
        return hosts::makeHeadlessHost();
    };
    services.makeRecordStore = [] { return std::make_unique<sys::RecordFile>(); };
    services.readScript = [](const std::string& name, std::size_t limit) {
        sys::FileBytes read = sys::readWholeFile(name, limit);
        return launcher::ScriptText{std::move(read.bytes), std::move(read.problem)};
    };
    services.writeRecording = sys::writeRecordingFile;
    services.writeDump = sys::writeDump;
    services.installSignalHandlers = [] {};
    services.clockSeconds = sys::clockSeconds;
    return services;
}

}  // namespace

RunResult runInProcess(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<std::string> words = {"noknok"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    RunResult result;
    {
        Catch out(std::cout);
        Catch err(std::cerr);
        result.exitStatus = launcher::launch(static_cast<int>(words.size()), argv.data(),
                                             headlessServices(), app::runProgram);
        result.out = out.text();
        result.err = err.text();
    }
    std::filesystem::current_path(old);
    return result;
}

}  // namespace testing_support
