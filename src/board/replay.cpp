#include "board/replay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

#include "app/flow.h"
#include "board/memory_store.h"
#include "board/replay_host.h"
#include "board_build.h"
#include "launcher/launcher.h"
#include "machine/key_script.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "machine/utf8.h"
#include "records/player_file.h"
#include "records/results_write_back.h"

namespace board {

namespace {

double median(std::vector<std::int64_t> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    if (n % 2 == 1) return static_cast<double>(values[n / 2]);
    return (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2;
}

std::int64_t mostCountsFor(const ReplayBounds& bounds) {
    const double counts =
        static_cast<double>(bounds.mostReads) * (kIdleReadSeconds / kCountSeconds);
    if (counts >= static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2))
        return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(counts);
}

// The reads a script can give (one a key, N a {wait N}), or nothing when they are more
// than `most`.
std::optional<std::uint64_t> readsWithin(const machine::KeyScript& script, std::uint64_t most) {
    std::uint64_t reads = 0;
    for (const machine::ScriptItem& item : script.items) {
        const std::uint64_t n = item.isWait() ? static_cast<std::uint64_t>(item.waits()) : 1;
        if (n > most - reads) return std::nullopt;
        reads += n;
    }
    return reads;
}

ReplayResult refused(ReplayVerdict verdict, std::string problem) {
    ReplayResult result;
    result.verdict = verdict;
    result.problem = std::move(problem);
    return result;
}

// Watches one replay: the program's machine, its host, and each results write-back.
class Replay {
public:
    Replay(std::span<const std::uint8_t> startFile, const ReplayBounds& bounds)
        : store_(startFile.empty() ? MemoryStore() : MemoryStore(startFile)),
          watch_(bounds.mostReads, mostCountsFor(bounds)) {
        store_.setObserver([this](std::int64_t offset, std::span<const std::uint8_t> data) {
            written(offset, data);
        });
    }

    launcher::RunOutcome run(float clockSeconds, machine::KeyScript script) {
        launcher::Services services;
        services.makeHost = [this](const launcher::Options&) {
            return std::make_unique<ReplayHost>(watch_);
        };
        launcher::Options options;
        options.headless = true;
        options.countUs =
            std::chrono::duration<double, std::micro>(ReplayHost::kCountLength).count();
        const launcher::Program program = [this](machine::Machine& m, machine::RecordStore& store) {
            machine_ = &m;
            m.setRecorder(&watch_);
            app::runProgram(m, store);
        };
        // the failure's message comes back in the outcome; nothing is printed
        std::ostream nowhere(nullptr);
        launcher::RunOutcome outcome = launcher::runOnce(
            services, options, launcher::RunStart{clockSeconds, std::move(script)}, store_, program,
            nowhere);
        machine_ = nullptr;
        return outcome;
    }

    bool overBound() { return watch_.overBound(); }
    std::vector<ReplayedGame> takeGames() { return std::move(games_); }

private:
    // A whole record written while the results screen stands is that screen's write-back;
    // the registration's write has no results on the screen.
    void written(std::int64_t offset, std::span<const std::uint8_t> data) {
        if (machine_ == nullptr) return;
        const std::optional<records::ResultsWriteBack> back =
            records::resultsWriteBack(machine_->text, offset, data);
        if (!back) return;

        ReplayedGame game;
        game.place = static_cast<int>(games_.size());
        game.level = back->level;
        game.slot = back->slot;
        game.nameSjis.assign(reinterpret_cast<const char*>(data.data()), records::kNameBytes);
        game.nameUtf8 = nameForBoard(game.nameSjis);
        game.strikes = back->strikes;
        game.hits = back->hits;
        game.playSeconds = static_cast<double>(watch_.counts()) * kCountSeconds;
        const std::vector<std::int64_t> reactions = watch_.takeReactions();
        game.reactionsMeasured = static_cast<int>(reactions.size());
        game.medianReactionSeconds = median(reactions) * kCountSeconds;
        game.suspect = game.reactionsMeasured >= kFewestReactions &&
                       game.medianReactionSeconds < kFastestMedianReaction;
        games_.push_back(std::move(game));
    }

    MemoryStore store_;
    ReplayWatch watch_;
    machine::Machine* machine_ = nullptr;
    std::vector<ReplayedGame> games_;
};

bool isBlank(char32_t c) {
    return c == U' ' || c == U'\u3000';
}

}  // namespace

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

ReplayBounds boundsForLife(std::chrono::seconds challengeLife) {
    const double seconds = static_cast<double>(std::max<std::int64_t>(challengeLife.count(), 0));
    return ReplayBounds{static_cast<std::uint64_t>(std::ceil(seconds / kIdleReadSeconds))};
}

ReplayResult replayRun(std::string_view script, std::span<const std::uint8_t> startFile,
                       const ReplayBounds& bounds) {
    if (script.size() > launcher::kScriptSizeLimit)
        return refused(ReplayVerdict::badScript, "the key script is larger than 16 MiB");
    machine::KeyScript parsed;
    try {
        parsed = machine::parseKeyScript(script);
    } catch (const machine::ScriptError& e) {
        return refused(ReplayVerdict::badScript, std::string("bad key script: ") + e.what());
    }
    if (!parsed.clock)
        return refused(ReplayVerdict::badScript, "the key script has no {clock} item");
    const std::optional<float> seconds = machine::parseClock(*parsed.clock);
    if (!seconds)
        return refused(ReplayVerdict::badScript,
                       "bad clock in the key script: '" + *parsed.clock + "'");
    if (!readsWithin(parsed, bounds.mostReads))
        return refused(ReplayVerdict::badScript, "the key script makes more reads than the " +
                                                     std::to_string(bounds.mostReads) +
                                                     " a challenge's life allows");

    ReplayResult result;
    result.clock = parsed.clock;
    Replay replay(startFile, bounds);
    const launcher::RunOutcome outcome = replay.run(*seconds, std::move(parsed));
    result.games = replay.takeGames();
    result.end = outcome.end;
    if (outcome.end == machine::EndReason::failure) result.failure = outcome.message;
    if (replay.overBound()) {
        result.verdict = ReplayVerdict::overBound;
        result.problem = "the run plays longer than a challenge's life allows";
    }
    return result;
}

std::string_view engineBuild() {
    return board_build::kEngineBuild;
}

std::string nameForBoard(std::string_view nameSjis) {
    std::size_t end = nameSjis.size();
    while (end > 0 && (nameSjis[end - 1] == ' ' || nameSjis[end - 1] == '\0')) --end;
    return machine::sjisToUtf8(nameSjis.substr(0, end));
}

bool nameAcceptable(const std::string& utf8) {
    bool content = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const machine::Utf8Char c = machine::decodeUtf8(utf8, i);
        if (c.length == 0 || isControl(c.codePoint)) return false;
        if (!isBlank(c.codePoint)) content = true;
        i += c.length;
    }
    return content;
}

}  // namespace board
