/*
 * Runs a board's side of one game run over two threads. The game's thread asks for a challenge,
 * hands over each finished game and at last ends the run; a worker thread first takes up the games
 * an earlier run left in the kept file, then sends what is queued, one at a time. Each answer is
 * judged final or not, and a game without a final answer goes to, or stays in, the kept file. The
 * order is seedClock, then gameWrittenBack for each game, then runEnded, because games are queued
 * under the challenge that seedClock obtained.
 */
#include "system/board_client/board_client.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/terminal_text.h"
#include "machine/base64url.h"
#include "machine/key_script.h"
#include "system/signals.h"

namespace services {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// How often the run's end looks for a signal while it waits for answers.
constexpr std::chrono::milliseconds kSignalLook{50};
// A board's message is one line of a few words; a longer one is cut here.
constexpr std::size_t kMostMessageBytes = 300;

// The cut counts the board's raw bytes and comes before terminalText, so a long message is not
// converted in full first.
std::string shown(std::string_view text) {
    if (text.size() > kMostMessageBytes) text = text.substr(0, kMostMessageBytes);
    return launcher::terminalText(text);
}

// Gives nothing for a missing field, a field of another type, or a value that is no object, so the
// result of a failed parse may be passed in unchecked.
std::optional<std::string> stringField(const json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The caller makes sure that object is one. A number such as 3.0 is parsed as floating point and
// gives nothing.
std::optional<long long> wholeField(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
}

// The board's line for one stored game, or nothing when it is not a game.
std::optional<std::string> gameLine(const json& game) {
    if (!game.is_object()) return std::nullopt;
    const auto level = wholeField(game, "level");
    const auto slot = wholeField(game, "slot");
    const auto strikes = wholeField(game, "strikes");
    const auto hits = wholeField(game, "hits");
    const auto name = stringField(game, "name");
    const auto rank = game.find("rank");
    // One missing or mistyped field rejects the whole game, and judge then treats the whole answer
    // as unreadable.
    if (!level || !slot || !strikes || !hits || !name || rank == game.end()) return std::nullopt;
    std::string line = "board: level " + std::to_string(*level) + " slot " + std::to_string(*slot) +
                       " " + shown(*name) + ": " + std::to_string(*hits) + " hits, " +
                       std::to_string(*strikes) + " strikes, ";
    // The rank must be there, as a whole number or as null. With level 2, slot 3, 40 hits, 50
    // strikes and rank 4 the line ends "40 hits, 50 strikes, rank 4 this week"; a rank given as
    // text makes the game unreadable.
    if (rank->is_number_integer())
        line += "rank " + std::to_string(rank->get<long long>()) + " this week";
    else if (rank->is_null())
        line += "not ranked until it is checked";
    else
        return std::nullopt;
    return line;
}

// What an answer to a submission comes to.
struct Judged {
    std::vector<std::string> lines;
    bool final = false;  // the board has decided: nothing to send again
};

Judged judge(const HttpAnswer& answer) {
    Judged judged;
    // postJson fills in the status only after a completed transfer, so 0 means that no whole
    // answer came. final stays false, and the game can be sent again.
    if (answer.status == 0) {
        const char* word = answer.timedOut  ? "timeout"
                           : answer.aborted ? "no-answer"
                                            : "unreachable";
        judged.lines.push_back(std::string("board: ") + word + ": " + shown(answer.failure));
        return judged;
    }
    // Parsing without exceptions turns a malformed body into a discarded value, which is no object
    // and so ends in the bad-answer line below.
    const json body = json::parse(answer.body, nullptr, false);
    if (answer.status == 201) {
        const auto games = body.is_object() ? body.find("games") : body.end();
        if (games != body.end() && games->is_array()) {
            std::vector<std::string> lines;
            for (const json& game : *games) {
                if (auto line = gameLine(game)) lines.push_back(*line);
            }
            // Every entry must have given a line. With three games of which one is unreadable, 2
            // is not 3, and the answer counts as bad, not as final. An empty list passes, with no
            // lines.
            if (lines.size() == games->size()) {
                judged.lines = std::move(lines);
                judged.final = true;
                return judged;
            }
        }
    } else if (const auto word = stringField(body, "error")) {
        // The message may be missing, the error word may not. With such a word 404 is final, while
        // 429 and 503 leave the game to be sent again.
        const std::string message = stringField(body, "message").value_or("");
        judged.lines.push_back("board: " + shown(*word) + ": " + shown(message));
        // a board that is busy or down may take it later; its other refusals are final
        judged.final = answer.status >= 400 && answer.status < 500 && answer.status != 429;
        return judged;
    }
    judged.lines.push_back("board: bad-answer: HTTP " + std::to_string(answer.status) +
                           " with an answer that is not a board's");
    return judged;
}

// challenge_ and ended_ have no lock, so seedClock, gameWrittenBack and runEnded must be called
// from one thread. What they share with the worker goes through mutex_ or the atomic abort_.
class BoardClient final : public launcher::RankedRun {
public:
    BoardClient(const std::string& url, bool ranked, BoardClientSettings settings)
        : board_(boardKey(url)),
          ranked_(ranked),
          settings_(std::move(settings)),
          kept_(settings_.keptFile, settings_.keptLockWait),
          errors_(settings_.errors ? *settings_.errors : std::cerr) {
        if (!ranked_) say("board: the run's clock is given, so the run is unranked");
        // the worker takes no signal: a break must reach the game's thread, where a wait in a
        // file's open or write ends with it
        sigset_t held, before;
        // A new thread inherits the mask of the one that creates it, so the signals are blocked
        // here just before the start, leaving no moment in which the worker could take one.
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before);
        try {
            worker_ = std::thread([this] { work(); });
        } catch (const std::system_error& e) {
            // no thread to be had (memory, a limit of processes): the run goes on without the
            // board, and what earlier runs kept stays kept
            say(std::string("board: the board's client cannot start: ") + e.what() +
                ": the run is unranked");
        }
        // Reached after a failed start too, so the game's thread gets its own mask back either
        // way.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    // Destroying a std::thread that is still joinable ends the program; runEnded joins it, and
    // does nothing on a second call.
    ~BoardClient() override { runEnded(); }

    std::optional<std::string> seedClock() override {
        // Without a worker nothing could send the games, so no challenge is asked for.
        if (!ranked_ || !worker_.joinable()) return std::nullopt;
        // This request runs on the caller's thread and holds up the start of the run, so one limit
        // bounds both the connection and the whole exchange.
        const HttpLimits limits{settings_.challengeWait, settings_.challengeWait};
        const HttpAnswer answer = postJson(apiUrl(board_, "/api/challenges"), "{}", limits,
                                           [this] { return abort_.load(); });
        std::string why;
        if (answer.status == 0) {
            why = answer.timedOut ? "no answer in time" : shown(answer.failure);
        } else {
            const json body = json::parse(answer.body, nullptr, false);
            const auto token = stringField(body, "challenge");
            const auto clock = stringField(body, "clock");
            // Token and clock are accepted together or not at all: a clock that parseClock refuses
            // leaves challenge_ empty even when the token is good.
            if (answer.status == 201 && token && !token->empty() && clock &&
                machine::parseClock(*clock)) {
                challenge_ = *token;
                return *clock;
            }
            if (const auto word = stringField(body, "error"))
                why = shown(*word) + ": " + shown(stringField(body, "message").value_or(""));
            else
                why = "HTTP " + std::to_string(answer.status) + " with no challenge";
        }
        say("board: no challenge from " + shown(board_) + " (" + why +
            "): the run is unranked, on the local clock");
        return std::nullopt;
    }

    void gameWrittenBack(std::span<const std::uint8_t> startFile, std::string recording) override {
        // An empty challenge_ marks the run as unranked, and its games are neither sent nor kept.
        if (!challenge_) return;
        Submission submission{board_, *challenge_, machine::toBase64Url(startFile),
                              std::move(recording)};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(Job{std::move(submission), false});
        }
        changed_.notify_all();
    }

    // Ends in stages: let the worker empty the queue, wait for it up to endWait, cut off the
    // request under way, join, then keep what was not sent.
    void runEnded() override {
        if (ended_) return;
        ended_ = true;
        if (!worker_.joinable()) return;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With ending_ set the worker still sends what is queued, and leaves once the queue is
            // empty.
            ending_ = true;
            const Clock::time_point deadline = Clock::now() + settings_.endWait;
            changed_.notify_all();
            // a signal (a break) stops the wait: what is not answered is kept
            while (!done_ && Clock::now() < deadline && !sys::signalReceived())
                changed_.wait_for(lock, kSignalLook);
            // Set under the mutex, so that the worker cannot miss it between testing its condition
            // and going to sleep. A request under way sees it through its progress callback, fails
            // with status 0, and send keeps that game itself.
            abort_ = true;
        }
        changed_.notify_all();
        worker_.join();
        std::vector<Submission> unsent;
        // After the join no other thread touches queue_, so no lock is needed. Jobs from the file
        // are passed over, since adding them again would double them.
        for (Job& job : queue_) {
            if (!job.kept) unsent.push_back(std::move(job.submission));
        }
        queue_.clear();
        keep(unsent);
    }

private:
    struct Job {
        Submission submission;
        bool kept;  // from an earlier run: it stands in the file
    };

    void work() {
        try {
            // The file is read before the lock is taken, so a wait for it does not hold up
            // gameWrittenBack.
            KeptEntries kept;
            if (auto problem = kept_.read(board_, kept)) say("board: " + shown(*problem));
            for (const std::string& damaged : kept.damaged) say("board: " + shown(damaged));
            // Going backwards with push_front keeps the order: with A and B in the file and C
            // already queued, the queue becomes B C, then A B C.
            std::lock_guard<std::mutex> lock(mutex_);
            // the earlier runs' games go first, in their order
            for (auto it = kept.entries.rbegin(); it != kept.entries.rend(); ++it)
                queue_.push_front(Job{std::move(*it), true});
        } catch (const std::bad_alloc&) {
            // what earlier runs kept stays where it is
        }
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return abort_ || ending_ || !queue_.empty(); });
                // abort_ leaves even with games still queued, for runEnded to keep; ending_ alone
                // leaves only when none remain.
                if (abort_ || queue_.empty()) break;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                // Called without the lock, so the game's thread can queue more during a slow
                // request.
                send(job);
            } catch (const std::bad_alloc&) {
                // memory ran out on this thread: the game goes back, for the run's end to keep
                std::lock_guard<std::mutex> lock(mutex_);
                // send takes the job by const reference, so it is still whole here. Leaving the
                // loop sets done_, which spares runEnded the rest of its wait.
                queue_.push_front(std::move(job));
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    void send(const Job& job) {
        std::string body;
        try {
            // dump() throws when a string is not UTF-8. A game from the file then stays there, and
            // one of this run is not kept. Running out of memory is no json::exception and passes
            // on to work().
            body = json{{"challenge", job.submission.challenge},
                        {"file", job.submission.file},
                        {"script", job.submission.script}}
                       .dump();
        } catch (const json::exception&) {
            say("board: the recording is not UTF-8 text: the game is not sent");
            return;
        }
        const HttpAnswer answer = postJson(apiUrl(board_, "/api/submissions"), body,
                                           settings_.submission, [this] { return abort_.load(); });
        const Judged judged = judge(answer);
        for (const std::string& line : judged.lines) say(line);
        // A game from the file leaves it on a final answer and otherwise simply stays. One of this
        // run is written to the file as soon as its answer proves not final, without waiting for
        // the run's end.
        if (job.kept) {
            if (judged.final) {
                if (answer.status != 201)
                    say("board: the game kept from an earlier run is dropped");
                if (auto problem = kept_.drop(job.submission)) say("board: " + shown(*problem));
            }
        } else if (!judged.final) {
            keep({job.submission});
        }
    }

    // This run's submissions that have no final answer, into the file for a later run.
    void keep(const std::vector<Submission>& submissions) {
        // The worker calls this while it runs and runEnded only after the join, so the two do not
        // write the file at the same time.
        if (submissions.empty()) return;
        const std::string count = submissions.size() == 1
                                      ? std::string("a game")
                                      : std::to_string(submissions.size()) + " games";
        if (auto problem = kept_.add(submissions))
            say("board: " + shown(*problem) + ": " + count + " could not be kept");
        else
            say("board: " + count + " kept in " + shown(kept_.path()) + " for the next run");
    }

    void say(const std::string& line) {
        std::lock_guard<std::mutex> lock(sayMutex_);
        // one write a line: the game's own messages may come from the other thread
        errors_ << (line + "\n") << std::flush;
        // Called with sayMutex_ held, on whichever thread has the line to say, so a slow callback
        // holds up the other thread's lines.
        if (settings_.alsoTo) settings_.alsoTo(line);
    }

    const std::string board_;
    const bool ranked_;
    // Stands before kept_ and errors_, which are initialised from it; members are set up in the
    // order of declaration.
    const BoardClientSettings settings_;
    const KeptSubmissions kept_;
    // Only a reference: the stream given in the settings must outlive the client.
    std::ostream& errors_;
    std::optional<std::string> challenge_;
    bool ended_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool ending_ = false;
    bool done_ = false;
    // Atomic because the abort callbacks read it during a request, without mutex_.
    std::atomic<bool> abort_{false};
    std::mutex sayMutex_;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<launcher::RankedRun> makeBoardClient(const std::string& url, bool ranked,
                                                     BoardClientSettings settings) {
    // The worker starts at once, so the games kept for this board begin to go out even before
    // seedClock is called, and in an unranked run too.
    return std::make_unique<BoardClient>(url, ranked, std::move(settings));
}

}  // namespace services
