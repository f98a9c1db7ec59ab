#include "regexp.h"

#include "literal_search.h"
#include "regex_memory_limit.h"
#include "regex_match_limit.h"

#include "qrncommon/common.h"
#include "qrncommon/word_bytes.h"
#include "qrnlog/log.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

// The engine's header, from the gnulib copy in the build tree, under the
// private names its objects are built with.
#include "gnulib/regex_names.h"
#include <regex.h>

namespace {

int engine_flags(int flags)
{
    int cflags = REG_EXTENDED | REG_NEWLINE;
    if (flags & REGEX_ICASE)
        cflags |= REG_ICASE;
    if (flags & REGEX_NOSUB)
        cflags |= REG_NOSUB;
    return cflags;
}

// Inline, as a log asks once per line: two library calls would cost more.
bool same_text(const std::string& kept, const char* asked)
{
    const char* p = kept.c_str();
    while (*p != '\0' && *p == *asked) {
        p++;
        asked++;
    }
    return *p == *asked;
}

// Compiled patterns of this thread. A log is filtered line by line with the
// same pattern, and an event record with up to four, so each pattern is
// compiled once per run, not once per line; the oldest entry makes room.
class pattern_cache {
public:
    // None for a pattern that does not compile. That is kept too: compiling
    // again for every line a pattern the limits refuse would spend all of
    // them on each line.
    const compiled_regex* get(const char* pattern, int flags)
    {
        for (slot& s : slots_) {
            if (s.used && s.flags == flags && same_text(s.pattern, pattern))
                return s.regex.compiled() ? &s.regex : nullptr;
        }
        slot& s = slots_[next_];
        next_ = (next_ + 1) % SLOTS;
        s.pattern = pattern;
        s.flags = flags;
        s.used = true;
        return s.regex.compile(pattern, flags) == SUCCEED ? &s.regex : nullptr;
    }

    void clear()
    {
        for (slot& s : slots_) {
            s.regex.reset();
            std::string().swap(s.pattern);
            s.used = false;
        }
        next_ = 0;
    }

private:
    static constexpr std::size_t SLOTS = 8;
    struct slot {
        std::string pattern;
        int flags = 0;
        bool used = false;
        compiled_regex regex;  // empty when the pattern did not compile
    };
    slot slots_[SLOTS];
    std::size_t next_ = 0;
};

// Where a bracket expression that starts at p ("[...]") ends: one past its
// "]", or the pattern's end when it is not closed.
const char* skip_bracket(const char* p)
{
    p++;
    if (*p == '^')
        p++;
    if (*p == ']')
        p++;  // a first "]" is a member
    while (*p != '\0' && *p != ']') {
        if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
            const char kind = p[1];
            p += 2;
            while (*p != '\0' && !(*p == kind && p[1] == ']'))
                p++;
            if (*p != '\0')
                p += 2;
            continue;
        }
        p++;
    }
    return *p == ']' ? p + 1 : p;
}

// Where a group that starts at p ("(...)") ends: one past its ")"; null when
// a "|" stands at the pattern's top level after it, or nothing is closed.
const char* skip_group(const char* p)
{
    int depth = 0;
    while (*p != '\0') {
        switch (*p) {
        case '\\':
            if (p[1] == '\0')
                return nullptr;
            p += 2;
            continue;
        case '[':
            p = skip_bracket(p);
            continue;
        case '(':
            depth++;
            break;
        case ')':
            if (--depth == 0)
                return p + 1;
            break;
        default:
            break;
        }
        p++;
    }
    return nullptr;
}

bool has_top_level_alternation(const char* p)
{
    while (*p != '\0') {
        if (*p == '|' || *p == '\n')
            return true;
        if (*p == '\\') {
            if (p[1] == '\0')
                return false;
            p += 2;
        } else if (*p == '[') {
            p = skip_bracket(p);
        } else if (*p == '(') {
            p = skip_group(p);
            if (p == nullptr)
                return true;  // unbalanced: assume the worst
        } else {
            p++;
        }
    }
    return false;
}

// Characters that stand for themselves after a reverse solidus.
bool is_escaped_literal(char c)
{
    return c != '\0' && std::strchr("^.[]$()|*+?{}\\", c) != nullptr;
}

// The first place at or after p that holds byte c or ends the text, four
// bytes at a time (the C library's search is a byte loop on some systems).
// Reads whole aligned words, which never cross into the next page; the
// bytes past the terminator in the last word are not used.
__attribute__((no_sanitize("address"))) const char* find_byte_or_end(const char* p, unsigned char c)
{
    while (reinterpret_cast<std::uintptr_t>(p) % sizeof(std::uint32_t) != 0) {
        if (*p == '\0' || static_cast<unsigned char>(*p) == c)
            return p;
        p++;
    }
    const auto* word = reinterpret_cast<const std::uint32_t*>(p);
    for (;; word++) {
        const std::uint32_t v = *word;
        if (zero_bytes(v) | bytes_equal(v, c))
            break;
    }
    p = reinterpret_cast<const char*>(word);
    while (*p != '\0' && static_cast<unsigned char>(*p) != c)
        p++;
    return p;
}

// Whether text holds literal, looked for by its byte at index `at`.
bool contains(const char* text, const std::string& literal, std::size_t at)
{
    for (std::size_t i = 0; i < at; i++) {
        if (text[i] == '\0')
            return false;
    }
    const unsigned char c = static_cast<unsigned char>(literal[at]);
    for (const char* p = text + at;; p++) {
        p = find_byte_or_end(p, c);
        if (*p == '\0')
            return false;
        // Inline: a call per candidate would cost more than the comparison.
        // The text's terminator differs from every byte of the literal.
        const char* start = p - at;
        std::size_t k = 0;
        while (k < literal.size() && start[k] == literal[k])
            k++;
        if (k == literal.size())
            return true;
    }
}

thread_local pattern_cache cache;
thread_local regex_limits limits_here;

// The matcher's allowance for a text: it grows with the text, as the work
// of every pattern does.
long long match_allowance(std::size_t text_size)
{
    return limits_here.match_steps +
           limits_here.match_steps_per_byte * static_cast<long long>(text_size);
}

}  // namespace

std::string required_literal(const char* pattern, int flags)
{
    if (pattern == nullptr || (flags & REGEX_ICASE) || has_top_level_alternation(pattern))
        return {};
    std::string best;
    std::string run;
    auto end_run = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    const char* p = pattern;
    while (*p != '\0') {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '*' || c == '?' || c == '{' || c == '+') {
            // Quantifiers apply to what the ones before made: "b+?" may
            // be absent too. Only "+" alone keeps the atom before in a match.
            const std::size_t count = std::strspn(p, "*?{+");
            if (std::string_view(p, count).find_first_not_of('+') != std::string_view::npos &&
                !run.empty())
                run.pop_back();
            end_run();
            if (std::memchr(p, '{', count) != nullptr)
                break;  // an interval's text is not followed further
            p += count;
        } else if (c == '\\' && is_escaped_literal(p[1])) {
            run += p[1];
            p += 2;
        } else if (c == '\\' || c == '.' || c == '^' || c == '$' || c >= 0x80) {
            // Classes, anchors, back references, any character, and bytes of
            // characters that a quantifier would take whole.
            end_run();
            p += (c == '\\' && p[1] != '\0') ? 2 : 1;
        } else if (c == '[') {
            end_run();
            p = skip_bracket(p);
        } else if (c == '(') {
            end_run();
            p = skip_group(p);
            if (p == nullptr)
                return {};
        } else if (c == ')') {
            end_run();
            p++;
        } else {
            run += static_cast<char>(c);
            p++;
        }
    }
    end_run();
    return best;
}

struct compiled_regex::engine {
    regex_t re;
    bool built = false;  // regcomp frees what it built when it fails
    bool nosub = false;  // groups are not reported
    // What every match contains; a text without it is not given to the
    // engine, whose work per text is many times that of the search.
    std::string literal;
    std::size_t search_at = 0;  // the literal's byte the search looks for
    std::string pattern;  // for the message when a match runs out of steps
    mutable bool reported = false;
    mutable long long match_steps = 0;
    // Once per compiled pattern: a log file can have many such lines.
    void report_ran_out(std::size_t text_size) const
    {
        if (reported)
            return;
        reported = true;
        qrn_log(LVL_DEBUG,
                "regular expression \"%.128s\" gave up after %lld steps on a %llu-byte text:"
                " counted as no match",
                pattern.c_str(), match_steps, static_cast<unsigned long long>(text_size));
    }
    ~engine()
    {
        if (built)
            regfree(&re);
    }
};

// These are defaulted here, not in the header, because unique_ptr needs the complete engine type
// to destroy it.
compiled_regex::compiled_regex() = default;
compiled_regex::~compiled_regex() = default;
compiled_regex::compiled_regex(compiled_regex&&) noexcept = default;
compiled_regex& compiled_regex::operator=(compiled_regex&&) noexcept = default;

void set_regex_limits(const regex_limits& limits)
{
    limits_here = limits;
}

int compiled_regex::compile(const char* pattern, int flags, std::string* error)
{
    reset();
    auto compiled = std::make_unique<engine>();
    int rc;
    {
        regex_memory_limit limit(limits_here.memory, limits_here.allocations, limits_here.stack);
        rc = regcomp(&compiled->re, pattern, engine_flags(flags));
        if (rc != 0)
            limit.free_leftovers();
    }
    if (rc != 0) {
        if (error != nullptr) {
            char text[2048];
            regerror(rc, &compiled->re, text, sizeof text);
            *error = text;
        }
        return FAIL;
    }
    compiled->built = true;
    compiled->nosub = (flags & REGEX_NOSUB) != 0;
    if (!(flags & REGEX_NO_PREFILTER))
        compiled->literal = required_literal(pattern, flags);
    compiled->search_at = rarest_byte(compiled->literal, compiled->literal.size());
    compiled->pattern = pattern;
    engine_ = std::move(compiled);
    return SUCCEED;
}

bool compiled_regex::compiled() const
{
    return engine_ != nullptr;
}

void compiled_regex::reset()
{
    engine_.reset();
}

long long compiled_regex::last_match_steps() const
{
    return engine_ != nullptr ? engine_->match_steps : 0;
}

bool compiled_regex::execute(const char* text, regex_group* groups, int count) const
{
    if (engine_ == nullptr || text == nullptr)
        return false;
    regmatch_t matches[REGEX_MAX_GROUPS];
    if (count > REGEX_MAX_GROUPS)
        count = REGEX_MAX_GROUPS;
    std::size_t slots = groups != nullptr && count > 0 ? static_cast<std::size_t>(count) : 0;
    for (std::size_t i = 0; i < slots; i++)
        groups[i] = regex_group{};
    if (engine_->nosub)
        slots = 0;  // the engine fills no groups then
    if (!engine_->literal.empty() && !contains(text, engine_->literal, engine_->search_at))
        return false;
    // The engine is given the length, so the text is measured once (and
    // faster than by the C library's byte loop on Windows).
    const std::size_t size = static_cast<std::size_t>(find_byte_or_end(text, '\0') - text);
    matches[0].rm_so = 0;
    matches[0].rm_eo = static_cast<regoff_t>(size);
    const regex_match_limit limit(match_allowance(size), limits_here.match_memory,
                                  limits_here.stack);
    const int rc = regexec(&engine_->re, text, slots, matches, REG_STARTEND);
    engine_->match_steps = limit.steps();
    if (limit.passed()) {
        engine_->report_ran_out(size);
        return false;
    }
    if (rc != 0)
        return false;
    for (std::size_t i = 0; i < slots; i++) {
        groups[i].start = matches[i].rm_so;
        groups[i].end = matches[i].rm_eo;
    }
    return true;
}

void clear_regex_cache()
{
    cache.clear();
}

std::optional<regex_span> regex_match(const char* text, const char* pattern)
{
    const compiled_regex* regex = cache.get(pattern, 0);
    regex_group whole;
    if (regex == nullptr || !regex->execute(text, &whole, 1))
        return std::nullopt;
    // Group 0 is set on every match, so the casts never see -1. For "abc123" and "[0-9]+" it is 3
    // to 6, giving offset 3 and length 3.
    return regex_span{static_cast<std::size_t>(whole.start),
                      static_cast<std::size_t>(whole.end - whole.start)};
}

std::optional<std::string> regex_substitute(const char* text, const char* pattern,
                                            const char* output_template, bool case_sensitive)
{
    if (text == nullptr)
        return std::nullopt;
    int flags = case_sensitive ? 0 : REGEX_ICASE;
    // Without a template no offsets are needed: expand_template returns the whole text before it
    // looks at the groups.
    if (output_template == nullptr || *output_template == '\0')
        flags |= REGEX_NOSUB;
    const compiled_regex* regex = cache.get(pattern, flags);
    regex_group groups[REGEX_MAX_GROUPS];
    if (regex == nullptr || !regex->execute(text, groups, REGEX_MAX_GROUPS))
        return std::nullopt;
    return expand_template(text, output_template, groups, REGEX_MAX_GROUPS);
}

std::optional<std::string> expand_template(const char* text, const char* output_template,
                                           const regex_group* groups, int count)
{
    if (output_template == nullptr || *output_template == '\0')
        return std::string(text);

    // A group that took no part, or lies beyond count, adds nothing to the output.
    auto group_text = [&](int n, std::string& out) {
        if (n < count && groups[n].start >= 0 && groups[n].end >= groups[n].start)
            out.append(text + groups[n].start, static_cast<std::size_t>(groups[n].end - groups[n].start));
    };

    std::string out;
    const char* pending = output_template;  // template text not copied yet
    const char* p = output_template;
    // Literal text is copied in runs, from pending up to the next escape. With group 1 as "42",
    // the template "id=\1;" appends "id=", then "42", and the last append adds ";".
    while ((p = std::strchr(p, '\\')) != nullptr) {
        // For a trailing backslash this reads the terminator, which falls to the last branch, so
        // the backslash is kept.
        const char next = p[1];
        if (next >= '0' && next <= '9') {
            out.append(pending, p);
            group_text(next - '0', out);
            p += 2;
            pending = p;
        } else if (next == '@') {
            // Group 1 alone: the template text before the escape is dropped.
            if (count < 2 || groups[1].start < 0)
                return std::nullopt;
            group_text(1, out);
            p += 2;
            pending = p;
        } else if (next == '\\') {
            // Copies the first backslash and skips both, so that "\\1" in a template comes out as
            // "\1" and not as a group.
            out.append(pending, p + 1);
            p += 2;
            pending = p;
        } else {
            // Kept as written; the following character is copied unchanged.
            p += 1;
        }
    }
    out.append(pending);
    return out;
}
