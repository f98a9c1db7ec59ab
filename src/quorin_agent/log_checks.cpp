/*
 * Runs one log[] or logrt[] entry: process_log_check parses the key, turns the line rate into a
 * budget for the whole interval and lets process_logrt do the reading. Position, error count and
 * file list live in the active_metric and carry over from one check to the next. A bad parameter,
 * or too long a streak of failing checks, ends in disable_log_item, which marks the entry and
 * reports its position to the server.
 */
#include "log_checks.h"

#include "logrt.h"
#include "value_buffer.h"

#include "qrncommon/common.h"
#include "agent_config.h"
#include "qrncommon/str.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/item.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int MAX_LOG_PARAMS = 6;
constexpr std::size_t PARAM_SIZE = 2048;
constexpr std::size_t ENCODING_SIZE = 32;
constexpr std::size_t NUMBER_SIZE = 16;
constexpr int MAXLINES_MIN = 1;
constexpr int MAXLINES_MAX = 1000;
constexpr int ERRORS_BEFORE_NOT_SUPPORTED = 2;  // more than this many checks in a row

// The pointer refers to the configuration's own string and holds only while that string is
// unchanged.
const char* hostname_text()
{
    return item_config.hostname ? item_config.hostname->c_str() : "";
}

// Parameter num (1-based) into buffer; a missing one is empty. FAIL when it
// does not fit: a cut path or pattern would read or filter something else.
int read_param(const std::string& params, int count, int num, char* buffer, std::size_t size)
{
    buffer[0] = '\0';
    if (num > count)
        return SUCCEED;
    return copy_param(params, num, buffer, size) == 0 ? SUCCEED : FAIL;
}

struct log_params {
    char file[PARAM_SIZE];
    char pattern[PARAM_SIZE];
    char encoding[ENCODING_SIZE];
    char maxlines[NUMBER_SIZE];
    char mode[NUMBER_SIZE];
    char output[PARAM_SIZE];
};

// For log[/var/log/a.log,error,,100] the count is 4: encoding is present but empty, mode and
// output are missing, and all three end up as empty strings. More than six parameters are refused.
int parse_log_key(const std::string& key, log_params& p)
{
    std::string name, params;
    if (split_item_key(key, name, params) != 2)
        return FAIL;
    const int count = count_params(params);
    if (count == 0 || count > MAX_LOG_PARAMS)
        return FAIL;
    if (read_param(params, count, 1, p.file, sizeof p.file) != SUCCEED ||
        read_param(params, count, 2, p.pattern, sizeof p.pattern) != SUCCEED ||
        read_param(params, count, 3, p.encoding, sizeof p.encoding) != SUCCEED ||
        read_param(params, count, 4, p.maxlines, sizeof p.maxlines) != SUCCEED ||
        read_param(params, count, 5, p.mode, sizeof p.mode) != SUCCEED ||
        read_param(params, count, 6, p.output, sizeof p.output) != SUCCEED)
        return FAIL;
    uppercase(p.encoding);
    return SUCCEED;
}

}  // namespace

int parse_maxlines(const char* text, int* maxlines)
{
    // The configured default is taken as it is; the range below applies to a number given in the
    // key.
    if (text == nullptr || *text == '\0') {
        *maxlines = agent_config.max_lines_per_second;
        return SUCCEED;
    }
    int value = 0;
    for (const char* p = text; *p != '\0'; p++) {
        // Testing the value before each further digit keeps it from overflowing: 10000 is still
        // read in full and fails the range check, while a sixth digit is refused here.
        if (*p < '0' || *p > '9' || value > MAXLINES_MAX)
            return FAIL;
        value = value * 10 + (*p - '0');
    }
    if (value < MAXLINES_MIN || value > MAXLINES_MAX)
        return FAIL;
    *maxlines = value;
    return SUCCEED;
}

// "skip" leaves the flag as it stands instead of setting it, so parsing the same key at a later
// check does not turn on again a flag that has been cleared.
int apply_log_mode(const char* mode, unsigned char* skip_existing)
{
    if (mode == nullptr || *mode == '\0' || std::strcmp(mode, "all") == 0) {
        *skip_existing = 0;
        return SUCCEED;
    }
    return std::strcmp(mode, "skip") == 0 ? SUCCEED : FAIL;
}

record_limits record_limits_for(int maxlines, int refresh)
{
    // An interval below one second from the server still allows one.
    const long long send = static_cast<long long>(maxlines) * std::max(refresh, 1);
    // 100 lines a second at an interval of 30 seconds allow 3000 records to be sent and 12000 to
    // be analysed. The product is formed in long long and capped at INT_MAX, since a long interval
    // would overflow an int.
    return {static_cast<int>(std::min<long long>(send, INT_MAX)),
            static_cast<int>(std::min<long long>(4 * send, INT_MAX))};
}

// Clearing the error count lets a later streak start from zero. The modification time goes along
// only when with_mtime is set, which process_log_check does for logrt[].
void disable_log_item(active_metric& metric, const char* server, unsigned short port,
                      bool with_mtime)
{
    metric.error_count = 0;
    metric.state = METRIC_NOTSUPPORTED;
    qrn_log(LVL_WARNING, "active check \"%s\" is not supported", metric.key.c_str());
    store_log(server, port, hostname_text(), metric.key_orig.c_str(), QRN_NOTSUPPORTED_TEXT,
              &metric.lastlogsize, with_mtime ? &metric.mtime : nullptr, 0);
}

check_outcome process_log_check(active_metric& metric, const char* server, unsigned short port)
{
    const bool is_logrt = metric.key.rfind("logrt[", 0) == 0;
    // Not initialised: the tests below read its fields only after parse_log_key has succeeded, so
    // their order matters.
    log_params p;
    int maxlines = 0;
    if (parse_log_key(metric.key, p) != SUCCEED || parse_maxlines(p.maxlines, &maxlines) != SUCCEED ||
        apply_log_mode(p.mode, &metric.skip_existing) != SUCCEED) {
        disable_log_item(metric, server, port, is_logrt);
        return check_outcome::done;
    }
    const record_limits limits = record_limits_for(maxlines, metric.refresh);
    check_budget budget{limits.analyse, limits.send};

    log_check_target target;
    target.encoding = p.encoding;
    target.regexps = &active_state().regexps;
    target.pattern = p.pattern;
    target.output_template = p.output;
    target.store_log = &store_log;
    target.server = server;
    target.port = port;
    target.hostname = hostname_text();
    target.key = metric.key_orig.c_str();

    // These are the addresses of the entry's own fields, so what process_logrt changes is kept for
    // the next check.
    const log_item_state item{&metric.lastlogsize,   &metric.mtime,        &metric.skip_existing,
                              &metric.in_big_record, &metric.file_id_mode, &metric.error_count,
                              &metric.logfiles};
    // Taken before the call, as only the comparison afterwards shows whether this check added an
    // error.
    const int errors_before = metric.error_count;
    process_logrt(is_logrt ? 1 : 0, p.file, item, target, budget);
    metric.logfile_count = static_cast<std::int32_t>(metric.logfiles.size());

    // A check without new errors ends a streak of failing ones.
    if (errors_before > 0 && metric.error_count == errors_before)
        metric.error_count = 0;
    // If each check adds one error, the third failing one in a row brings the count to 3 and
    // disables the entry.
    if (metric.error_count > ERRORS_BEFORE_NOT_SUPPORTED)
        disable_log_item(metric, server, port, is_logrt);
    return check_outcome::done;
}
