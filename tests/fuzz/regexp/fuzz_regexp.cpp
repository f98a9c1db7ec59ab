// Patterns, output templates and global expressions come from servers; the
// text is a log record. Input: a flag byte, then pattern, template and text
// separated by NUL bytes. Each input runs on a thread of its own with a
// stack far smaller than the agent's threads have (2 MiB), so a pattern
// that leads the compiler too deep overflows here first; the thread's end
// also frees its pattern cache, so a leak shows at the input that made it.
#include "qrnregexp/global_regexp.h"
#include "qrnregexp/regexp.h"

#include "qrncommon/common.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Long patterns only make the engine's worst cases slower, not different.
constexpr std::size_t MAX_PATTERN = 64;
// Refused patterns and matches that run away cost milliseconds: the same
// bounds as the agent's, reached twenty to fifty times sooner.
constexpr regex_limits FUZZ_LIMITS{128 * 1024, 400, REGEX_COMPILE_STACK_LIMIT, 2000, 5, 256 * 1024};
constexpr std::size_t FUZZ_STACK = 256 * 1024;

std::string next_part(const char*& p, const char* end)
{
    const char* stop = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
    if (stop == nullptr)
        stop = end;
    std::string part(p, stop);
    p = stop == end ? end : stop + 1;
    return part;
}

void run_one(const std::uint8_t* data, std::size_t size)
{
    set_regex_limits(FUZZ_LIMITS);
    const int flags = data[0];
    const char* p = reinterpret_cast<const char*>(data) + 1;
    const char* end = reinterpret_cast<const char*>(data) + size;
    std::string pattern = next_part(p, end);
    const std::string output_template = next_part(p, end);
    const std::string text(p, end);
    if (pattern.size() > MAX_PATTERN)
        pattern.resize(MAX_PATTERN);

    if (auto m = regex_match(text.c_str(), pattern.c_str())) {
        if (m->offset + m->length > std::strlen(text.c_str()))
            std::abort();
    }
    regex_substitute(text.c_str(), pattern.c_str(), output_template.c_str(), (flags & 1) != 0);

    global_regexps regexps;
    global_regexp_add(regexps, "n", pattern.c_str(), (flags >> 1) % 6, static_cast<char>(flags),
                      (flags >> 4) % 3);
    global_regexp_add(regexps, "n", output_template.c_str(), (flags >> 2) % 5, ',', 1);
    std::string output;
    filter_match_output(regexps, text.c_str(), "@n", 1, output_template.c_str(), &output);
    if (filter_match_output(regexps, text.c_str(), pattern.c_str(), flags & 1,
                            output_template.c_str(), &output) == SUCCEED &&
        output_template.empty() && output != text.c_str())
        std::abort();  // an empty template gives the whole text
}

struct input {
    const std::uint8_t* data;
    std::size_t size;
};

void* run_input(void* arg)
{
    const auto* in = static_cast<const input*>(arg);
    run_one(in->data, in->size);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    input in{data, size};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, FUZZ_STACK) != 0 ||
        pthread_create(&thread, &attr, run_input, &in) != 0)
        std::abort();
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return 0;
}
