#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "machine/failure.h"
#include "machine/idle_host.h"
#include "machine/machine.h"
#include "machine/record_store.h"

namespace launcher {
namespace {

// A store that only knows whether it is open.
class OpenOnlyStore final : public machine::RecordStore {
public:
    void open(const std::string&) override { open_ = true; }
    bool isOpen() const override { return open_; }
    void read(std::int64_t, std::span<std::uint8_t> out) const override {
        for (auto& b : out) b = 0;
    }
    void write(std::int64_t, std::span<const std::uint8_t>) override {}
    void close() override { open_ = false; }

private:
    bool open_ = false;
};

// Standard error while the value lives: what is written, and whether any of it came while
// the store was open.
class WatchedStandardError final : public std::streambuf {
public:
    explicit WatchedStandardError(const machine::RecordStore* const& store)
        : store_(store), old_(std::cerr.rdbuf(this)) {}
    ~WatchedStandardError() override { std::cerr.rdbuf(old_); }
    WatchedStandardError(const WatchedStandardError&) = delete;
    WatchedStandardError& operator=(const WatchedStandardError&) = delete;

    std::string text;
    bool writtenWhileOpen = false;

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) put(std::string(1, traits_type::to_char_type(c)));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        put(std::string(s, static_cast<std::size_t>(n)));
        return n;
    }

private:
    void put(const std::string& bytes) {
        if (store_ != nullptr && store_->isOpen()) writtenWhileOpen = true;
        text += bytes;
    }
    const machine::RecordStore* const& store_;
    std::streambuf* old_;
};

// A failure while the player file is open: its message reaches standard error only once
// the file is closed, so that a standard error that is the file's descriptor cannot be it.
TEST(LauncherTest, TheMessageOfAFailureIsWrittenOnceTheStoreIsClosed) {
    const machine::RecordStore* store = nullptr;
    Services services;
    services.makeHost = [](const Options&) { return std::make_unique<machine::IdleHost>(); };
    services.makeRecordStore = [&store]() -> std::unique_ptr<machine::RecordStore> {
        auto made = std::make_unique<OpenOnlyStore>();
        store = made.get();
        return made;
    };
    services.installSignalHandlers = [] {};
    services.clockSeconds = [] { return 0.0f; };
    const Program program = [](machine::Machine&, machine::RecordStore& file) {
        file.open("tapo.dat");
        throw machine::Failure(machine::messages::kOverflow);
    };
    std::vector<std::string> words = {"noknok", "--headless", "--keys", "x"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int status = -1;
    {
        WatchedStandardError err(store);
        status = launch(static_cast<int>(words.size()), argv.data(), services, program);
        EXPECT_EQ(err.text, std::string(machine::messages::kOverflow) + "\n");
        EXPECT_FALSE(err.writtenWhileOpen);
    }
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace launcher
