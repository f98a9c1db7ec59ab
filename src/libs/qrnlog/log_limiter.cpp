/*
 * Decides whether a line that may repeat is written now or only counted. admit finds the source's
 * entry, which holds the time of its last written line and the count held back since; when the map
 * is still full after drop_expired, new sources share one entry. One mutex guards all of this
 * state.
 */
#include "qrnlog/log_limiter.h"

#include <chrono>

log_limiter::log_limiter(std::int64_t interval_ms, std::size_t max_sources)
    : interval_ms_(interval_ms), max_sources_(max_sources)
{
}

std::int64_t log_limiter::steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void log_limiter::drop_expired(std::int64_t now_ms)
{
    // An entry past its interval with nothing held back says nothing more:
    // its source's next line is written anyway.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now_ms - it->second.written_ms >= interval_ms_ && it->second.held_back == 0)
            it = entries_.erase(it);
        else
            ++it;
    }
}

bool log_limiter::admit(std::string_view source, std::int64_t now_ms, std::uint64_t& held_back)
{
    std::lock_guard<std::mutex> guard(lock_);
    held_back = 0;
    entry* e = nullptr;
    auto found = entries_.find(std::string(source));
    if (found != entries_.end()) {
        e = &found->second;
    } else {
        if (entries_.size() >= max_sources_)
            drop_expired(now_ms);
        if (entries_.size() < max_sources_) {
            entries_[std::string(source)] = entry{now_ms, 0};
            return true;
        }
        e = &overflow_;
        // An unused entry's time is 0, so without this flag the first shared line at clock 5000
        // would count as inside a 60000 ms interval.
        if (!overflow_used_) {
            overflow_used_ = true;
            *e = entry{now_ms, 0};
            return true;
        }
    }
    // With an interval of 60000, a line written at 1000 holds back those up to 60999; the one at
    // 61000 goes out and reports their number.
    if (now_ms - e->written_ms < interval_ms_) {
        ++e->held_back;
        return false;
    }
    held_back = e->held_back;
    *e = entry{now_ms, 0};
    return true;
}
