/*
 * Both functions read the system clock afresh and convert it to local time, keeping nothing
 * between calls.
 */
#include "system/wall_clock.h"

#include <chrono>
#include <ctime>

namespace sys {

float clockSeconds() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Cut, not rounded: 509 ms gives 50.
    auto hundredths = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
    long whole = ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 100L + hundredths;
    // At most 8639999 at 23:59:59.99, below 2^24, so the cast is exact and only the division
    // rounds.
    return static_cast<float>(whole) / 100.0f;
}

std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

}  // namespace sys
