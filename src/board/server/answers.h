#pragma once
// What the API answers: a status and a JSON body; an error is {"error", "message"}, with its
// one log line.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "board/server/storage.h"

namespace board_server {

struct Answer {
    unsigned status = 200;
    nlohmann::ordered_json body;
    long retryAfter = 0;    // seconds, for 429
    std::string logDetail;  // for the log line only, never the client
    bool isError() const { return status >= 400; }
};

Answer errorAnswer(unsigned status, std::string_view word, std::string message);
inline Answer unavailable(const std::string& why) {
    Answer a =
        errorAnswer(503, "unavailable", "the database cannot be reached; nothing was stored");
    a.logDetail = why;
    return a;
}

// A database connection for one thread, made when first needed and again after a failure.
class Connection {
public:
    explicit Connection(DatabaseUrl url) : url_(std::move(url)) {}
    Database& get() {
        if (!db_) db_ = std::make_unique<Database>(url_);
        return *db_;
    }
    void drop() { db_.reset(); }

private:
    DatabaseUrl url_;
    std::unique_ptr<Database> db_;
};

}  // namespace board_server
