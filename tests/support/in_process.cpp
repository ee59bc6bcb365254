/*
 * Runs the launcher in the calling process with the arguments made into an argv, the given folder
 * as current directory and both standard streams redirected into strings. The services are the
 * system's with two replaced: the host maker and the installer of signal handlers. The current
 * directory and the stream buffers belong to the whole process, so two runs must not overlap.
 */
#include "support/in_process.h"

#include <iostream>
#include <sstream>

#include "app/flow.h"
#include "hosts/headless/headless_host.h"
#include "launcher/launcher.h"
#include "machine/failure.h"
#include "services/system_services.h"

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
    // Must stay declared after text_: members are initialised in declaration order, and the swap
    // that fills this one needs text_'s buffer to exist.
    std::streambuf* old_;
};

// The program's own services, headless only, its signals left to the test.
launcher::Services headlessServices() {
    launcher::Services system = services::systemServices();
    system.makeHost = [](const launcher::Options& options) -> std::unique_ptr<machine::Host> {
        if (!options.headless) throw machine::Failure("in-process runs are headless");
        return hosts::makeHeadlessHost();
    };
    system.installSignalHandlers = [] {};
    return system;
}

}  // namespace

RunResult runInProcess(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<std::string> words = {"noknok"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, so words must not grow or change from here on.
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
