// web.page.regexp answers with the output for the first line of a server's
// response that its pattern matches. Whatever the response holds: the pattern
// "^" with no output answers the response's first line (a carriage return
// at its end cut off); any pattern, with \0 as output, answers a
// part of one line, never a line feed. Input: a flag byte, the pattern (at
// most 64 bytes), a NUL, then the response.
#include "qrnsysinfo/common/http.h"

#include "qrnregexp/regexp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t MAX_PATTERN = 64;
// Refused patterns and matches that run away cost milliseconds: the same
// bounds as the agent's, reached twenty to fifty times sooner.
constexpr regex_limits FUZZ_LIMITS{128 * 1024, 400, REGEX_COMPILE_STACK_LIMIT, 2000, 5, 256 * 1024};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string first_line(const std::string& response)
{
    std::string line = response.substr(0, response.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool inside_a_line(const std::string& response, const std::string& part)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = response.find('\n', start);
        const std::string line =
            response.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        if (line.find(part) != std::string::npos)
            return true;
        if (feed == std::string::npos)
            return false;
        start = feed + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    set_regex_limits(FUZZ_LIMITS);
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string pattern = rest.substr(0, std::min(nul, MAX_PATTERN));
    // The item keeps the response as text: it ends at its first NUL.
    const std::string response =
        nul == std::string::npos ? std::string() : std::string(rest.c_str() + nul + 1);

    check(first_matching_line(response, "^", "") == first_line(response));
    const std::string found = first_matching_line(response, pattern.c_str(), "\\0");
    check(found.find('\n') == std::string::npos && inside_a_line(response, found));
    // A pattern kept past the input would make every input a suspected
    // leak, and the leak check is many times the input's own work.
    clear_regex_cache();
    return 0;
}
