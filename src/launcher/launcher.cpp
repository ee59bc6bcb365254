#include "launcher/launcher.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "build_info.h"
#include "launcher/command_line.h"
#include "launcher/terminal_text.h"
#include "launcher/write_back_store.h"
#include "machine/failure.h"
#include "machine/host.h"
#include "machine/idle_host.h"
#include "machine/key_script.h"
#include "machine/machine.h"
#include "machine/record_store.h"
#include "machine/sjis.h"

namespace launcher {
namespace {

using namespace machine;

// One count of the pause in a window: a tick of 300 counts is then about 60 ms.
constexpr double kDefaultCountUs = 200.0;

std::string clockText(float seconds) {
    long hundredths = std::lround(static_cast<double>(seconds) * 100);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%02ld", hundredths / 360000 % 24,
                  hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100);
    return buf;
}

void printOutOfMemory(std::ostream& errors) {
    errors << messages::kOutOfMemory << "\n";
}

// Memory set aside while the program runs and given back the first time an allocation
// fails, so that the way out (the exception itself, the message, the dump) still finds some.
class MemoryReserve {
public:
    MemoryReserve() {
        // malloc: even a nothrow new throws inside, and a throw needs memory
        block_ = std::malloc(kBytes);
        previous_ = std::set_new_handler(release);
    }
    ~MemoryReserve() {
        std::set_new_handler(previous_);
        std::free(block_);
        block_ = nullptr;
    }
    MemoryReserve(const MemoryReserve&) = delete;
    MemoryReserve& operator=(const MemoryReserve&) = delete;
    bool held() const { return block_ != nullptr; }

private:
    static constexpr std::size_t kBytes = 256 * 1024;
    // called by operator new when it found no memory; it tries again after a return
    static void release() {
        if (block_ == nullptr) throw std::bad_alloc();
        std::free(block_);
        block_ = nullptr;
    }
    static inline void* block_ = nullptr;
    std::new_handler previous_ = nullptr;
};

// One line on the run's error stream, its bytes made safe for a terminal.
void printLine(std::ostream& errors, const std::string& text) {
    try {
        errors << terminalText(text) << "\n";
    } catch (const std::bad_alloc&) {
        printOutOfMemory(errors);
    }
}

int badCommandLine(const std::string& message) {
    std::cerr << "noknok: " << terminalText(message) << "\n" << usageText();
    return 2;
}

std::string quoted(const std::string& name) {
    return "'" + name + "'";
}

// A run from its machine to its exit status: the program, then the message, the recording
// and the dump, however it ended. Everything it touches is its own or handed to it.
class Run {
public:
    Run(const Services& services, const Options& options, std::ostream& errors)
        : services_(services), options_(options), errors_(errors) {}

    // The board to tell of each game, for a ranked run; set before start.
    void setRanked(RankedRun* ranked) { ranked_ = ranked; }

    // Makes the host and the machine; a host that cannot start ends the run as a failure,
    // which still writes its recording and its dump.
    void start(float seconds, std::optional<KeyScript> script) {
        try {
            host_ = services_.makeHost(options_);
        } catch (const Failure& e) {
            fail(e.what());
        } catch (const std::bad_alloc&) {
            fail(messages::kOutOfMemory);
        }
        if (!host_) host_ = std::make_unique<IdleHost>();
        shown_ = !options_.headless && !message_;
        const double countUs = options_.countUs.value_or(options_.headless ? 0.0 : kDefaultCountUs);
        // on the heap: the machine's two pages would take half a megabyte of the stack
        machine_ = std::make_unique<Machine>(
            *host_, std::chrono::nanoseconds(std::llround(countUs * 1000)));
        machine_->setClockSeconds(seconds);
        if (script) machine_->keyboard.useScript(std::move(*script));
        // a ranked run sends its recording whether or not the command line asks for one
        if (options_.recordFile || ranked_) {
            recorder_.emplace(clockText(seconds));
            machine_->setRecorder(&*recorder_);
        }
    }

    void play(const Program& program, RecordStore& store) {
        store_ = &store;
        if (message_) return;
        if (ranked_) {
            watched_.emplace(store, machine_->text,
                             [this](const std::vector<std::uint8_t>* file) { writtenBack(file); });
            store_ = &*watched_;
        }
        try {
            program(*machine_, *store_);
        } catch (const ProgramEnd& e) {
            end_ = e.reason;
        } catch (const Failure& e) {
            fail(e.what());
        } catch (const std::bad_alloc&) {
            fail(messages::kOutOfMemory);
        }
    }

    // The message on standard error and on the screen, then the files; gives the status.
    int finish() {
        status_ = end_ == EndReason::failure ? 1 : 0;
        stage_ = Stage::showing;
        closeStore();
        if (message_) {
            printLine(errors_, *message_);
            showMessage();
        }
        try {
            machine_->present();
        } catch (const Failure&) {
        } catch (const std::bad_alloc&) {
        }
        writeFiles();
        return status_;
    }

    int finishAtOnce(const std::string& message) {
        if (stage_ == Stage::writing || stage_ == Stage::done) return status_;
        closeStore();
        if (!message_) printLine(errors_, message);
        fail(message);
        status_ = 1;
        // lost while the host was still being made: there is no machine to write from yet
        if (machine_) writeFiles();
        stage_ = Stage::done;
        // the program ends at once after this: what the board has in hand is kept now
        if (ranked_) ranked_->runEnded();
        return status_;
    }

    // The host goes last: the machine stands on it.
    void close() {
        machine_.reset();
        host_.reset();
    }

    RunOutcome outcome() const { return RunOutcome{end_, message_, status_}; }

private:
    enum class Stage { running, showing, writing, done };

    // A game written back in a ranked run: the board is told with the recording so far,
    // exactly as --record would write it now.
    void writtenBack(const std::vector<std::uint8_t>* startFile) {
        if (startFile == nullptr) {
            printLine(errors_,
                      "board: the player file could not be read whole when the run "
                      "began: this game is not sent");
            return;
        }
        try {
            ranked_->gameWrittenBack(*startFile, recorder_->text() + "\n");
        } catch (const std::bad_alloc&) {
            // the game itself has been written back: it goes on without the board
            printLine(errors_, "board: no memory to send this game");
        }
    }

    // Before any message: nothing meant for standard error may land in the player file.
    void closeStore() {
        if (store_) store_->close();
    }

    // The message once, however many of the files ran out of memory.
    void outOfMemory() {
        if (!(message_ && *message_ == messages::kOutOfMemory) && !toldOutOfMemory_)
            printOutOfMemory(errors_);
        toldOutOfMemory_ = true;
        status_ = 1;
    }

    void fail(const std::string& message) {
        end_ = EndReason::failure;
        if (!message_) message_ = message;
    }

    // Below whatever the screen shows, and left there to be read in a window.
    void showMessage() {
        try {
            machine_->setTextColor(7);
            if (machine_->text.column() != 1) machine_->printText("");
            if (auto sjis = utf8ToSjis(*message_)) machine_->printText(*sjis);
            if (shown_) machine_->waitKey();
        } catch (const ProgramEnd&) {
        } catch (const Failure&) {
            // the screen cannot be shown (its font is missing, say): standard error has it
        } catch (const std::bad_alloc&) {
        }
    }

    // The recording, then the dump with the status the process will end with.
    void writeFiles() {
        stage_ = Stage::writing;
        const auto failed = [this](const std::string& what) {
            printLine(errors_, "noknok: " + what);
            status_ = 1;
        };
        if (recorder_ && options_.recordFile) {
            try {
                if (auto error =
                        services_.writeRecording(*options_.recordFile, recorder_->text() + "\n"))
                    failed("recording " + *error);
            } catch (const std::bad_alloc&) {
                outOfMemory();
            }
        }
        if (options_.dumpDir) {
            try {
                if (auto error =
                        services_.writeDump(*options_.dumpDir, *machine_, end_, message_, status_))
                    failed(*error);
            } catch (const std::bad_alloc&) {
                outOfMemory();
            }
        }
        stage_ = Stage::done;
    }

    const Services& services_;
    const Options& options_;
    std::ostream& errors_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<Machine> machine_;
    RecordStore* store_ = nullptr;
    RankedRun* ranked_ = nullptr;
    std::optional<WriteBackStore> watched_;
    std::optional<KeyRecorder> recorder_;
    EndReason end_ = EndReason::quit;
    std::optional<std::string> message_;
    bool shown_ = false;
    Stage stage_ = Stage::running;
    int status_ = 0;
    bool toldOutOfMemory_ = false;
};

// The desktop's run in progress, for a host that loses its display inside a library's
// callback (endRunAtOnce); only launch sets it.
Run* gRun = nullptr;

// Clears the run in progress on every way out of launch.
struct CurrentRun {
    explicit CurrentRun(Run& run) { gRun = &run; }
    ~CurrentRun() { gRun = nullptr; }
    CurrentRun(const CurrentRun&) = delete;
    CurrentRun& operator=(const CurrentRun&) = delete;
};

int launchCommandLine(int argc, char** argv, const Services& services, const Program& program) {
    CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.error) return badCommandLine(*cl.error);
    if (cl.help) {
        std::cout << usageText();
        return 0;
    }
    if (cl.version) {
        std::cout << "noknok " << build_info::kVersion << "\n";
        return 0;
    }
    const Options& o = cl.options;

    std::optional<KeyScript> script;
    if (o.scriptFile || o.keys) {
        std::string text;
        if (o.keys) {
            text = *o.keys;
        } else {
            ScriptText read = services.readScript(*o.scriptFile, kScriptSizeLimit);
            if (!read.text) {
                const std::string name =
                    *o.scriptFile == "-" ? "from standard input" : quoted(*o.scriptFile);
                return badCommandLine("cannot read the key script " + name + ": " + read.problem);
            }
            text = std::move(*read.text);
        }
        if (text.size() > kScriptSizeLimit)
            return badCommandLine("the key script is larger than 16 MiB");
        try {
            script = parseKeyScript(text);
        } catch (const ScriptError& e) {
            return badCommandLine(std::string("bad key script: ") + e.what());
        }
    }
    if (o.recordFile && services.checkRecordTarget) {
        if (auto problem = services.checkRecordTarget(*o.recordFile))
            return badCommandLine("cannot record into " + quoted(*o.recordFile) + ": " + *problem);
    }
    if (o.dumpDir && services.checkDumpTarget) {
        if (auto problem = services.checkDumpTarget(*o.dumpDir))
            return badCommandLine("cannot dump into " + quoted(*o.dumpDir) + ": " + *problem);
    }
    std::optional<std::string> clock = o.clock;
    if (!clock && script && script->clock) clock = script->clock;
    float seconds = 0;
    if (clock) {
        auto parsed = parseClock(*clock);
        if (!parsed) return badCommandLine("bad clock in the key script: '" + *clock + "'");
        seconds = *parsed;
    }
    // a given clock makes the run unranked: the board's own seeds a ranked one
    std::unique_ptr<RankedRun> board;
    if (o.boardUrl && services.rankedRun) board = services.rankedRun(*o.boardUrl, !clock);
    bool ranked = false;
    if (!clock) {
        std::optional<float> boardSeconds;
        if (board) {
            if (std::optional<std::string> given = board->seedClock())
                boardSeconds = parseClock(*given);
        }
        ranked = boardSeconds.has_value();
        seconds = boardSeconds ? *boardSeconds : services.clockSeconds();
    }

    std::unique_ptr<RecordStore> store = services.makeRecordStore();
    Run run(services, o, std::cerr);
    CurrentRun current(run);
    if (ranked) run.setRanked(board.get());
    run.start(seconds, std::move(script));
    run.play(program, *store);
    const int status = run.finish();
    run.close();
    // after the window: the wait for the board's answers holds up nothing but the exit
    if (board) board->runEnded();
    return status;
}

}  // namespace

int launch(int argc, char** argv, const Services& services, const Program& program) {
    // first: a signal while the script is read, or a closed pipe on standard error
    services.installSignalHandlers();
    MemoryReserve reserve;
    if (!reserve.held()) {
        // so little memory that not even an exception could be thrown
        printOutOfMemory(std::cerr);
        return 1;
    }
    try {
        return launchCommandLine(argc, argv, services, program);
    } catch (const std::bad_alloc&) {
        // before the machine stood, or while it was being made: there is nothing to dump
        printOutOfMemory(std::cerr);
        return 1;
    }
}

RunOutcome runOnce(const Services& services, const Options& options, RunStart start,
                   RecordStore& store, const Program& program, std::ostream& errors) {
    try {
        Run run(services, options, errors);
        run.start(start.clockSeconds, std::move(start.script));
        run.play(program, store);
        run.finish();
        RunOutcome outcome = run.outcome();
        run.close();
        return outcome;
    } catch (const std::bad_alloc&) {
        // before the machine stood, or while it was being made
        printOutOfMemory(errors);
        return RunOutcome{EndReason::failure, std::string(messages::kOutOfMemory), 1};
    }
}

int endRunAtOnce(const std::string& messageUtf8) {
    return gRun != nullptr ? gRun->finishAtOnce(messageUtf8) : 1;
}

}  // namespace launcher
