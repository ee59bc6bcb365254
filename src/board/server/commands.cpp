/*
 * Runs one operator command against the board's database and turns its outcome into an exit
 * status, with results on stdout and failures on stderr. runOperatorCommand first looks for the
 * SQLite file, then opens the database, brings its schema up to date and switches on the verb;
 * reverify replays stored submissions and compares the outcome with the stored games. One Database
 * serves the whole command, and a DatabaseError from any of its steps ends in the single handler
 * at the bottom with status 1.
 */
#include "board/server/commands.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "board/replay.h"
#include "board/server/encoding.h"
#include "machine/base64url.h"

namespace board_server {
namespace {

// Gives "suspect", "hidden", "suspect,hidden" or, with neither set, "-", so this column of
// printGame's tab-separated line is never empty.
std::string flagsOf(const StoredGame& g) {
    std::string flags;
    if (g.suspect) flags += "suspect";
    if (g.hidden) flags += flags.empty() ? "hidden" : ",hidden";
    return flags.empty() ? "-" : flags;
}

void printGame(const StoredGame& g) {
    std::printf("%lld\t%d\t%d\t%s\t%lld\t%lld\t%s\t%s\n", g.id, g.level, g.slot, g.name.c_str(),
                g.strikes, g.hits, flagsOf(g).c_str(), isoTime(g.submittedAt).c_str());
}

// Replays each stored submission once and checks all its games against that one result.
// Differences are only printed, and the status is 0 however many there are.
int reverify(Database& db, const CommandLine& cl) {
    const auto bounds = board::boundsForLife(cl.serve.challengeLife);
    std::map<long long, std::vector<StoredGame>> bySubmission;
    for (auto& g : db.games(false, std::nullopt)) bySubmission[g.submissionId].push_back(g);
    long long replayed = 0;
    long long differ = 0;
    for (const auto& [id, games] : bySubmission) {
        const auto submission = db.submission(id);
        // Games whose submission is not found are passed over and left out of both totals.
        if (!submission) continue;
        std::vector<std::uint8_t> file;
        // A start file that does not decode leaves the vector empty, the same as when none was
        // stored.
        if (!submission->startFile.empty())
            file = machine::fromBase64Url(submission->startFile).value_or(file);
        const auto result = board::replayRun(submission->script, file, bounds);
        for (const auto& g : games) {
            ++replayed;
            // A game is matched by its place in the run. The pointer goes into result.games, so
            // result must stay unchanged while it is used.
            const board::ReplayedGame* again = nullptr;
            for (const auto& r : result.games)
                if (r.place == g.place) again = &r;
            // Stays empty when the replay agrees. Without a match, the verdict tells a run that
            // played but lacks this game from one that was not replayed, whose problem is then
            // given.
            std::string now;
            if (!again) {
                now = result.verdict == board::ReplayVerdict::played
                          ? "no such game now"
                          : "not replayed: " + result.problem;
            } else if (again->level != g.level || again->slot != g.slot ||
                       again->nameUtf8 != g.name || again->strikes != g.strikes ||
                       again->hits != g.hits) {
                now = "now level " + std::to_string(again->level) + " slot " +
                      std::to_string(again->slot) + " " + again->nameUtf8 + " " +
                      std::to_string(again->strikes) + " strikes " + std::to_string(again->hits) +
                      " hits";
            }
            if (now.empty()) continue;
            ++differ;
            std::printf("%lld\tlevel %d slot %d %s: %lld strikes %lld hits (engine %s); %s\n", g.id,
                        g.level, g.slot, g.name.c_str(), g.strikes, g.hits,
                        submission->engineBuild.c_str(), now.c_str());
        }
    }
    std::printf("replayed %lld games with engine %s: %lld differ\n", replayed,
                std::string(board::engineBuild()).c_str(), differ);
    return 0;
}

}  // namespace

int runOperatorCommand(const CommandLine& cl) {
    // SQLite would make a new, empty board of a mistyped path, and the command would report on
    // that one (a backup of it, no games to list); migrate is the command that makes one
    if (cl.verb != Verb::migrate && cl.serve.database.engine == Engine::sqlite) {
        std::error_code ec;
        // A check that itself fails sets ec and is not taken for a missing file; the command then
        // goes on to open the database.
        if (!std::filesystem::exists(cl.serve.database.target, ec) && !ec) {
            std::fprintf(stderr, "noknok-board: no database at %s (migrate makes one)\n",
                         cl.serve.database.target.c_str());
            return 1;
        }
    }
    try {
        Database db(cl.serve.database);
        if (cl.verb == Verb::migrate) {
            const auto applied = db.migrate();
            std::string list;
            for (int n : applied) list += (list.empty() ? "" : ", ") + std::to_string(n);
            // The temporary string behind c_str() lives until the whole printf call ends. Applying
            // 2 and 3 adds " (applied 2, 3)".
            std::printf(
                "schema at version %d%s\n", db.schemaVersion(),
                applied.empty() ? " (nothing to apply)" : (" (applied " + list + ")").c_str());
            return 0;
        }
        // the other commands work on the schema as it is; an older one is brought up first
        db.migrate();
        switch (cl.verb) {
            case Verb::list: {
                for (const auto& g : db.games(cl.suspectOnly, cl.level)) printGame(g);
                return 0;
            }
            case Verb::hide:
            case Verb::unhide: {
                // One call serves both verbs: hide passes true, unhide false, and a false return
                // is reported as an unknown id.
                if (!db.setHidden(cl.id, cl.verb == Verb::hide)) {
                    std::fprintf(stderr, "noknok-board: no game %lld\n", cl.id);
                    return 1;
                }
                std::printf("game %lld %s\n", cl.id, cl.verb == Verb::hide ? "hidden" : "shown");
                return 0;
            }
            case Verb::remove: {
                if (!db.deleteGame(cl.id)) {
                    std::fprintf(stderr, "noknok-board: no game %lld\n", cl.id);
                    return 1;
                }
                std::printf("game %lld deleted\n", cl.id);
                return 0;
            }
            case Verb::reverify:
                return reverify(db, cl);
            case Verb::backup: {
                if (db.engine() != Engine::sqlite) {
                    std::fprintf(stderr,
                                 "noknok-board: backup copies SQLite databases; back up "
                                 "PostgreSQL with pg_dump\n");
                    return 1;
                }
                std::error_code ec;
                if (std::filesystem::exists(cl.file, ec)) {
                    std::fprintf(stderr, "noknok-board: %s exists; backup writes a new file\n",
                                 cl.file.c_str());
                    return 1;
                }
                db.backup(cl.file);
                std::printf("backed up to %s\n", cl.file.c_str());
                return 0;
            }
            // Reached by a verb that has no case here; 2 keeps it apart from the 1 of a command
            // that failed.
            default:
                return 2;
        }
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "noknok-board: the database (%s): %s\n",
                     databaseName(cl.serve.database).c_str(), e.what());
        return 1;
    }
}

}  // namespace board_server
