#include "board/server/answers.h"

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

}  // namespace board_server
