/*
 * Builds the server's JSON error answers and runs a request's work on a thread's database
 * connection, repeating it once when a connection from earlier proves lost.
 */
#include "board/server/answers.h"

#include "board/server/log.h"

namespace board_server {

std::string encodeBody(const nlohmann::ordered_json& body) {
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Answer errorAnswer(unsigned status, std::string_view word, std::string message) {
    // one line, whatever the message was made from
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    Answer a;
    a.status = status;
    a.body = {{"error", std::string(word)}, {"message", message}};
    return a;
}

Answer Connection::answer(const Work& work) {
    // Read before the work runs, since get() makes a connection on demand; one first made during
    // this call earns no second try.
    const bool reused = db_ != nullptr;
    dropped_ = false;
    Answer a = work(*this);
    if (a.status != 503 || !reused || !dropped_) return a;
    logLine("the database connection was lost (" + a.logDetail +
            "); trying once more on a new one");
    return work(*this);
}

}  // namespace board_server
