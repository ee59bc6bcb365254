#pragma once
#include <stdexcept>
#include <string>

namespace machine {

// How a run ended; written into dumps and decides the exit status.
enum class EndReason { quit, window, script, breakKey, failure };

// Thrown to leave the program without a failure: "q", a closed window, the end of a
// key script or a break. Screens never catch it.
struct ProgramEnd {
    EndReason reason;
};

// A failure of a service. The message is the program's own (UTF-8 here; shown in
// Shift-JIS on the text layer) and ends the program with exit status 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace messages {
inline constexpr const char* kBadArgument = "引数が許される範囲ではありません(ERR=5)";
inline constexpr const char* kOverflow = "計算結果がオーバーフローしました(ERR=6)";
inline constexpr const char* kOutOfMemory = "メモリが足りません(ERR=7)";
inline constexpr const char* kDeviceFault = "I/O デバイス に異常があります(ERR=57)";
}  // namespace messages

}  // namespace machine
