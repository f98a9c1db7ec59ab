#pragma once
// Limits for one match of the GNU regex engine on the calling thread while
// the object lives (see gnulib/regex_work.h): a number of the matcher's
// steps, the bytes it may add to what the engine holds, and how deep into
// the stack it may go. The engine's allocations are never refused for them:
// once one is passed, the matcher's loops wind down on their own ways out.
// Not nested: a match starts no other.

#include <cstddef>
#include <cstdint>

class regex_match_limit {
public:
    regex_match_limit(long long steps, std::size_t memory, std::size_t stack_bytes);
    ~regex_match_limit();
    regex_match_limit(const regex_match_limit&) = delete;
    regex_match_limit& operator=(const regex_match_limit&) = delete;

    // Whether a limit was passed: the match's result then says nothing.
    bool passed() const;
    // Steps taken so far.
    long long steps() const;

private:
    long long steps_;
};
