// One set of match limits per thread, as every match runs on the thread
// that asked for it.
#include "regex_match_limit.h"

#include "gnulib/regex_work.h"
#include "regex_memory_limit.h"
#include "regex_stack.h"

namespace {

thread_local bool limited = false;
thread_local bool passed_once = false;
thread_local long long steps_left = 0;
thread_local long long memory_ceiling = 0;  // in regex_bytes_held()
thread_local std::uintptr_t stack_floor = 0;

}  // namespace

extern "C" int qrn_regex_work_spent(long steps)
{
    if (!limited)
        return 0;
    // Once a limit is passed, nothing more is subtracted and every later call gets the same
    // answer.
    if (!passed_once) {
        steps_left -= steps;
        // Spending exactly the allowance is allowed: 10 steps of 10 leave 0, one more gives -1 and
        // passes.
        passed_once = steps_left < 0 || regex_bytes_held() > memory_ceiling ||
                      frame_address() < stack_floor;
    }
    return passed_once ? 1 : 0;
}

regex_match_limit::regex_match_limit(long long steps, std::size_t memory, std::size_t stack_bytes)
    : steps_(steps)
{
    limited = true;
    passed_once = false;
    steps_left = steps;
    // Counted from what the thread already holds: 5 MB held plus 32 MB allowed makes 37 MB.
    memory_ceiling = regex_bytes_held() + static_cast<long long>(memory);
    stack_floor = regex_stack_floor(stack_bytes);
}

regex_match_limit::~regex_match_limit()
{
    limited = false;
}

bool regex_match_limit::passed() const
{
    return passed_once;
}

long long regex_match_limit::steps() const
{
    // May exceed the allowance, as a charge is subtracted before the check.
    return steps_ - steps_left;
}
