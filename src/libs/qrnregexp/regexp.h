#pragma once
// Regular expressions: POSIX extended expressions, always newline-sensitive
// (`.` and bracket expressions never match a line feed, ^ and $ match at
// line feeds), matched by the GNU regex engine with its own error texts.
//
// Patterns often come from servers. A pattern whose compilation would take
// more than REGEX_COMPILE_MEMORY_LIMIT bytes is refused like one that does
// not compile: the engine's compiler grows exponentially on stacked
// repetition operators such as "a++++++++++++++++++++". So is one whose
// compilation would recurse deeper than REGEX_COMPILE_STACK_LIMIT bytes
// below the caller, or near the end of the calling thread's stack, whatever
// its size: a pattern of 35 characters can lead the compiler thousands of
// calls deep.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

constexpr int REGEX_ICASE = 1;  // letter case does not matter
constexpr int REGEX_NOSUB = 2;  // only whether it matches, no groups
// Every text goes to the engine, without the search for the pattern's
// required literal first; the results are the same (tests compare them).
constexpr int REGEX_NO_PREFILTER = 4;

constexpr std::size_t REGEX_COMPILE_MEMORY_LIMIT = 32u * 1024 * 1024;
// The engine allocates at every step of its closure work, which grows
// exponentially on stacked repetitions while it holds little memory:
// counting the allocations bounds its time.
constexpr long long REGEX_COMPILE_ALLOCATION_LIMIT = 200000;
constexpr std::size_t REGEX_COMPILE_STACK_LIMIT = 1024u * 1024;

// Matching: backreferences make the engine's matcher try every way a group
// could have matched, exponentially many on some patterns of a few dozen
// characters. Its searching steps are counted, and a match that takes more
// than REGEX_MATCH_STEPS plus REGEX_MATCH_STEPS_PER_BYTE for each byte of
// the text, more than REGEX_MATCH_MEMORY_LIMIT bytes, or more stack than a
// compilation may, is given up and counts as no match (logged once per
// compiled pattern at debug level). Ordinary patterns take a few steps per
// byte, so the allowance changes none of their results.
constexpr long long REGEX_MATCH_STEPS = 1000000;
constexpr long long REGEX_MATCH_STEPS_PER_BYTE = 500;
constexpr std::size_t REGEX_MATCH_MEMORY_LIMIT = 32u * 1024 * 1024;

struct regex_limits {
    std::size_t memory = REGEX_COMPILE_MEMORY_LIMIT;
    long long allocations = REGEX_COMPILE_ALLOCATION_LIMIT;
    std::size_t stack = REGEX_COMPILE_STACK_LIMIT;
    long long match_steps = REGEX_MATCH_STEPS;
    long long match_steps_per_byte = REGEX_MATCH_STEPS_PER_BYTE;
    std::size_t match_memory = REGEX_MATCH_MEMORY_LIMIT;
};
// Lower limits for the calling thread, so fuzzers reach the refused paths
// without spending a second on each such pattern.
void set_regex_limits(const regex_limits& limits);

// Groups 0 (the whole match) to 9.
constexpr int REGEX_MAX_GROUPS = 10;

// A group's byte range in the text; start -1 when it did not take part.
struct regex_group {
    int start = -1;
    int end = -1;
};

class compiled_regex {
public:
    compiled_regex();
    ~compiled_regex();
    compiled_regex(compiled_regex&&) noexcept;
    compiled_regex& operator=(compiled_regex&&) noexcept;

    // SUCCEED, or FAIL with the engine's error text in *error when given.
    // A failed compilation leaves the object empty.
    int compile(const char* pattern, int flags, std::string* error = nullptr);
    bool compiled() const;
    void reset();

    // Whether the expression matches text; fills groups[0..count) when given.
    // A match that runs out of steps is none.
    bool execute(const char* text, regex_group* groups = nullptr, int count = 0) const;
    // Steps the matcher took in the last execute() that ran it.
    long long last_match_steps() const;

private:
    struct engine;
    std::unique_ptr<engine> engine_;
};

// The longest run of plain characters that every match of the pattern
// contains, or empty when none is found safely: nothing of a pattern with
// alternation at its top level, of a case-insensitive one, or of bytes
// above 0x7F. A text without it cannot match, so the engine is spared it.
std::string required_literal(const char* pattern, int flags);

struct regex_span {
    std::size_t offset;
    std::size_t length;
};

// Frees the patterns that this thread keeps compiled for the calls below;
// they are compiled again when next asked for. Lets a fuzzer end each input
// holding no more memory than before it.
void clear_regex_cache();

// The first match of pattern in text, case-sensitive; none when the pattern
// does not match or does not compile.
std::optional<regex_span> regex_match(const char* text, const char* pattern);

// The output template expanded for the first match of pattern in text, or
// none without a match (or when the expansion needs a group that did not
// take part). An empty template gives the whole text.
std::optional<std::string> regex_substitute(const char* text, const char* pattern,
                                            const char* output_template,
                                            bool case_sensitive = true);

// The template filled in for one match: \0 to \9 are groups, \@ group 1
// alone, \\ one reverse solidus; none when \@ needs a group 1 that did not
// take part.
std::optional<std::string> expand_template(const char* text, const char* output_template,
                                           const regex_group* groups, int count);
