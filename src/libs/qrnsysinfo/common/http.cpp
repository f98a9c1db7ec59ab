// web.page.get, web.page.perf and web.page.regexp.

#include "qrnsysinfo/common/http.h"

#include "qrncommon/str.h"
#include "qrnregexp/regexp.h"
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/item_params.h"

#include <cstdio>
#include <optional>
#include <cstring>

namespace {

constexpr std::size_t PATH_MAX_LENGTH = 2047;
// Both limits are in bytes and cut what is kept of a longer response; they do not make the item
// fail.
constexpr std::size_t GET_RESPONSE_MAX = 65535;
constexpr std::size_t REGEXP_RESPONSE_MAX = 1048575;
constexpr unsigned short DEFAULT_PORT = 80;

struct page_params {
    const char* host = nullptr;
    std::string path;
    unsigned short port = DEFAULT_PORT;
};

// False means the item must fail. A missing path leaves page.path empty, which requests "/", and a
// missing or empty port keeps 80.
bool read_page_params(const item_request& request, int max_params, page_params& page)
{
    if (request.param_count() > max_params)
        return false;
    page.host = request_param(request, 0);
    if (is_empty_param(page.host))
        return false;
    const char* path = request_param(request, 1);
    if (path != nullptr)
        page.path = std::string(path).substr(0, PATH_MAX_LENGTH);
    const char* port = request_param(request, 2);
    return is_empty_param(port) || parse_port_param(port, page.port);
}

}  // namespace

std::string build_web_request(const char* host, const char* path)
{
    // Without brackets an IPv6 literal's colons read as a port, and servers
    // refuse the request.
    bool ipv6_literal = std::strchr(host, ':') != nullptr && host[0] != '[';
    char request[WEB_REQUEST_SIZE];
    // The slash before the path is fixed, so a path of "a/b" requests "/a/b". "Connection: close"
    // matters because fetch_web_page reads until the server closes.
    std::snprintf(request, sizeof request, "GET /%s HTTP/1.1\r\nHost: %s%s%s\r\nConnection: close\r\n\r\n",
                  path, ipv6_literal ? "[" : "", host, ipv6_literal ? "]" : "");
    return request;
}

int web_page_get_item(const item_request& request, item_result& result)
{
    page_params page;
    if (!read_page_params(request, 3, page))
        return 1;
    std::string response;
    // A failed fetch answers with empty text and success; only bad parameters return 1.
    if (fetch_web_page(page.host, page.path.c_str(), page.port, &response, GET_RESPONSE_MAX))
        trim_right(response, "\r\n");
    else
        response.clear();
    set_result_text(result, std::move(response));
    return 0;
}

int web_page_perf_item(const item_request& request, item_result& result)
{
    page_params page;
    if (!read_page_params(request, 3, page))
        return 1;
    item_stopwatch watch;
    // No response buffer is passed, as only the time counts. A result of 0 stands for a failed
    // fetch.
    bool fetched = fetch_web_page(page.host, page.path.c_str(), page.port, nullptr, 0);
    set_result_double(result, fetched ? watch.seconds() : 0.0);
    return 0;
}

std::string first_matching_line(const std::string& response, const char* pattern, const char* output)
{
    std::size_t start = 0;
    do {
        std::size_t feed = response.find('\n', start);
        std::size_t end = feed == std::string::npos ? response.size() : feed;
        // Comparing with start keeps an empty line from looking at the byte before it, or before
        // the response. For "a\r\nb" the first round has end 2 and cut 1, giving "a"; the second
        // starts at 3 and gives "b".
        std::size_t cut = end > start && response[end - 1] == '\r' ? end - 1 : end;
        if (std::optional<std::string> found =
                regex_substitute(response.substr(start, cut - start).c_str(), pattern, output))
            return *found;
        // A line feed at the very end starts no further empty line. The loop tests its condition
        // last, so an empty response is still tried once against the pattern.
        start = feed == std::string::npos ? response.size() : feed + 1;
    } while (start < response.size());
    return {};
}

int web_page_regexp_item(const item_request& request, item_result& result)
{
    page_params page;
    if (!read_page_params(request, 6, page))
        return 1;
    const char* pattern = request_param(request, 3);
    // Only a missing pattern is refused here; an empty one goes on to the matcher.
    if (pattern == nullptr)
        return 1;
    const char* length = request_param(request, 4);
    std::uint64_t unused = 0;
    // The length is checked for form and range only; its value does not change the answer.
    if (!is_empty_param(length) && !parse_number_param(length, 0, 2147483646, unused))
        return 1;
    const char* output = request_param(request, 5);
    if (is_empty_param(output))
        output = "\\0";

    std::string response;
    std::string value;
    // The search covers the response as received, header lines included. A failed fetch and a page
    // without a match both answer with an empty string.
    if (fetch_web_page(page.host, page.path.c_str(), page.port, &response, REGEXP_RESPONSE_MAX))
        value = first_matching_line(response, pattern, output);
    set_result_string(result, std::move(value));
    return 0;
}
