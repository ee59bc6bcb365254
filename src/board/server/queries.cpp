#include "board/server/queries.h"

#include <charconv>
#include <map>

#include "board/server/encoding.h"
#include "game/headings.h"
#include "machine/text_screen.h"

namespace board_server {
namespace {

constexpr int kBoardMostEntries = 100;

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

std::optional<int> smallNumber(const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

}  // namespace

std::string hitRateText(long long strikes, long long hits) {
    std::string text = machine::formatWithFields(
        "####.##", game::hitRate(static_cast<float>(strikes), static_cast<float>(hits)));
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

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
        const auto entries = db.get().board(*level, period == "week" ? weekStart(now) : 0, limit);
        Answer a;
        a.body = {
            {"level", *level}, {"period", period}, {"entries", nlohmann::ordered_json::array()}};
        long long rank = 0;
        for (const auto& e : entries)
            a.body["entries"].push_back({{"rank", ++rank},
                                         {"id", e.id},
                                         {"name", e.name},
                                         {"strikes", e.strikes},
                                         {"hits", e.hits},
                                         {"rate", hitRateText(e.strikes, e.hits)},
                                         {"when", isoTime(e.submittedAt)}});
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
    } catch (const DatabaseError&) {
        db.drop();
        Answer a;
        a.status = 503;
        a.body = {{"database", "unavailable"}};
        return a;
    }
}

}  // namespace board_server
