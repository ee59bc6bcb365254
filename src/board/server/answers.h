#pragma once
// What the API answers: a status and a JSON body; an error is {"error", "message"}, with its
// one log line.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "board/server/storage.h"

namespace board_server {

struct Answer {
    unsigned status = 200;
    nlohmann::ordered_json body;
    // the body already encoded (a board kept from an earlier read), sent in place of `body`
    std::shared_ptr<const std::string> encoded;
    long retryAfter = 0;    // seconds, for 429
    std::string logDetail;  // for the log line only, never the client
    bool isError() const { return status >= 400; }
};

// The body as it is sent.
std::string encodeBody(const nlohmann::ordered_json& body);
Answer errorAnswer(unsigned status, std::string_view word, std::string message);
inline Answer unavailable(const std::string& why) {
    Answer a =
        errorAnswer(503, "unavailable", "the database cannot be reached; nothing was stored");
    a.logDetail = why;
    return a;
}

// A board's answer as read on one connection, and the connection's change mark before it
// was read: it stands for a new read while the mark stays the same.
struct KeptBoard {
    int level = 0;
    std::int64_t since = 0;  // 0 for all time, else the week's start
    int limit = 0;
    std::string mark;
    std::shared_ptr<const std::string> encoded;
};

// A database connection for one thread, made when first needed and again after a failure,
// and the boards read on it (a change mark means nothing on another connection).
class Connection {
public:
    explicit Connection(DatabaseUrl url) : url_(std::move(url)) {}
    Database& get() {
        if (!db_) db_ = std::make_unique<Database>(url_);
        return *db_;
    }
    void drop() {
        db_.reset();
        keptBoards.clear();
        dropped_ = true;
    }

    // The answer of `work`, a request's steps on this connection. Should they find lost a
    // connection made before them (the database restarted since its last use), they are
    // taken once more on a new one: only a database that is still away is answered 503.
    using Work = std::function<Answer(Connection&)>;
    Answer answer(const Work& work);

    std::vector<KeptBoard> keptBoards;

private:
    DatabaseUrl url_;
    std::unique_ptr<Database> db_;
    bool dropped_ = false;
};

}  // namespace board_server
