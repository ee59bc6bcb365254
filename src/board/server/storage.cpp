#include "board/server/storage.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "board/server/encoding.h"
#include "board_migrations.h"

namespace board_server {
namespace {

// PostgreSQL instances that migrate or record their key at once wait on these, in their
// transaction; the numbers are the board's own (ASCII "nokm" and "nokk").
constexpr long long kMigrationLock = 0x6e6f6b6d;
constexpr long long kKeyLock = 0x6e6f6b6b;
// Writers of one SQLite file wait for each other this long before the statement fails.
constexpr int kSqliteBusySeconds = 10;

// The writers of this process take turns here before they ask SQLite for its write lock:
// SQLite's own wait for a busy lock sleeps in steps of up to 100 ms, which would leave the
// replay workers idle behind each other. Other processes still wait on the busy timeout.
std::mutex& sqliteWriters() {
    static std::mutex m;
    return m;
}

// A checkpoint copies the log's pages into the database file and syncs both: milliseconds, and
// far longer on a busy disk. SQLite would run one inside the commit that fills its log, while
// that writer holds its turn and every other writer waits behind it. The board's connections
// leave that out; instead a writer checkpoints after every kCommitsPerCheckpoint commits of the
// process, once it has given its turn up. A passive checkpoint neither waits for the writers
// nor stops them, and the log stays about as long as SQLite's own 1,000 pages would keep it.
constexpr unsigned kCommitsPerCheckpoint = 100;
std::atomic<unsigned> sqliteCommits{0};
std::atomic<bool> sqliteCheckpointing{false};

std::vector<std::string> statementsOf(std::string_view script) {
    std::vector<std::string> statements;
    std::string current;
    for (std::size_t i = 0; i < script.size();) {
        const auto end = script.find('\n', i);
        std::string_view line = script.substr(i, end == std::string_view::npos ? end : end - i);
        i = end == std::string_view::npos ? script.size() : end + 1;
        if (line.starts_with("--")) continue;
        current += line;
        current += '\n';
        if (!line.empty() && line.back() == ';') {
            current.erase(current.find_last_of(';'));
            statements.push_back(current);
            current.clear();
        }
    }
    return statements;
}

// Adds `delta` to the visible games of a week, level, hits and strikes (week_counts).
const std::string kCountGames =
    "INSERT INTO week_counts (level, week_start, hits, strikes, games) VALUES (:l, :w, :h, :s, "
    ":n) ON CONFLICT (level, week_start, hits, strikes) DO UPDATE SET games = week_counts.games "
    "+ excluded.games";

const std::string kGameColumns =
    "id, submission_id, challenge_id, place, level, slot, name, strikes, hits, suspect, hidden, "
    "submitted_at";

// Reads the rows of a statement whose columns are kGameColumns.
std::vector<StoredGame> readGames(soci::session& sql, const std::string& query,
                                  const std::vector<long long>& numbers,
                                  const std::vector<std::string>& texts) {
    StoredGame g;
    int suspect = 0;
    int hidden = 0;
    long long submittedAt = 0;
    soci::statement st(sql);
    st.alloc();
    st.exchange(soci::into(g.id));
    st.exchange(soci::into(g.submissionId));
    st.exchange(soci::into(g.challengeId));
    st.exchange(soci::into(g.place));
    st.exchange(soci::into(g.level));
    st.exchange(soci::into(g.slot));
    st.exchange(soci::into(g.name));
    st.exchange(soci::into(g.strikes));
    st.exchange(soci::into(g.hits));
    st.exchange(soci::into(suspect));
    st.exchange(soci::into(hidden));
    st.exchange(soci::into(submittedAt));
    for (const auto& n : numbers) st.exchange(soci::use(n));
    for (const auto& t : texts) st.exchange(soci::use(t));
    st.prepare(query);
    st.define_and_bind();
    std::vector<StoredGame> out;
    if (st.execute(true)) {
        do {
            g.suspect = suspect != 0;
            g.hidden = hidden != 0;
            g.submittedAt = submittedAt;
            out.push_back(g);
        } while (st.fetch());
    }
    return out;
}

}  // namespace

std::string databaseName(const DatabaseUrl& url) {
    return url.engine == Engine::sqlite ? "SQLite " + url.target : std::string("PostgreSQL");
}

std::optional<DatabaseUrl> parseDatabaseUrl(std::string_view url) {
    if (url.starts_with("sqlite:")) {
        std::string path(url.substr(7));
        if (path.empty()) return std::nullopt;
        return DatabaseUrl{Engine::sqlite, path};
    }
    if (url == "postgresql:") return DatabaseUrl{Engine::postgresql, ""};
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        return DatabaseUrl{Engine::postgresql, std::string(url)};
    return std::nullopt;
}

template <typename F>
auto Database::guarded(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const KeyMismatch&) {
        throw;
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        throw DatabaseError(e.what());
    }
}

Database::Database(const DatabaseUrl& url) : engine_(url.engine) {
    guarded([&] {
        if (engine_ == Engine::sqlite) {
            // SOCI reads the connection string as blank-separated pairs: a value with blanks
            // or quotes is quoted, its quotes doubled
            std::string quoted = "\"";
            for (char c : url.target) {
                if (c == '"') quoted += '"';
                quoted += c;
            }
            quoted += '"';
            sql_ = std::make_unique<soci::session>(
                *soci::factory_sqlite3(),
                "db=" + quoted + " timeout=" + std::to_string(kSqliteBusySeconds));
            // WAL keeps every committed transaction through a killed process; NORMAL leaves
            // out only the fsync that guards against a lost machine
            *sql_ << "PRAGMA journal_mode=WAL";
            *sql_ << "PRAGMA synchronous=NORMAL";
            *sql_ << "PRAGMA wal_autocheckpoint=0";
            *sql_ << "PRAGMA foreign_keys=ON";
        } else {
            sql_ = std::make_unique<soci::session>(*soci::factory_postgresql(), url.target);
            // the notices of CREATE … IF NOT EXISTS are not the log's business
            *sql_ << "SET client_min_messages TO WARNING";
        }
        return 0;
    });
}

struct Database::BoardRead {
    int level = 0;
    long long since = 0;
    int limit = 0;
    BoardEntry row;
    long long submittedAt = 0;
    soci::statement statement;
    long long version = 0;
    std::string snapshot;
    soci::statement mark;

    BoardRead(soci::session& sql, Engine engine)
        : statement((sql.prepare << "SELECT id, name, strikes, hits, submitted_at FROM games "
                                    "WHERE level = :l AND hidden = 0 AND submitted_at >= :w "
                                    "ORDER BY level, hidden, hits DESC, strikes, submitted_at, "
                                    "id LIMIT :n",
                     soci::use(level), soci::use(since), soci::use(limit), soci::into(row.id),
                     soci::into(row.name), soci::into(row.strikes), soci::into(row.hits),
                     soci::into(submittedAt))),
          // the text of txid_current_snapshot, which every PostgreSQL since 8.3 has
          mark(engine == Engine::sqlite
                   ? (sql.prepare << "PRAGMA data_version", soci::into(version))
                   : (sql.prepare << "SELECT txid_current_snapshot()::text",
                      soci::into(snapshot))) {}
};

// The statements of a submission's transaction, prepared once a connection: the writers
// take turns, so the shorter their turn the more replays are stored a second.
struct Database::Writes {
    std::string challengeId, clock, script, startFile, engineBuild;
    long long at = 0;
    long long submissionId = 0;
    soci::statement insertSubmission;
    NewGame game;
    int suspect = 0;
    long long gameId = 0;
    soci::statement insertGame;
    int countLevel = 0;
    long long countWeek = 0, countHits = 0, countStrikes = 0, countDelta = 0;
    soci::statement countGames;

    explicit Writes(soci::session& sql)
        : insertSubmission((sql.prepare << "INSERT INTO submissions (challenge_id, clock, script, "
                                           "start_file, engine_build, submitted_at) VALUES (:c, "
                                           ":k, :s, :f, :e, :t) RETURNING id",
                            soci::use(challengeId), soci::use(clock), soci::use(script),
                            soci::use(startFile), soci::use(engineBuild), soci::use(at),
                            soci::into(submissionId))),
          // nothing where the place was counted before, or deleted since
          insertGame((sql.prepare << "INSERT INTO games (submission_id, challenge_id, place, "
                                     "level, slot, name, name_sjis, strikes, hits, suspect, "
                                     "hidden, submitted_at) SELECT :u, :c, :p, :l, :s, :n, :j, :k, "
                                     ":h, :q, :d, :t WHERE NOT EXISTS (SELECT 1 FROM deleted_games "
                                     "WHERE challenge_id = :c2 AND place = :p2) ON CONFLICT "
                                     "(challenge_id, place) DO NOTHING RETURNING id",
                      soci::use(submissionId), soci::use(challengeId), soci::use(game.place),
                      soci::use(game.level), soci::use(game.slot), soci::use(game.name),
                      soci::use(game.nameSjis), soci::use(game.strikes), soci::use(game.hits),
                      soci::use(suspect), soci::use(suspect), soci::use(at), soci::use(challengeId),
                      soci::use(game.place), soci::into(gameId))),
          countGames((sql.prepare << kCountGames, soci::use(countLevel), soci::use(countWeek),
                      soci::use(countHits), soci::use(countStrikes), soci::use(countDelta))) {}
};

// The reads of every submission, prepared once a connection as well.
struct Database::SubmissionReads {
    std::string challengeId;
    StoredGame row;
    int suspect = 0, hidden = 0;
    long long submittedAt = 0;
    soci::statement counted;
    StoredGame ranked;
    long long since = 0, at = 0, before = 0;
    soci::statement rank;

    static std::string rankQuery() {
        // The games before this one: the better scores and its own, added up from the week's
        // counts, less its own score's games from this one on (a game just stored has only
        // those stored since behind it), counted in two ranges of the board's index.
        const std::string counted =
            "SELECT COALESCE(SUM(games), 0) FROM week_counts WHERE "
            "level = :l AND week_start >= :w";
        const std::string tied =
            "SELECT COUNT(*) FROM games WHERE level = :l AND hidden = 0 AND hits = :h AND "
            "strikes = :s";
        return "SELECT CAST((" + counted + " AND hits > :h) + (" + counted +
               " AND hits = :h AND strikes <= :s) - (" + tied + " AND submitted_at > :t) - (" +
               tied + " AND submitted_at = :t AND id >= :i) AS BIGINT)";
    }

    explicit SubmissionReads(soci::session& sql)
        : counted((sql.prepare << "SELECT " + kGameColumns +
                                      " FROM games WHERE challenge_id = :c ORDER BY place",
                   soci::into(row.id), soci::into(row.submissionId), soci::into(row.challengeId),
                   soci::into(row.place), soci::into(row.level), soci::into(row.slot),
                   soci::into(row.name), soci::into(row.strikes), soci::into(row.hits),
                   soci::into(suspect), soci::into(hidden), soci::into(submittedAt),
                   soci::use(challengeId))),
          rank((sql.prepare << rankQuery(), soci::use(ranked.level, "l"), soci::use(since, "w"),
                soci::use(ranked.hits, "h"), soci::use(ranked.strikes, "s"), soci::use(at, "t"),
                soci::use(ranked.id, "i"), soci::into(before))) {}
};

Database::~Database() = default;

void Database::begin() {
    // SQLite: take the write lock at the start, so that two writers never both read and
    // then find they cannot write
    if (engine_ == Engine::sqlite)
        *sql_ << "BEGIN IMMEDIATE";
    else
        *sql_ << "BEGIN";
}

void Database::commit() {
    *sql_ << "COMMIT";
}

void Database::rollback() {
    try {
        *sql_ << "ROLLBACK";
    } catch (const std::exception&) {
        // the connection is gone: so is the transaction
    }
}

// A transaction begun on construction and rolled back on destruction unless committed: on
// every return before the commit and on every exception.
class Database::Transaction {
public:
    explicit Transaction(Database& db) : db_(db) { db_.begin(); }
    ~Transaction() {
        if (!committed_) db_.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        db_.commit();
        committed_ = true;
    }

private:
    Database& db_;
    bool committed_ = false;
};

int Database::schemaVersion() {
    return guarded([&] {
        *sql_ << "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                 "applied_at BIGINT NOT NULL)";
        int version = 0;
        soci::indicator ind = soci::i_ok;
        *sql_ << "SELECT MAX(version) FROM schema_version", soci::into(version, ind);
        return ind == soci::i_ok ? version : 0;
    });
}

std::vector<int> Database::migrate() {
    return guarded([&] {
        // a schema this program does not know was written by a newer one, whose tables this
        // program would misread and whose rows it could break
        const int newest = std::end(kMigrations)[-1].number;
        if (const int at = schemaVersion(); at > newest) {
            throw DatabaseError("its schema is at version " + std::to_string(at) +
                                ", newer than this program's " + std::to_string(newest) +
                                " (a newer noknok-board wrote it)");
        }
        std::vector<int> applied;
        for (const auto& migration : kMigrations) {
            Transaction transaction(*this);
            if (engine_ == Engine::postgresql)
                *sql_ << "SELECT pg_advisory_xact_lock(:k)", soci::use(kMigrationLock);
            *sql_ << "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                     "applied_at BIGINT NOT NULL)";
            int version = 0;
            soci::indicator ind = soci::i_ok;
            *sql_ << "SELECT MAX(version) FROM schema_version", soci::into(version, ind);
            if (ind == soci::i_ok && version >= migration.number) continue;
            const char* script =
                engine_ == Engine::sqlite ? migration.sqlite : migration.postgresql;
            for (const auto& statement : statementsOf(script)) *sql_ << statement;
            const long long now = unixNow();
            *sql_ << "INSERT INTO schema_version (version, applied_at) VALUES (:v, :t)",
                soci::use(migration.number), soci::use(now);
            transaction.commit();
            applied.push_back(migration.number);
        }
        return applied;
    });
}

std::int64_t Database::checkKey(const KeyFile& keys, std::int64_t now, std::int64_t previousLife) {
    return guarded([&] {
        const std::string current = fingerprint(keys.current);
        const std::string previous = keys.previous ? fingerprint(*keys.previous) : std::string();
        Transaction transaction(*this);
        if (engine_ == Engine::postgresql)
            *sql_ << "SELECT pg_advisory_xact_lock(:k)", soci::use(kKeyLock);
        std::string recorded;
        *sql_ << "SELECT fingerprint FROM board_keys WHERE retired_at IS NULL",
            soci::into(recorded);
        const bool any = sql_->got_data();
        const long long t = now;
        std::int64_t previousUntil = 0;
        if (!any) {
            *sql_ << "INSERT INTO board_keys (fingerprint, added_at) VALUES (:f, :t)",
                soci::use(current), soci::use(t);
        } else if (recorded == current) {
            if (!previous.empty()) {
                long long retired = 0;
                soci::indicator ind = soci::i_null;
                *sql_ << "SELECT retired_at FROM board_keys WHERE fingerprint = :f",
                    soci::use(previous), soci::into(retired, ind);
                if (sql_->got_data() && ind == soci::i_ok) previousUntil = retired + previousLife;
            }
        } else if (!previous.empty() && recorded == previous) {
            // the rotation: the recorded key becomes the previous one from now on
            *sql_ << "UPDATE board_keys SET retired_at = :t WHERE fingerprint = :f", soci::use(t),
                soci::use(previous);
            *sql_ << "DELETE FROM board_keys WHERE fingerprint = :f", soci::use(current);
            *sql_ << "INSERT INTO board_keys (fingerprint, added_at) VALUES (:f, :t)",
                soci::use(current), soci::use(t);
            previousUntil = now + previousLife;
        } else {
            throw KeyMismatch(
                "the secret file's key is not the one this database was set up with (every "
                "instance sharing a database must use the same key)");
        }
        transaction.commit();
        return previousUntil;
    });
}

std::vector<StoredGame> Database::gamesOfChallenge(const std::string& challengeId) {
    return guarded([&] {
        if (!reads_) reads_ = std::make_unique<SubmissionReads>(*sql_);
        SubmissionReads& r = *reads_;
        r.challengeId = challengeId;
        std::vector<StoredGame> out;
        if (r.counted.execute(true)) {
            do {
                r.row.suspect = r.suspect != 0;
                r.row.hidden = r.hidden != 0;
                r.row.submittedAt = r.submittedAt;
                out.push_back(r.row);
            } while (r.counted.fetch());
        }
        return out;
    });
}

std::vector<int> Database::deletedPlaces(const std::string& challengeId) {
    return guarded([&] {
        std::vector<int> places;
        soci::rowset<int> rows =
            (sql_->prepare << "SELECT place FROM deleted_games WHERE challenge_id = :c",
             soci::use(challengeId));
        for (int place : rows) places.push_back(place);
        return places;
    });
}

std::optional<std::vector<long long>> Database::store(
    const std::string& challengeId, const std::string& clock, const std::string& script,
    const std::string& startFile, const std::string& engineBuild, std::int64_t now,
    const std::vector<NewGame>& games) {
    return guarded([&]() -> std::optional<std::vector<long long>> {
        std::unique_lock<std::mutex> turn;
        if (engine_ == Engine::sqlite) turn = std::unique_lock(sqliteWriters());
        const auto checkpointAfterTurn = [&] {
            if (engine_ != Engine::sqlite || ++sqliteCommits % kCommitsPerCheckpoint != 0) return;
            turn.unlock();
            checkpoint();
        };
        if (!writes_) writes_ = std::make_unique<Writes>(*sql_);
        Writes& w = *writes_;
        Transaction transaction(*this);
        w.challengeId = challengeId;
        w.clock = clock;
        w.script = script;
        w.startFile = startFile;
        w.engineBuild = engineBuild;
        w.at = now;
        w.insertSubmission.execute(true);
        // read to its end, so that SQLite's statement is done before the commit
        const long long submissionId = w.submissionId;
        while (w.insertSubmission.fetch()) {
        }
        w.submissionId = submissionId;
        std::vector<long long> ids;
        for (const NewGame& g : games) {
            w.game = g;
            w.suspect = g.suspect ? 1 : 0;
            const bool inserted = w.insertGame.execute(true);
            const long long gameId = w.gameId;
            while (w.insertGame.fetch()) {
            }
            // counted meanwhile by another submission: this one stores nothing
            if (!inserted) return std::nullopt;
            ids.push_back(gameId);
        }
        // the week's counts after every game's row, each in one order: two submissions never
        // wait for each other's counts the other way round
        std::map<std::tuple<int, long long, long long>, long long> visible;
        for (const NewGame& g : games)
            if (!g.suspect) ++visible[{g.level, g.hits, g.strikes}];
        w.countWeek = weekStart(now);
        for (const auto& [score, count] : visible) {
            std::tie(w.countLevel, w.countHits, w.countStrikes) = score;
            w.countDelta = count;
            w.countGames.execute(true);
        }
        transaction.commit();
        checkpointAfterTurn();
        return ids;
    });
}

void Database::checkpoint() {
    if (sqliteCheckpointing.exchange(true)) return;
    try {
        *sql_ << "PRAGMA wal_checkpoint(PASSIVE)";
    } catch (const std::exception&) {
        // the next checkpoint copies what this one left; a lost connection shows at once
    }
    sqliteCheckpointing = false;
}

std::optional<long long> Database::rankThisWeek(const StoredGame& game, std::int64_t now) {
    return guarded([&]() -> std::optional<long long> {
        const long long since = weekStart(now);
        if (game.hidden || game.submittedAt < since) return std::nullopt;
        if (!reads_) reads_ = std::make_unique<SubmissionReads>(*sql_);
        SubmissionReads& r = *reads_;
        r.ranked = game;
        r.since = since;
        r.at = game.submittedAt;
        r.rank.execute(true);
        const long long before = r.before;
        while (r.rank.fetch()) {
        }
        return before + 1;
    });
}

std::vector<BoardEntry> Database::board(int level, std::int64_t since, int limit) {
    return guarded([&] {
        if (!boardRead_) boardRead_ = std::make_unique<BoardRead>(*sql_, engine_);
        BoardRead& read = *boardRead_;
        read.level = level;
        read.since = since;
        read.limit = limit;
        std::vector<BoardEntry> out;
        if (read.statement.execute(true)) {
            do {
                read.row.submittedAt = read.submittedAt;
                out.push_back(read.row);
            } while (read.statement.fetch());
        }
        return out;
    });
}

std::string Database::changeMark() {
    return guarded([&] {
        if (!boardRead_) boardRead_ = std::make_unique<BoardRead>(*sql_, engine_);
        BoardRead& read = *boardRead_;
        read.mark.execute(true);
        std::string mark = engine_ == Engine::sqlite ? std::to_string(read.version) : read.snapshot;
        // read to its end: an unfinished statement would hold SQLite's read transaction open
        // between requests, and no checkpoint could pass it
        while (read.mark.fetch()) {
        }
        return mark;
    });
}

void Database::ping() {
    guarded([&] {
        int one = 0;
        *sql_ << "SELECT 1", soci::into(one);
        return 0;
    });
}

std::vector<StoredGame> Database::games(bool suspectOnly, std::optional<int> level) {
    return guarded([&] {
        std::string query = "SELECT " + kGameColumns + " FROM games WHERE 1 = 1";
        std::vector<long long> numbers;
        if (suspectOnly) query += " AND suspect = 1";
        if (level) {
            query += " AND level = :l";
            numbers.push_back(*level);
        }
        query += " ORDER BY id";
        return readGames(*sql_, query, numbers, {});
    });
}

std::optional<StoredGame> Database::game(long long id) {
    return guarded([&]() -> std::optional<StoredGame> {
        auto found =
            readGames(*sql_, "SELECT " + kGameColumns + " FROM games WHERE id = :i", {id}, {});
        if (found.empty()) return std::nullopt;
        return found.front();
    });
}

// The game's row as the week's counts know it: nullopt when there is none.
std::optional<Database::CountedGame> Database::countedGame(long long id) {
    CountedGame g;
    int hidden = 0;
    *sql_ << "SELECT submission_id, level, submitted_at, hits, strikes, hidden FROM games WHERE "
             "id = :i",
        soci::use(id), soci::into(g.submissionId), soci::into(g.level), soci::into(g.submittedAt),
        soci::into(g.hits), soci::into(g.strikes), soci::into(hidden);
    if (!sql_->got_data()) return std::nullopt;
    g.hidden = hidden != 0;
    return g;
}

void Database::countGame(const CountedGame& g, long long delta) {
    long long week = weekStart(g.submittedAt);
    *sql_ << kCountGames, soci::use(g.level), soci::use(week), soci::use(g.hits),
        soci::use(g.strikes), soci::use(delta);
}

bool Database::setHidden(long long id, bool hidden) {
    return guarded([&] {
        Transaction transaction(*this);
        const auto g = countedGame(id);
        if (!g) return false;
        const int value = hidden ? 1 : 0;
        *sql_ << "UPDATE games SET hidden = :h WHERE id = :i", soci::use(value), soci::use(id);
        if (g->hidden != hidden) countGame(*g, hidden ? -1 : 1);
        transaction.commit();
        return true;
    });
}

bool Database::deleteGame(long long id) {
    return guarded([&] {
        Transaction transaction(*this);
        const auto g = countedGame(id);
        if (!g) return false;
        const long long submissionId = g->submissionId;
        *sql_ << "INSERT INTO deleted_games (challenge_id, place) SELECT challenge_id, place FROM "
                 "games WHERE id = :i",
            soci::use(id);
        *sql_ << "DELETE FROM games WHERE id = :i", soci::use(id);
        if (!g->hidden) countGame(*g, -1);
        // the starting file and the script go with the submission's last game
        long long left = 0;
        *sql_ << "SELECT COUNT(*) FROM games WHERE submission_id = :s", soci::use(submissionId),
            soci::into(left);
        if (left == 0) *sql_ << "DELETE FROM submissions WHERE id = :s", soci::use(submissionId);
        transaction.commit();
        return true;
    });
}

std::optional<StoredSubmission> Database::submission(long long id) {
    return guarded([&]() -> std::optional<StoredSubmission> {
        StoredSubmission s;
        s.id = id;
        *sql_ << "SELECT script, start_file, engine_build FROM submissions WHERE id = :i",
            soci::use(id), soci::into(s.script), soci::into(s.startFile), soci::into(s.engineBuild);
        if (!sql_->got_data()) return std::nullopt;
        return s;
    });
}

void Database::backup(const std::string& file) {
    guarded([&] {
        *sql_ << "VACUUM INTO :f", soci::use(file);
        return 0;
    });
}

}  // namespace board_server
