// A log[] or logrt[] key comes from a server: its parameters are parsed as
// the item parses them, and each reader of a parameter must agree with a
// model of its rule. maxlines: digits only, 1 to 1000 (empty: the default);
// mode: empty, "all" or "skip"; the record limits: maxlines per second of
// the interval, analysing four times that, never overflowing; the logrt[]
// file split: an existing directory with its separator, then the rest of
// the name. Input: an interval byte, then the key's parameter list.
#include "quorin_agent/agent_config.h"
#include "quorin_agent/log_checks.h"
#include "quorin_agent/logfile.h"
#include "quorin_agent/logrt.h"

#include "qrncommon/charset.h"
#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const char* param(const item_request& request, int index)
{
    const char* p = request_param(request, index);
    return p != nullptr ? p : "";
}

void check_maxlines(const char* text)
{
    int maxlines = -1;
    const int rc = parse_maxlines(text, &maxlines);
    if (*text == '\0') {
        check(rc == SUCCEED && maxlines == agent_config.max_lines_per_second);
        return;
    }
    const std::size_t length = std::strlen(text);
    const bool digits = std::strspn(text, "0123456789") == length;
    const std::size_t first = std::strspn(text, "0");
    const bool in_range = digits && length - first <= 4 && std::atoi(text) >= 1 &&
                          std::atoi(text) <= 1000;
    check((rc == SUCCEED) == in_range);
    if (rc == SUCCEED)
        check(maxlines == std::atoi(text));
}

void check_mode(const char* mode)
{
    unsigned char skip = 7;
    const int rc = apply_log_mode(mode, &skip);
    const bool all = *mode == '\0' || std::strcmp(mode, "all") == 0;
    check((rc == SUCCEED) == (all || std::strcmp(mode, "skip") == 0));
    check(skip == (all ? 0 : 7));
}

void check_limits(int maxlines, int refresh)
{
    const record_limits limits = record_limits_for(maxlines, refresh);
    const long long send = static_cast<long long>(maxlines) * (refresh < 1 ? 1 : refresh);
    check(limits.send == (send > INT_MAX ? INT_MAX : send));
    check(limits.analyse == (4 * send > INT_MAX ? INT_MAX : 4 * send));
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void check_split(const char* filename)
{
    std::string directory, format;
    if (split_filename(filename, &directory, &format) != SUCCEED)
        return;
    check(directory + format == filename && !format.empty() && directory.back() == '/');
    check(is_dir(directory) || is_dir(directory.substr(0, directory.size() - 1)));
}

void check_encoding(const char* name)
{
    const encoding_units units = encoding_units_of(name);
    const line_end_format format = line_end_format_of(name);
    check(units.width == 1 || units.width == 2 || units.width == 4);
    check(format.char_size == units.width);
    check(format.lf[units.big_endian ? units.width - 1 : 0] == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int refresh = static_cast<int>(data[0]) * 977 - 1000;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const std::string key = "log[" + std::string(bytes, strnlen(bytes, size - 1)) + "]";
    item_request request;
    if (parse_item_request(key, request) != SUCCEED)
        return 0;
    check_split(param(request, 0));
    check_encoding(param(request, 2));
    check_maxlines(param(request, 3));
    check_mode(param(request, 4));
    int maxlines = 0;
    if (parse_maxlines(param(request, 3), &maxlines) == SUCCEED)
        check_limits(maxlines, refresh);
    return 0;
}
