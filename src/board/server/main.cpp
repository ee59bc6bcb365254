// noknok-board: the shared board's server and its operator commands.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "board/replay.h"
#include "board/server/commands.h"
#include "board/server/encoding.h"
#include "board/server/http_server.h"
#include "board/server/limits.h"
#include "board/server/log.h"
#include "board/server/options.h"
#include "build_info.h"
#include "system/standard_descriptors.h"

namespace {

// Turns the command line into an exit code: 2 for arguments that cannot be used, 1 for a failed
// start, otherwise what the chosen command returns. Serving starts in a fixed order: the key file
// is settled and read, the database is migrated and the keys are checked against it, the signer is
// built from the results of both, and then the server runs until it is stopped. A failure on the
// way arrives as an exception and ends as one message on standard error.
int serve(const board_server::ServeOptions& options) {
    using namespace board_server;
    const auto secretFile =
        options.secretFile ? options.secretFile : defaultSecretFile(options.database);
    if (!secretFile) {
        std::fprintf(stderr, "noknok-board: --secret-file is needed with PostgreSQL\n%s",
                     usageText());
        return 2;
    }
    try {
        const KeyFile keys = loadOrCreateKeyFile(*secretFile);
        // How long, in seconds, a challenge signed with the previous key may still be presented,
        // clock slack included: a life of 86400 gives 86405.
        const std::int64_t previousLife =
            (options.challengeLife + std::chrono::seconds(kClockSlack)).count();
        std::int64_t previousUntil = 0;
        {
            // Scoped so that this Database is gone before serving starts. The migration runs
            // first, so the key check meets the current schema.
            Database db(options.database);
            const auto applied = db.migrate();
            for (int n : applied) logLine("schema migrated to version " + std::to_string(n));
            previousUntil = db.checkKey(keys, unixNow(), previousLife);
        }
        std::optional<Site> site;
        if (options.site) site.emplace(*options.site, options.allowOrigins);
        const ChallengeSigner signer(keys.current, keys.previous, previousUntil,
                                     options.challengeLife);
        // The parts hold bare pointers to the options, the signer and the site, so these must
        // outlive the call to serveUntilStopped.
        ServerParts parts;
        parts.options = &options;
        parts.verification.signer = &signer;
        parts.verification.bounds = board::boundsForLife(options.challengeLife);
        parts.verification.minPlay = options.minPlay;
        parts.site = site ? &*site : nullptr;
        logLine("engine " + std::string(board::engineBuild()) + ", " +
                std::to_string(options.threads) + " replay workers, database " +
                databaseName(options.database));
        return serveUntilStopped(parts);
    } catch (const KeyMismatch& e) {
        std::fprintf(stderr, "noknok-board: %s\n", e.what());
        return 1;
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "noknok-board: the database (%s): %s\n",
                     databaseName(options.database).c_str(), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "noknok-board: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // before anything is opened: no log line may land in the database or on a client
    if (!sys::openStandardDescriptors()) return 1;
    using namespace board_server;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseCommandLine(args);
    if (const auto* bad = std::get_if<BadCommandLine>(&parsed)) {
        std::fprintf(stderr, "noknok-board: %s\n%s", bad->message.c_str(), usageText());
        return 2;
    }
    // The early return above leaves only CommandLine in the variant, so this get cannot throw.
    const auto& cl = std::get<CommandLine>(parsed);
    switch (cl.verb) {
        case Verb::help:
            std::fputs(usageText(), stdout);
            return 0;
        case Verb::version:
            std::printf("noknok-board %s (engine %s)\n", build_info::kVersion,
                        std::string(board::engineBuild()).c_str());
            return 0;
        case Verb::serve: {
            // A copy, because the parsed command line is const and the environment may lower the
            // connection limit. The variable is read in this case alone, so a bad value does not
            // stop the other verbs here.
            ServeOptions options = cl.serve;
            if (const auto bad =
                    takeEnvironment(options, std::getenv("NOKNOK_BOARD_MAX_CONNECTIONS"))) {
                std::fprintf(stderr, "noknok-board: %s\n", bad->c_str());
                return 2;
            }
            return serve(options);
        }
        default:
            return runOperatorCommand(cl);
    }
}
