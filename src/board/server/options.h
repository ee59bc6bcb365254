#pragma once
// The command line of noknok-board: `serve` and the operator commands.
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/server/limits.h"
#include "board/server/storage.h"

namespace board_server {

struct ServeOptions {
    std::string listenHost = "127.0.0.1";
    unsigned short listenPort = 8099;
    std::string databaseText = "sqlite:board.db";
    DatabaseUrl database{Engine::sqlite, "board.db"};
    std::optional<std::string> site;
    std::vector<std::string> allowOrigins;
    std::optional<std::string> secretFile;
    std::chrono::seconds challengeLife{86400};
    double minPlay = 1;
    double rateScale = 1;
    std::vector<std::string> trustedProxies;
    unsigned threads = 0;  // 0: the number of processors
    // fewer for a test (NOKNOK_BOARD_MAX_CONNECTIONS)
    std::size_t maxConnections = kMaxConnections;
};

enum class Verb { serve, migrate, list, hide, unhide, remove, reverify, backup, help, version };

struct CommandLine {
    Verb verb = Verb::help;
    ServeOptions serve;
    // operator commands
    bool suspectOnly = false;
    std::optional<int> level;
    long long id = 0;
    std::string file;
};

struct BadCommandLine {
    std::string message;
};

std::variant<CommandLine, BadCommandLine> parseCommandLine(const std::vector<std::string>& args);
const char* usageText();

// Takes NOKNOK_BOARD_MAX_CONNECTIONS (the variable's value, or null when unset) into the
// options; a message when it is not a number from 1 to kMaxConnections.
std::optional<std::string> takeEnvironment(ServeOptions& options, const char* maxConnections);

// The key file's default: board.secret beside a SQLite file; none for PostgreSQL.
std::optional<std::string> defaultSecretFile(const DatabaseUrl& url);

}  // namespace board_server
