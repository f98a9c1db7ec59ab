#include "eventlog_checks.h"

#include "eventlog.h"
#include "eventlog6.h"
#include "log_checks.h"
#include "value_buffer.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"
#include "qrnregexp/global_regexp.h"
#include "qrnsysinfo/item.h"


namespace {

constexpr int EVENTLOG_MAX_PARAMS = 7;
constexpr std::size_t PATTERN_BUFFER = 2048;
constexpr std::size_t SMALL_BUFFER = 16;
constexpr unsigned long FIRST_CHANNEL_VERSION = 6;

struct eventlog_params {
    std::string name;
    std::string message_pattern;
    std::string severity_pattern;
    std::string source_pattern;
    std::string event_id_pattern;
    int maxlines = 0;
};

// Parameter `index` (0-based) as the fixed buffer of its kind would hold it:
// false when it does not fit.
bool read_param(const item_request& request, int index, std::size_t buffer, std::string& out)
{
    const char* text = request_param(request, index);
    out = text ? text : "";
    // The comparison is strict because a fixed buffer also needs a byte for its NUL: with a size
    // of 16, a text of 15 characters passes and one of 16 does not.
    return out.size() < buffer;
}

// The parameters, with the mode applied to the entry's skip flag; false
// when the key is not a valid eventlog[] key.
bool read_eventlog_params(active_metric& metric, eventlog_params& p)
{
    item_request request;
    request_init(request);
    std::string maxlines, mode;
    // The chain stops at the first test that fails, so the parameters are read only from a key
    // that parsed and has 1 to 7 of them. The log name must be present; a missing later parameter
    // reads as empty. The result is kept in a variable so that request_free runs for a bad key as
    // well.
    const bool valid =
        parse_item_request(metric.key, request) == SUCCEED && request.param_count() >= 1 &&
        request.param_count() <= EVENTLOG_MAX_PARAMS && request_param(request, 0) != nullptr &&
        read_param(request, 0, PATTERN_BUFFER, p.name) &&
        read_param(request, 1, PATTERN_BUFFER, p.message_pattern) &&
        read_param(request, 2, PATTERN_BUFFER, p.severity_pattern) &&
        read_param(request, 3, PATTERN_BUFFER, p.source_pattern) &&
        read_param(request, 4, PATTERN_BUFFER, p.event_id_pattern) &&
        read_param(request, 5, SMALL_BUFFER, maxlines) &&
        read_param(request, 6, SMALL_BUFFER, mode) &&
        parse_maxlines(maxlines.c_str(), &p.maxlines) == SUCCEED;
    request_free(request);
    // The mode is applied last, so an entry with another bad parameter keeps its skip flag as it
    // was.
    return valid && apply_log_mode(mode.c_str(), &metric.skip_existing) == SUCCEED;
}

const char* hostname_text()
{
    return item_config.hostname ? item_config.hostname->c_str() : "";
}

// Records sent and analysed in one check, against its two limits.
struct check_limits {
    record_limits limits;
    int sent = 0;
    int analysed = 0;

    // The readers ask this after a record was handled, so a check that finds a record handles at
    // least one. With maxlines 10 and an interval of 30 seconds, it ends after 300 records sent or
    // 1200 analysed.
    bool reached() const { return sent >= limits.send || analysed >= limits.analyse; }
};

enum class record_outcome { stored, refused };

// Applies the four filters to one record and sends it when all pass.
record_outcome send_record(active_metric& metric, const eventlog_params& p,
                           const event_record& record, event_severity severity,
                           std::uint64_t position, const char* server, unsigned short port,
                           check_limits& limits)
{
    const std::string event_id = std::to_string(record.event_id);
    // The thread's global expressions, for "@name" patterns.
    const global_regexps& regexps = active_state().regexps;
    // Stays SUCCEED when a filter rejects the record. The record then counts as stored, and the
    // reader moves its position past it instead of meeting it again in each check.
    int result = SUCCEED;
    if (filter_match(regexps, record.message->c_str(), p.message_pattern.c_str(), 1) == SUCCEED &&
        filter_match(regexps, severity.name, p.severity_pattern.c_str(), 0) == SUCCEED &&
        filter_match(regexps, record.source.c_str(), p.source_pattern.c_str(), 0) == SUCCEED &&
        filter_match(regexps, event_id.c_str(), p.event_id_pattern.c_str(), 1) == SUCCEED) {
        const int timestamp = static_cast<int>(record.timestamp);
        const int id = static_cast<int>(record.event_id);
        result = process_value(server, port, hostname_text(), metric.key_orig.c_str(),
                               record.message->c_str(), &position, nullptr, &timestamp,
                               record.source.c_str(), &severity.value, &id, 1);
        ++limits.sent;
    }
    // Rejected records count here too, which bounds the work of a check whose filters let almost
    // nothing through.
    ++limits.analysed;
    return result == SUCCEED ? record_outcome::stored : record_outcome::refused;
}

enum class branch_result { succeeded, failed, refused };

branch_result read_classic(active_metric& metric, const eventlog_params& p, const char* server,
                           unsigned short port, check_limits& limits)
{
    // The reader moves this copy; the entry gets the new value only after the record was not
    // refused.
    std::uint64_t position = metric.lastlogsize;
    for (;;) {
        event_record record;
        const int rc = process_eventlog(p.name.c_str(), &position, record, metric.skip_existing);
        // The skip flag applies to the first read of the check. It is cleared before the result is
        // looked at, so a failed read uses it up as well.
        metric.skip_existing = 0;
        if (rc != SUCCEED)
            return branch_result::failed;
        // No message means that nothing more is there. The position is still taken over, since the
        // read may have moved it without returning a record.
        if (!record.message) {
            metric.lastlogsize = position;
            return branch_result::succeeded;
        }
        if (send_record(metric, p, record, classic_severity(record.severity), position, server,
                        port, limits) == record_outcome::refused)
            return branch_result::refused;  // read again next time
        // Stored before the limits are tested, so the next check goes on after this record and
        // does not send it twice.
        metric.lastlogsize = position;
        if (limits.reached())
            return branch_result::succeeded;
    }
}

branch_result read_channel(active_metric& metric, const eventlog_params& p, const char* server,
                           unsigned short port, check_limits& limits)
{
    // The library is loaded on first use; without it (or one of its
    // functions) the item cannot be read at all.
    if (wevtapi_missing_function() != nullptr) {
        qrn_log(LVL_WARNING, "failed to process eventlog");
        return branch_result::failed;
    }

    std::uint64_t position = metric.lastlogsize;
    eventlog6_cycle cycle;
    branch_result result = branch_result::failed;
    if (initialize_eventlog6(p.name.c_str(), &position, cycle) == SUCCEED) {
        // One record for the whole cycle: each event reuses its text blocks.
        event_record record;
        for (;;) {
            const int rc =
                process_eventlog6(p.name.c_str(), &position, cycle, record, metric.skip_existing);
            metric.skip_existing = 0;
            if (rc != SUCCEED)
                break;
            if (!record.message) {
                metric.lastlogsize = position;
                result = branch_result::succeeded;
                break;
            }
            if (send_record(metric, p, record, channel_severity(record.severity, record.keywords),
                            position, server, port, limits) == record_outcome::refused) {
                result = branch_result::refused;
                break;
            }
            metric.lastlogsize = position;
            if (limits.reached()) {
                result = branch_result::succeeded;
                break;
            }
        }
    }
    finalize_eventlog6(cycle);
    return result;
}

}  // namespace

// The numbers sent are not the Windows ones: EVENTLOG_ERROR_TYPE is 1 and is sent as 4,
// EVENTLOG_INFORMATION_TYPE is 4 and is sent as 1.
event_severity classic_severity(std::uint16_t event_type)
{
    switch (event_type) {
    case 0:
    case EVENTLOG_INFORMATION_TYPE:
        return {1, "Information"};
    case EVENTLOG_ERROR_TYPE:
        return {4, "Error"};
    case EVENTLOG_WARNING_TYPE:
        return {2, "Warning"};
    case EVENTLOG_AUDIT_SUCCESS:
        return {8, "Success Audit"};
    case EVENTLOG_AUDIT_FAILURE:
        return {7, "Failure Audit"};
    default:
        return {event_type, ""};
    }
}

event_severity channel_severity(std::uint16_t level, std::uint64_t keywords)
{
    switch (level) {
    case 1:
        return {9, "Critical"};
    case 2:
        return {4, "Error"};
    case 3:
        return {2, "Warning"};
    case 5:
        return {10, "Verbose"};
    case 0:
    case 4:
        // The keywords matter just for levels 0 and 4, since a real error or warning level says
        // more. Failure is tested first, so a record with both bits set is sent as 7.
        if (keywords & AUDIT_FAILURE_KEYWORD)
            return {7, "Failure Audit"};
        if (keywords & AUDIT_SUCCESS_KEYWORD)
            return {8, "Success Audit"};
        return {1, "Information"};
    default:
        return {level, ""};
    }
}

check_outcome process_eventlog_check(active_metric& metric, const char* server,
                                     unsigned short port)
{
    eventlog_params p;
    branch_result result = branch_result::failed;
    if (read_eventlog_params(metric, p)) {
        check_limits limits{record_limits_for(p.maxlines, metric.refresh)};
        result = os_major_version() < FIRST_CHANNEL_VERSION
                     ? read_classic(metric, p, server, port, limits)
                     : read_channel(metric, p, server, port, limits);
    }
    if (result == branch_result::failed)
        disable_log_item(metric, server, port, false);
    return result == branch_result::refused ? check_outcome::buffer_full : check_outcome::done;
}
