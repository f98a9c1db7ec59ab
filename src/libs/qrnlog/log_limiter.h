#pragma once
// Keeps a line that a stranger can make us write again and again (a refused
// connection, a failed handshake) from filling the log: one line per source
// per interval, and the next line written tells how many were held back.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class log_limiter {
public:
    // At most max_sources are remembered; past that, sources share one
    // entry until old ones expire, so a flood from many addresses stays
    // bounded in memory and in lines.
    explicit log_limiter(std::int64_t interval_ms = 60000, std::size_t max_sources = 1024);

    // True when the line for `source` is to be written now; `held_back` then
    // gets the number of its lines held back since the last one written.
    // `now_ms` is a monotonic clock in milliseconds (steady_ms()).
    bool admit(std::string_view source, std::int64_t now_ms, std::uint64_t& held_back);

    // The clock admit() expects.
    static std::int64_t steady_ms();

private:
    struct entry {
        std::int64_t written_ms = 0;
        std::uint64_t held_back = 0;
    };
    void drop_expired(std::int64_t now_ms);

    const std::int64_t interval_ms_;
    const std::size_t max_sources_;
    std::mutex lock_;
    std::unordered_map<std::string, entry> entries_;
    entry overflow_;
    bool overflow_used_ = false;
};
