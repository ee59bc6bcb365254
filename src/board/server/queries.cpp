/*
 * Answers the board's read requests: a fresh challenge, a ranked board and the database's health.
 * A board request is checked in full before the database is touched; then the database's change
 * mark decides whether the encoded text kept on the connection can be sent again or the entries
 * must be read and written anew. Rate texts are kept apart from that, for each thread. A
 * DatabaseError becomes an answer here, after the connection is dropped, so it does not reach the
 * caller.
 */
#include "board/server/queries.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "board/server/encoding.h"
#include "game/headings.h"
#include "machine/text_screen.h"

namespace board_server {
namespace {

constexpr int kBoardMostEntries = 100;
// Boards kept on one connection: the page reads ten (five levels, two periods); past this
// the oldest kept makes room.
constexpr std::size_t kMostKeptBoards = 32;
// Hit rates kept on one thread: each takes an exact decimal expansion to round as the results
// screen does, and a board holds a hundred of them.
constexpr std::size_t kMostKeptRates = 4096;

// For level=3&period=all gives two pairs. Empty pieces, as in a&&b, are skipped, and a word
// without an equals sign gets an empty value. A name given twice gives nullopt rather than letting
// one value win. Names the board does not know are kept in the map and later ignored.
std::optional<std::map<std::string, std::string>> parseQuery(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        std::string key(pair.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // the board's parameters are plain words and digits: anything encoded is not one
        if (out.contains(key)) return std::nullopt;
        out.emplace(std::move(key), std::move(value));
    }
    return out;
}

// The whole text must be a number within the bounds, both included: for 1 to 5, the texts 6, 3x
// and an empty one give nullopt.
std::optional<int> smallNumber(const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// The format has a fixed width, so the padding spaces are cut off before the text goes into an
// answer.
std::string rateText(long long strikes, long long hits) {
    std::string text = machine::formatWithFields(
        "####.##", game::hitRate(static_cast<float>(strikes), static_cast<float>(hits)));
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The board's body as encodeBody would give it, written without building its hundred
// objects: a board read just after a change is the costliest answer of all.
std::string boardText(int level, const std::string& period,
                      const std::vector<BoardEntry>& entries) {
    // Strings go through encodeBody for their quotes and escapes, since a player's name may hold a
    // quote or a backslash; numbers need neither.
    const auto text = [](const std::string& s) { return encodeBody(nlohmann::ordered_json(s)); };
    std::string out =
        "{\"level\":" + std::to_string(level) + ",\"period\":" + text(period) + ",\"entries\":[";
    long long rank = 0;
    for (const auto& e : entries) {
        if (rank > 0) out += ',';
        // The rank is the place in the list, so the entries must come already in board order, and
        // equal results still get different ranks. It is raised here, after the comma test, so the
        // first entry has no comma before it.
        out += "{\"rank\":" + std::to_string(++rank);
        out += ",\"id\":" + std::to_string(e.id);
        out += ",\"name\":" + text(e.name);
        out += ",\"strikes\":" + std::to_string(e.strikes);
        out += ",\"hits\":" + std::to_string(e.hits);
        out += ",\"rate\":" + text(hitRateText(e.strikes, e.hits));
        out += ",\"when\":" + text(isoTime(e.submittedAt));
        out += '}';
    }
    return out + "]}";
}

}  // namespace

// The map belongs to the thread, so no lock is needed. When it holds 4096 pairs it is emptied
// whole before the next one is added, and the text is returned as a copy that this does not
// disturb.
std::string hitRateText(long long strikes, long long hits) {
    thread_local std::map<std::pair<long long, long long>, std::string> kept;
    const auto key = std::make_pair(strikes, hits);
    if (const auto it = kept.find(key); it != kept.end()) return it->second;
    if (kept.size() >= kMostKeptRates) kept.clear();
    return kept.emplace(key, rateText(strikes, hits)).first->second;
}

// Needs no database: the signer makes the token from the time given. The clock and expiry are sent
// beside the token so that the client can read them.
Answer issueChallenge(const ChallengeSigner& signer, std::int64_t now) {
    const auto [challenge, token] = signer.issue(now);
    Answer a;
    a.status = 201;
    a.body = {
        {"challenge", token}, {"clock", challenge.clock}, {"expires", isoTime(challenge.expires)}};
    return a;
}

Answer readBoard(std::string_view query, Connection& db, std::int64_t now) {
    const auto params = parseQuery(query);
    if (!params) return errorAnswer(400, "bad-request", "a query parameter is given twice");
    const auto get = [&](const char* name) -> std::optional<std::string> {
        const auto it = params->find(name);
        if (it == params->end()) return std::nullopt;
        return it->second;
    };
    // The level must be given. The period falls back to week and the limit to 100, so level=3
    // alone asks for the week's first hundred.
    const auto levelText = get("level");
    if (!levelText) return errorAnswer(400, "bad-request", "the query parameter level is missing");
    const auto level = smallNumber(*levelText, 1, 5);
    if (!level) return errorAnswer(400, "bad-request", "level is not 1 to 5");
    const std::string period = get("period").value_or("week");
    if (period != "week" && period != "all")
        return errorAnswer(400, "bad-request", "period is not week or all");
    int limit = kBoardMostEntries;
    if (const auto limitText = get("limit")) {
        const auto n = smallNumber(*limitText, 1, kBoardMostEntries);
        if (!n) return errorAnswer(400, "bad-request", "limit is not 1 to 100");
        limit = *n;
    }
    try {
        Database& database = db.get();
        const std::int64_t since = period == "week" ? weekStart(now) : 0;
        // the mark first: a change committed before the board's read is done makes the next
        // mark differ, so no answer is kept past a change it may not hold
        const std::string mark = database.changeMark();
        auto& kept = db.keptBoards;
        std::erase_if(kept, [&](const KeptBoard& k) { return k.since != 0 && k.since != since; });
        auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptBoard& k) {
            return k.level == *level && k.since == since && k.limit == limit;
        });
        Answer a;
        // An equal mark means no change since the kept text was made, so it is sent without
        // reading the entries. The text is shared and const: replacing the kept pointer later
        // leaves an answer still being sent untouched.
        if (it != kept.end() && it->mark == mark) {
            a.encoded = it->encoded;
            return a;
        }
        const auto entries = database.board(*level, since, limit);
        a.encoded = std::make_shared<const std::string>(boardText(*level, period, entries));
        // A board not kept yet goes to the end, with the front one removed when 32 are held. A
        // stale one is renewed in place, so its position tells when it was first kept, not when it
        // was last used.
        if (it == kept.end()) {
            if (kept.size() >= kMostKeptBoards) kept.erase(kept.begin());
            kept.push_back(KeptBoard{*level, since, limit, mark, a.encoded});
        } else {
            it->mark = mark;
            it->encoded = a.encoded;
        }
        return a;
    } catch (const DatabaseError& e) {
        db.drop();
        return unavailable(e.what());
    }
}

Answer health(Connection& db) {
    try {
        db.get().ping();
        Answer a;
        a.body = {{"database", "ok"}};
        return a;
    } catch (const DatabaseError& e) {
        db.drop();
        Answer a;
        a.status = 503;
        a.body = {{"database", "unavailable"}};
        // The error's text goes to logDetail and not into the body, which says only that the
        // database is unavailable.
        a.logDetail = e.what();
        return a;
    }
}

}  // namespace board_server
