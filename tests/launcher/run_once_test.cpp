#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "machine/failure.h"
#include "machine/idle_host.h"
#include "machine/machine.h"
#include "machine/record_store.h"

namespace launcher {
namespace {

// A store with nothing in it that nobody opens.
class NoStore final : public machine::RecordStore {
public:
    void open(const std::string&) override {}
    bool isOpen() const override { return false; }
    void read(std::int64_t, std::span<std::uint8_t>) const override {}
    void write(std::int64_t, std::span<const std::uint8_t>) override {}
    void close() override {}
};

Services idleServices() {
    Services services;
    services.makeHost = [](const Options&) { return std::make_unique<machine::IdleHost>(); };
    return services;
}

Options headless() {
    Options options;
    options.headless = true;
    return options;
}

// Standard error caught while the value lives.
class CaughtErrors {
public:
    CaughtErrors() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CaughtErrors() { std::cerr.rdbuf(old_); }
    CaughtErrors(const CaughtErrors&) = delete;
    CaughtErrors& operator=(const CaughtErrors&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

TEST(RunOnceTest, EachRunEndsOnItsOwnAndWritesOnlyToItsOwnStream) {
    struct Case {
        const char* what;
        std::string script;
        Program program;
        machine::EndReason end;
        int status;
        std::string errors;
    };
    const Case cases[] = {
        {"a failure", "a",
         [](machine::Machine&, machine::RecordStore&) { throw machine::Failure("gone"); },
         machine::EndReason::failure, 1, "gone\n"},
        {"the keys used up", "a{wait 3}",
         [](machine::Machine& m, machine::RecordStore&) {
             for (;;) m.readKey();
         },
         machine::EndReason::script, 0, ""},
        {"a break", "a{wait 3}{ctrl-c}",
         [](machine::Machine& m, machine::RecordStore&) {
             for (;;) m.pollForKey();
         },
         machine::EndReason::breakKey, 0, ""},
        {"out of memory", "",
         [](machine::Machine&, machine::RecordStore&) { throw std::bad_alloc(); },
         machine::EndReason::failure, 1, std::string(machine::messages::kOutOfMemory) + "\n"},
    };
    CaughtErrors standardError;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoStore store;
        std::ostringstream errors;
        RunStart start;
        start.script = machine::parseKeyScript(c.script);
        const RunOutcome outcome =
            runOnce(idleServices(), headless(), std::move(start), store, c.program, errors);
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.exitStatus, c.status);
        EXPECT_EQ(errors.str(), c.errors);
        EXPECT_EQ(outcome.message.has_value(), c.end == machine::EndReason::failure);
    }
    EXPECT_EQ(standardError.text(), "");
}

}  // namespace
}  // namespace launcher
