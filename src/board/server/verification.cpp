/*
 * Turns one submitted run into an answer: the body is parsed, its challenge verified, the script
 * replayed, and the games the replay finished are stored under the challenge's id. The cheap
 * checks come before the replay, and the replay before the first use of the database. A loop then
 * works out which games are fresh, refuses or stores them, and starts over when another submission
 * counted one of them first. A database error in that loop drops the connection and becomes an
 * "unavailable" answer, while one met in ranking a game costs only its rank.
 */
#include "board/server/verification.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "board/server/encoding.h"
#include "board/server/limits.h"
#include "machine/base64url.h"

namespace board_server {
namespace {

// The start file is held twice: the replay takes the decoded bytes, the store takes the text as it
// was sent.
struct Submission {
    std::string challenge;
    std::vector<std::uint8_t> file;
    std::string fileText;
    std::string script;
};

// Each path that returns nullopt sets problem first; submit passes it on as the text of the 400
// answer.
std::optional<Submission> parseSubmission(std::string_view body, std::string& problem) {
    // With exceptions turned off, a body that does not parse gives a discarded value, so it has to
    // be tested before any field is looked up.
    const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        problem = "the body is not a JSON object";
        return std::nullopt;
    }
    Submission s;
    for (const char* field : {"challenge", "file", "script"}) {
        const auto it = json.find(field);
        if (it == json.end() || !it->is_string()) {
            problem = std::string("\"") + field + "\" is missing or not a string";
            return std::nullopt;
        }
    }
    // The loop above must come first: operator[] on a const object has no defined result for a
    // missing key, and get would throw on a value that is not a string.
    s.challenge = json["challenge"].get<std::string>();
    s.fileText = json["file"].get<std::string>();
    s.script = json["script"].get<std::string>();
    if (!s.fileText.empty()) {
        auto bytes = machine::fromBase64Url(s.fileText);
        if (!bytes) {
            problem = "\"file\" is not base64url";
            return std::nullopt;
        }
        s.file = std::move(*bytes);
    }
    return s;
}

// The script's first item, when it is a {clock …}: read before the replay, so that a script
// for another challenge costs no replay.
std::optional<std::string> leadingClock(std::string_view script) {
    std::size_t i = 0;
    while (i < script.size() &&
           (script[i] == ' ' || script[i] == '\t' || script[i] == '\n' || script[i] == '\r'))
        ++i;
    script.remove_prefix(i);
    constexpr std::string_view kOpen = "{clock ";
    if (!script.starts_with(kOpen)) return std::nullopt;
    const auto close = script.find('}');
    // An unclosed item counts as no clock. That refuses nothing yet: submit goes on to the replay
    // and judges by the clock the replay reports.
    if (close == std::string_view::npos) return std::nullopt;
    // In "{clock 1234} ..." the brace is at 11 and the opening is 7 long, so 4 characters from
    // index 7 are taken: "1234".
    return std::string(script.substr(kOpen.size(), close - kOpen.size()));
}

NewGame newGame(const board::ReplayedGame& g) {
    NewGame n;
    n.place = g.place;
    n.level = g.level;
    n.slot = g.slot;
    n.name = g.nameUtf8;
    // The name's raw bytes need not be valid UTF-8, so they travel as base64url text beside the
    // readable name.
    n.nameSjis = machine::toBase64Url(
        std::span(reinterpret_cast<const std::uint8_t*>(g.nameSjis.data()), g.nameSjis.size()));
    n.strikes = g.strikes;
    n.hits = g.hits;
    n.suspect = g.suspect;
    return n;
}

// Every game is stored or none; a game another submission counted meanwhile means the
// decision is taken again on what is counted now. Each round lost means more of the run's
// games counted, so a few rounds settle any race.
constexpr int kStoreRounds = 8;
// Before those rounds, one that takes none of the run's games as counted, without reading
// them: nearly every submission is its challenge's first. Should a game be counted already,
// the store finds it and stores nothing; any answer but 201 is taken on what is counted.
constexpr int kGuessRound = -1;

// The refusals of a run whose fresh games (those not counted yet) would be stored: played
// faster than --min-play allows, or a name the board does not take.
std::optional<Answer> refuseFresh(const VerificationSettings& settings, const Challenge& challenge,
                                  const std::vector<const board::ReplayedGame*>& fresh,
                                  std::int64_t now) {
    if (settings.minPlay > 0) {
        // The slack is added to the challenge's age, in the player's favour: with minPlay 1 and
        // 600 play seconds, a challenge passes once its age plus the slack reaches 600. The age in
        // the refusal's text leaves the slack out.
        const std::int64_t slack = std::chrono::seconds(kClockSlack).count();
        // back() needs at least one fresh game; submit answers 409 before calling here with none.
        const double needed = settings.minPlay * fresh.back()->playSeconds;
        const double elapsed = static_cast<double>(now - challenge.issued + slack);
        if (elapsed < needed)
            return errorAnswer(422, "too-soon",
                               "the run's games take " +
                                   std::to_string(static_cast<long long>(std::ceil(needed))) +
                                   " s to play; the challenge is " +
                                   std::to_string(now - challenge.issued) + " s old");
    }
    for (const auto* g : fresh)
        if (!board::nameAcceptable(g->nameUtf8))
            return errorAnswer(422, "bad-name",
                               "the name of the game at level " + std::to_string(g->level) +
                                   " slot " + std::to_string(g->slot) +
                                   " is empty or holds control characters");
    return std::nullopt;
}

}  // namespace

nlohmann::ordered_json gameJson(Connection& db, const StoredGame& game, std::int64_t now) {
    // The rank stays null in three cases: a suspect game, a game in no board this week, and a
    // failed database read.
    nlohmann::ordered_json rank = nullptr;
    if (!game.suspect) {
        // the game is stored: a database lost now leaves its rank unknown, not the answer
        try {
            const auto r = db.get().rankThisWeek(game, now);
            if (r) rank = *r;
        } catch (const DatabaseError&) {
            // The failed connection is given up here, so that the next game's rank is not asked of
            // it.
            db.drop();
        }
    }
    return {{"id", game.id},     {"level", game.level},     {"slot", game.slot},
            {"name", game.name}, {"strikes", game.strikes}, {"hits", game.hits},
            {"rank", rank},      {"suspect", game.suspect}};
}

Answer submit(const VerificationSettings& settings, std::string_view body, Connection& db,
              std::int64_t now) {
    std::string problem;
    const auto submission = parseSubmission(body, problem);
    if (!submission) return errorAnswer(400, "bad-request", problem);

    const auto challenge = settings.signer->verify(submission->challenge, now);
    if (!challenge)
        return errorAnswer(403, "bad-challenge", "the challenge was not issued by this board");
    const std::int64_t slack = std::chrono::seconds(kClockSlack).count();
    // A submission exactly at expires plus the slack is still taken.
    if (now > challenge->expires + slack)
        return errorAnswer(410, "challenge-expired",
                           "the challenge expired at " + isoTime(challenge->expires));

    const auto clock = leadingClock(submission->script);
    // Only a clock that is present and different is refused here; a script without a leading one
    // passes on to the check after the replay.
    if (clock && *clock != challenge->clock)
        return errorAnswer(422, "bad-script", "the script's clock is not the challenge's");
    const board::ReplayResult replay =
        board::replayRun(submission->script, submission->file, settings.bounds);
    if (replay.verdict != board::ReplayVerdict::played)
        return errorAnswer(422, "bad-script", replay.problem);
    // This check is the binding one: it uses the clock the replay itself found, and a script with
    // none ends here.
    if (!replay.clock || *replay.clock != challenge->clock)
        return errorAnswer(422, "bad-script",
                           "the script does not start with the challenge's clock");
    if (replay.games.empty()) return errorAnswer(422, "no-game", "the replay finished no game");

    try {
        for (int round = kGuessRound; round < kStoreRounds; ++round) {
            // Fetched anew each round and not used after gameJson, which may drop the connection.
            Database& database = db.get();
            const bool guess = round == kGuessRound;
            const auto counted =
                guess ? std::vector<StoredGame>() : database.gamesOfChallenge(challenge->id);
            std::set<int> countedPlaces;
            // Places identify a run's games within its challenge, so a replayed game and a stored
            // one are the same game when their places match.
            for (const auto& g : counted) countedPlaces.insert(g.place);
            // a game deleted at its player's request counts no more, nor again
            if (!guess)
                for (int place : database.deletedPlaces(challenge->id)) countedPlaces.insert(place);
            // The pointers refer into replay.games, which outlives the loop, and keep its order.
            // In the guess round every game is fresh, so the 409 below can only come from a round
            // that has read the database.
            std::vector<const board::ReplayedGame*> fresh;
            for (const auto& g : replay.games)
                if (!countedPlaces.contains(g.place)) fresh.push_back(&g);

            if (fresh.empty()) {
                Answer a = errorAnswer(409, "already-counted",
                                       "every game of this run was counted before");
                // Deleted games are in countedPlaces but not in counted, so a run whose games were
                // all deleted gets 409 with an empty list.
                a.body["games"] = nlohmann::ordered_json::array();
                for (const auto& g : replay.games)
                    for (const auto& c : counted)
                        if (c.place == g.place) a.body["games"].push_back(gameJson(db, c, now));
                return a;
            }
            if (std::optional<Answer> refusal = refuseFresh(settings, *challenge, fresh, now)) {
                // The guess may have judged a game that is already counted and would not be fresh,
                // so its refusal is not final: the next round reads what is counted and judges
                // only the rest.
                if (guess) continue;
                return *refusal;
            }

            std::vector<NewGame> games;
            for (const auto* g : fresh) games.push_back(newGame(*g));
            const auto ids =
                database.store(challenge->id, challenge->clock, submission->script,
                               submission->fileText, std::string(board::engineBuild()), now, games);
            // Nothing was stored, so the next round can start from a fresh read without undoing
            // anything.
            if (!ids) continue;
            Answer a;
            a.status = 201;
            a.body["games"] = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < games.size(); ++i) {
                StoredGame s;
                // The ids are matched to the games by index, so store must return one for each
                // game in the order given.
                s.id = (*ids)[i];
                s.challengeId = challenge->id;
                s.place = games[i].place;
                s.level = games[i].level;
                s.slot = games[i].slot;
                s.name = games[i].name;
                s.strikes = games[i].strikes;
                s.hits = games[i].hits;
                s.suspect = games[i].suspect;
                s.hidden = games[i].suspect;
                s.submittedAt = now;
                a.body["games"].push_back(gameJson(db, s, now));
            }
            return a;
        }
        return errorAnswer(503, "unavailable",
                           "the games were being counted by other submissions; try again");
    } catch (const DatabaseError& e) {
        // Failures in gameJson are caught there, so once the games are stored a lost rank cannot
        // turn the 201 into this answer.
        db.drop();
        return unavailable(e.what());
    }
}

}  // namespace board_server
