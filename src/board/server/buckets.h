#pragma once
// Token buckets per client address: an IPv4 address, or the /64 of an IPv6 address (one
// household or one server gets a /64, so the bucket is theirs however they pick the rest).
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace board_server {

// The key a client's buckets are kept under.
std::string clientKey(const boost::asio::ip::address& address);

class Buckets {
public:
    // scale 0 turns the buckets off
    Buckets(double burst, double perSecond, double scale);

    // Takes a token from the client's bucket: 0 when there was one, else the whole seconds
    // to wait for the next (at least 1).
    long take(const std::string& client, std::chrono::steady_clock::time_point now);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point at;
    };
    void forgetFull(std::chrono::steady_clock::time_point now);

    double burst_;
    double perSecond_;
    bool off_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace board_server
