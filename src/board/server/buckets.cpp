#include "board/server/buckets.h"

#include <algorithm>
#include <cmath>

#include "board/server/limits.h"

namespace board_server {
namespace {

// A year: the longest Retry-After given, however far the limits are scaled down.
constexpr double kLongestRetryAfter = 366.0 * 24 * 60 * 60;

}  // namespace

std::string clientKey(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

Buckets::Buckets(double burst, double perSecond, double scale)
    // a bucket holds at least one token however far the limits are scaled down, or no
    // request would ever pass
    : burst_(std::max(1.0, burst * scale)), perSecond_(perSecond * scale), off_(scale <= 0) {}

void Buckets::forgetFull(std::chrono::steady_clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const double seconds = std::chrono::duration<double>(now - it->second.at).count();
        if (it->second.tokens + seconds * perSecond_ >= burst_)
            it = buckets_.erase(it);
        else
            ++it;
    }
}

long Buckets::take(const std::string& client, std::chrono::steady_clock::time_point now) {
    if (off_) return 0;
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(client);
    if (it == buckets_.end()) {
        if (buckets_.size() >= kMaxBucketAddresses) forgetFull(now);
        // with every remembered client still short of tokens, the newcomer is the one who
        // waits: a flood of addresses must not reset anyone's bucket
        if (buckets_.size() >= kMaxBucketAddresses) return 1;
        it = buckets_.emplace(client, Bucket{burst_, now}).first;
    }
    Bucket& b = it->second;
    const double seconds = std::chrono::duration<double>(now - b.at).count();
    b.tokens = std::min(burst_, b.tokens + seconds * perSecond_);
    b.at = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // a wait past any client's patience is said as a long one, not as a number out of range
    const double wait = std::ceil((1 - b.tokens) / perSecond_);
    return static_cast<long>(std::clamp(wait, 1.0, kLongestRetryAfter));
}

}  // namespace board_server
