#include "regexp.h"

#include "regex_memory_limit.h"

#include "qrncommon/common.h"

#include <cstring>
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

// Compiled patterns of this thread. A log is filtered line by line with the
// same pattern, and an event record with up to four, so each pattern is
// compiled once per run, not once per line; the oldest entry makes room.
class pattern_cache {
public:
    const compiled_regex* get(const char* pattern, int flags)
    {
        for (slot& s : slots_) {
            if (s.regex.compiled() && s.flags == flags && s.pattern == pattern)
                return &s.regex;
        }
        slot& s = slots_[next_];
        next_ = (next_ + 1) % SLOTS;
        s.pattern.clear();
        if (s.regex.compile(pattern, flags) != SUCCEED)
            return nullptr;
        s.pattern = pattern;
        s.flags = flags;
        return &s.regex;
    }

private:
    static constexpr std::size_t SLOTS = 8;
    struct slot {
        std::string pattern;
        int flags = 0;
        compiled_regex regex;
    };
    slot slots_[SLOTS];
    std::size_t next_ = 0;
};

thread_local pattern_cache cache;
thread_local regex_compile_limits compile_limits;

}  // namespace

struct compiled_regex::engine {
    regex_t re;
    bool built = false;  // regcomp frees what it built when it fails
    bool nosub = false;  // groups are not reported
    ~engine()
    {
        if (built)
            regfree(&re);
    }
};

compiled_regex::compiled_regex() = default;
compiled_regex::~compiled_regex() = default;
compiled_regex::compiled_regex(compiled_regex&&) noexcept = default;
compiled_regex& compiled_regex::operator=(compiled_regex&&) noexcept = default;

void set_regex_compile_limits(const regex_compile_limits& limits)
{
    compile_limits = limits;
}

int compiled_regex::compile(const char* pattern, int flags, std::string* error)
{
    reset();
    auto compiled = std::make_unique<engine>();
    int rc;
    {
        regex_memory_limit limit(compile_limits.memory, compile_limits.allocations,
                                 compile_limits.stack);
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
    if (regexec(&engine_->re, text, slots, slots != 0 ? matches : nullptr, 0) != 0)
        return false;
    for (std::size_t i = 0; i < slots; i++) {
        groups[i].start = matches[i].rm_so;
        groups[i].end = matches[i].rm_eo;
    }
    return true;
}

std::optional<regex_span> regex_match(const char* text, const char* pattern)
{
    const compiled_regex* regex = cache.get(pattern, 0);
    regex_group whole;
    if (regex == nullptr || !regex->execute(text, &whole, 1))
        return std::nullopt;
    return regex_span{static_cast<std::size_t>(whole.start),
                      static_cast<std::size_t>(whole.end - whole.start)};
}

std::optional<std::string> regex_substitute(const char* text, const char* pattern,
                                            const char* output_template, bool case_sensitive)
{
    if (text == nullptr)
        return std::nullopt;
    int flags = case_sensitive ? 0 : REGEX_ICASE;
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

    auto group_text = [&](int n, std::string& out) {
        if (n < count && groups[n].start >= 0 && groups[n].end >= groups[n].start)
            out.append(text + groups[n].start, static_cast<std::size_t>(groups[n].end - groups[n].start));
    };

    std::string out;
    const char* pending = output_template;  // template text not copied yet
    const char* p = output_template;
    while ((p = std::strchr(p, '\\')) != nullptr) {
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
