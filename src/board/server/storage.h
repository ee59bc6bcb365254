#pragma once
// The board's storage: one connection to SQLite or PostgreSQL through SOCI, one schema and one
// set of statements for both (bound parameters only), numbered migrations. Every call may
// throw DatabaseError, after which the connection is not used again.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/server/keys.h"

namespace soci {
class session;
}

namespace board_server {

enum class Engine { sqlite, postgresql };

struct DatabaseUrl {
    Engine engine = Engine::sqlite;
    std::string target;  // the SQLite file, or the libpq connection string
};

// sqlite:PATH, postgresql://… or postgresql: alone; nullopt for anything else.
std::optional<DatabaseUrl> parseDatabaseUrl(std::string_view url);
// The database as the log names it: "SQLite PATH", or "PostgreSQL" (its connection string
// may hold a password).
std::string databaseName(const DatabaseUrl& url);

// The database could not be reached, or a statement on it failed.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// This instance's key is not the one the database knows.
class KeyMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NewGame {
    int place = 0;
    int level = 0;
    int slot = 0;
    std::string name;
    std::string nameSjis;  // base64url
    long long strikes = 0;
    long long hits = 0;
    bool suspect = false;
};

struct StoredGame {
    long long id = 0;
    long long submissionId = 0;
    std::string challengeId;
    int place = 0;
    int level = 0;
    int slot = 0;
    std::string name;
    long long strikes = 0;
    long long hits = 0;
    bool suspect = false;
    bool hidden = false;
    std::int64_t submittedAt = 0;
};

struct BoardEntry {
    long long id = 0;
    std::string name;
    long long strikes = 0;
    long long hits = 0;
    std::int64_t submittedAt = 0;
};

struct StoredSubmission {
    long long id = 0;
    std::string script;
    std::string startFile;  // base64url
    std::string engineBuild;
};

class Database {
public:
    explicit Database(const DatabaseUrl& url);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Engine engine() const { return engine_; }

    // Applies the migrations this database has not had, each in its transaction; returns the
    // numbers applied.
    std::vector<int> migrate();
    int schemaVersion();

    // Checks the key against the fingerprint the database keeps (the first instance records
    // it; a key file whose second line is the recorded key rotates it). Returns until when
    // (seconds since 1970) the previous key still verifies, or 0. Throws KeyMismatch.
    std::int64_t checkKey(const KeyFile& keys, std::int64_t now, std::int64_t previousLife);

    std::vector<StoredGame> gamesOfChallenge(const std::string& challengeId);
    // The places in the run of the challenge's games deleted (`deleteGame`): counted, though
    // no game of theirs is kept.
    std::vector<int> deletedPlaces(const std::string& challengeId);
    // Stores the submission and its games in one transaction; nullopt, with nothing stored,
    // when another submission counted one of these games first.
    std::optional<std::vector<long long>> store(const std::string& challengeId,
                                                const std::string& clock, const std::string& script,
                                                const std::string& startFile,
                                                const std::string& engineBuild, std::int64_t now,
                                                const std::vector<NewGame>& games);
    // The game's place this week on its level, or nullopt when it is in no board this week.
    std::optional<long long> rankThisWeek(const StoredGame& game, std::int64_t now);
    std::vector<BoardEntry> board(int level, std::int64_t since, int limit);
    // A text that two calls on this connection give alike only when no other connection
    // committed anything in between: SQLite's data version, PostgreSQL's snapshot (whose
    // transactions seen as committed only grow, so an equal one sees the same rows).
    std::string changeMark();
    void ping();

    // operator commands
    std::vector<StoredGame> games(bool suspectOnly, std::optional<int> level);
    std::optional<StoredGame> game(long long id);
    bool setHidden(long long id, bool hidden);
    bool deleteGame(long long id);
    std::optional<StoredSubmission> submission(long long id);
    // a consistent copy of a SQLite database, taken while it serves
    void backup(const std::string& file);

private:
    template <typename F>
    auto guarded(F&& body) -> decltype(body());
    void begin();
    void commit();
    void rollback();  // never throws
    class Transaction;
    // SQLite: a passive checkpoint of the log, unless one is under way
    void checkpoint();
    struct CountedGame {
        long long submissionId = 0;
        int level = 0;
        long long submittedAt = 0, hits = 0, strikes = 0;
        bool hidden = false;
    };
    std::optional<CountedGame> countedGame(long long id);
    void countGame(
        const CountedGame& game,
        long long delta);  // SQLite: a passive checkpoint of the log, unless one is under way

    Engine engine_;
    std::unique_ptr<soci::session> sql_;
    // the board's read, prepared once a connection: it is the most frequent request
    struct BoardRead;
    std::unique_ptr<BoardRead> boardRead_;
    struct Writes;
    std::unique_ptr<Writes> writes_;
    struct SubmissionReads;
    std::unique_ptr<SubmissionReads> reads_;
};

}  // namespace board_server
