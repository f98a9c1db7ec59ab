// One line per source per interval, the count of held-back lines on the
// next one written, and a bounded number of sources remembered.

#include "qrnlog/log_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct step {
    const char* source;
    std::int64_t at_ms;
    bool admitted;
    std::uint64_t held_back;
};

void run_steps(log_limiter& limiter, std::initializer_list<step> steps)
{
    int index = 0;
    for (const step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + " " + s.source);
        std::uint64_t held_back = 99;
        EXPECT_EQ(limiter.admit(s.source, s.at_ms, held_back), s.admitted);
        if (s.admitted)
            EXPECT_EQ(held_back, s.held_back);
    }
}

TEST(LogLimiter, OneLinePerSourcePerInterval)
{
    log_limiter limiter(60000, 16);
    run_steps(limiter, {
        {"192.0.2.1", 1000, true, 0},
        {"192.0.2.1", 1001, false, 0},
        {"192.0.2.2", 1002, true, 0},     // another source has its own line
        {"192.0.2.1", 30000, false, 0},
        {"192.0.2.1", 60999, false, 0},   // still inside the minute
        {"192.0.2.1", 61000, true, 3},    // the three held back are counted
        {"192.0.2.1", 62000, false, 0},
        {"192.0.2.1", 200000, true, 1},
        {"192.0.2.2", 200000, true, 0},   // nothing held back in between
    });
}

TEST(LogLimiter, ManySourcesShareOneEntryPastTheBound)
{
    log_limiter limiter(60000, 2);
    run_steps(limiter, {
        {"a", 0, true, 0},
        {"b", 0, true, 0},
        {"c", 0, true, 0},      // first beyond the bound: written
        {"d", 1, false, 0},     // the rest share the overflow entry
        {"e", 2, false, 0},
        {"a", 3, false, 0},
        {"f", 70000, true, 0},  // a and b expired, f gets a place of its own
        {"g", 70001, true, 2},  // overflow again (a kept its count): d and e
    });
}

}  // namespace
