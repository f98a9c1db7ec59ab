/*
 * Runs the loop of a thread that works for one server: it downloads the list of items to watch,
 * evaluates those that are due and puts the values into a buffer that the same loop uploads. A new
 * list is merged into the old one: all items are first marked as not supported, and those the
 * server still names become active again, so positions in log files survive a refresh. The shared
 * data is reached through active_state(), so a thread has to bind its state before using these
 * functions. A pass over the items stops when the buffer is full and resumes after an upload.
 */
#include "active_checks.h"

#include "agent_config.h"
#include "eventlog_checks.h"
#include "log_checks.h"
#include "run_state.h"

#include "qrncommon/common.h"
#include "qrncommon/numbers.h"
#include "qrncommon/timespec.h"
#include "qrncommon/utf8.h"
#include "qrncomms/comms.h"
#include "qrncomms/tls.h"
#include "qrnjson/json.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/item.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t TAG_SIZE = 2048;
// Counted in characters, not bytes, as the server side of the comparison is utf8_char_count.
constexpr std::size_t HOST_METADATA_MAX_CHARS = 255;
constexpr int DEFAULT_LISTEN_PORT = 10050;
constexpr int RETRY_AFTER_FAILURE = 60;
constexpr int NOTHING_DUE_PAUSE = 60;
// The list grows with the items a server gives this host, so it may be as
// long as a frame may be; it is freed once parsed.
constexpr std::size_t CHECK_LIST_KEEP = QRN_MAX_FRAMED_SIZE;

const char* hostname_text()
{
    return item_config.hostname ? item_config.hostname->c_str() : "";
}

// Reads one member of an element into tag; false when it is missing or, for
// a member that must not be empty, empty.
bool read_tag(const json_span& element, const char* name, char (&tag)[TAG_SIZE],
              bool may_be_empty)
{
    // tag is a reference to an array, so sizeof gives the full TAG_SIZE and not the size of a
    // pointer.
    if (json_span_get_value(&element, name, tag, sizeof tag) != SUCCEED)
        return false;
    return may_be_empty || tag[0] != '\0';
}

void tag_missing(const char* name)
{
    qrn_log(LVL_WARNING, "cannot retrieve value of tag \"%s\"", name);
}

// An unsigned decimal of at most 20 digits that fits 64 bits.
bool parse_lastlogsize(const char* text, std::uint64_t* value)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Longer text is refused at
    // once, and the range check below refuses 20-digit numbers above that value, such as
    // 99999999999999999999.
    constexpr std::size_t MAX_DIGITS = 20;
    if (std::strlen(text) > MAX_DIGITS)
        return false;
    return parse_uint_range(text, MAX_DIGITS, value, sizeof *value, 0,
                            std::numeric_limits<std::uint64_t>::max()) == SUCCEED;
}

// Opens the container at position only when it is of the kind that
// `opening` starts: the list is an array of objects, and an object where an
// array belongs (or the reverse) is not the list. A missing position keeps
// the reader's own error text.
int open_container(const char* position, char opening, json_span* span)
{
    if (position == nullptr)
        return FAIL;
    if (*position != opening) {
        // parse_error logs the reader's last error, so the mismatch is recorded there, quoting at
        // most 64 bytes of the text.
        json_set_last_error("Can't open JSON %s \"%.64s\"", opening == '[' ? "array" : "object",
                            position);
        return FAIL;
    }
    return json_span_open_brackets(position, span);
}

int parse_error()
{
    qrn_log(LVL_ERROR, "cannot parse list of active checks: %s", json_last_error());
    return FAIL;
}

// One element of "data": SUCCEED when it was an object (added or skipped),
// FAIL when it is not an object at all.
int parse_check(const char* position)
{
    json_span element;
    if (open_container(position, '{', &element) != SUCCEED)
        return FAIL;

    char key[TAG_SIZE], key_orig[TAG_SIZE], delay[TAG_SIZE], lastlogsize[TAG_SIZE],
        mtime[TAG_SIZE];
    // Returning SUCCEED for an incomplete element lets the rest of the list go on. An item already
    // known from an earlier list then stays disabled, because only add_check makes it active
    // again.
    if (!read_tag(element, "key", key, false)) {
        tag_missing("key");
        return SUCCEED;
    }
    // Without a key_orig the item is known by its key. Both arrays have the same size, so the copy
    // brings the terminator along.
    if (!read_tag(element, "key_orig", key_orig, false))
        std::memcpy(key_orig, key, sizeof key);
    if (!read_tag(element, "delay", delay, false)) {
        tag_missing("delay");
        return SUCCEED;
    }
    std::uint64_t size = 0;
    // Required for every kind of item, not only for logs: an element without a usable value is
    // skipped.
    if (!read_tag(element, "lastlogsize", lastlogsize, true) ||
        !parse_lastlogsize(lastlogsize, &size)) {
        tag_missing("lastlogsize");
        return SUCCEED;
    }
    int modified = 0;
    // Unlike the members above, a missing mtime only gives a warning; the item is added with 0.
    if (!read_tag(element, "mtime", mtime, false))
        tag_missing("mtime");
    else
        modified = std::atoi(mtime);

    // A delay that is not a number becomes 0 through atoi, which process_active_checks treats as
    // an interval of one second.
    add_check(key, key_orig, std::atoi(delay), size, modified);
    return SUCCEED;
}

// One element of "regexp", same result rule as parse_check.
int parse_regexp(const char* position, std::vector<received_regexp>& regexps)
{
    json_span element;
    if (open_container(position, '{', &element) != SUCCEED)
        return FAIL;

    char name[TAG_SIZE], expression[TAG_SIZE], type[TAG_SIZE], delimiter[TAG_SIZE],
        case_sensitive[TAG_SIZE];
    // Name and delimiter may be empty but must be present; the others need a value. One member
    // that fails the test drops this expression only, not the list.
    const struct {
        const char* tag;
        char* buffer;
        bool may_be_empty;
    } members[] = {
        {"name", name, true},
        {"expression", expression, false},
        {"expression_type", type, false},
        {"exp_delimiter", delimiter, true},
        {"case_sensitive", case_sensitive, false},
    };
    for (const auto& m : members) {
        if (json_span_get_value(&element, m.tag, m.buffer, TAG_SIZE) != SUCCEED ||
            (!m.may_be_empty && m.buffer[0] == '\0')) {
            tag_missing(m.tag);
            return SUCCEED;
        }
    }
    // Only the first character of the delimiter counts: "," is stored as a comma, and an empty
    // string as the zero character.
    regexps.push_back({name, expression, std::atoi(type), delimiter[0], std::atoi(case_sensitive)});
    return SUCCEED;
}

// The HostMetadataItem value to send, or nothing (the reason is logged).
std::optional<std::string> host_metadata_from_item(const char* item_key)
{
    item_result result;
    result_init(result);
    std::optional<std::string> metadata;
    const std::string* value = nullptr;
    if (evaluate_item(item_key, EVAL_LOCAL, result) == SUCCEED)
        value = get_result_text(result, RESULT_STRING);

    // Reached both when the evaluation failed and when it succeeded without a string value.
    if (value == nullptr) {
        qrn_log(LVL_WARNING,
                "cannot get host metadata using \"%s\" item specified by \"HostMetadataItem\""
                " configuration parameter", item_key);
    } else if (is_valid_utf8(value->c_str()) != SUCCEED) {
        qrn_log(LVL_WARNING,
                "cannot get host metadata using \"%s\" item specified by \"HostMetadataItem\""
                " configuration parameter: returned value is not an UTF-8 string", item_key);
    } else {
        // Copied before result_free below, since value may point into result.
        metadata = *value;
        if (utf8_char_count(value->c_str()) > HOST_METADATA_MAX_CHARS) {
            qrn_log(LVL_WARNING,
                    "the returned value of \"%s\" item specified by \"HostMetadataItem\""
                    " configuration parameter is too long, using first %d characters",
                    item_key, static_cast<int>(HOST_METADATA_MAX_CHARS));
            // Cuts on a character boundary, so no multi-byte character is split: 300 characters of
            // two bytes each shrink from 600 bytes to 510.
            metadata->resize(utf8_prefix_bytes(value->c_str(), HOST_METADATA_MAX_CHARS));
        }
    }
    result_free(result);
    return metadata;
}

check_outcome process_ordinary_check(active_metric& metric, const char* server,
                                     unsigned short port)
{
    item_result result;
    result_init(result);
    // The return code is not needed: a failure shows in what result holds, a message instead of a
    // text.
    evaluate_item(metric.key.c_str(), 0, result);

    // The text is preferred and the message is the fallback. With neither, nothing is stored and
    // the item waits for its next interval.
    const std::string* value = get_result_text(result, RESULT_TEXT);
    if (value == nullptr)
        value = get_result_text(result, RESULT_MESSAGE);
    if (value != nullptr) {
        qrn_log(LVL_DEBUG, "for key [%s] received value [%s]", metric.key.c_str(), value->c_str());
        store_plain(server, port, hostname_text(), metric.key_orig.c_str(), value->c_str());
        // The text is stored before the state changes, so it still goes to the server. The item is
        // then left out of later passes until a new list names it and add_check makes it active.
        if (*value == QRN_NOTSUPPORTED_TEXT) {
            metric.state = METRIC_NOTSUPPORTED;
            qrn_log(LVL_WARNING, "active check \"%s\" is not supported", metric.key.c_str());
        }
    }
    result_free(result);
    // Never buffer_full, so an ordinary item does not end the pass, unlike what the log and event
    // log checks may report.
    return check_outcome::done;
}

}  // namespace

void init_active_metrics()
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    active_check_state& state = active_state();
    // The index holds positions in metrics, so the two have to be emptied together.
    state.metrics.clear();
    state.metric_index.clear();
    value_buffer& b = state.buffer;
    // Allocated only when there are no slots yet, so a repeated call starts the list over but
    // keeps values still waiting in the buffer.
    if (b.elements.empty()) {
        qrn_log(LVL_DEBUG, "buffer: first allocation for %d elements", agent_config.buffer_size);
        b.elements.assign(static_cast<std::size_t>(agent_config.buffer_size), buffer_element{});
        b.count = 0;
        b.persistent_count = 0;
        b.lastsent = now_seconds();
        b.error_since = 0;
    }
    state.regexps.clear();
}

void free_active_metrics()
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    // Assigning an empty state drops everything in one step, including values not yet uploaded.
    active_state() = active_check_state{};
}

void disable_all_metrics()
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    // Entries are kept rather than removed, so the index stays valid and an item that is listed
    // again goes on from its log position.
    for (active_metric& metric : active_state().metrics)
        metric.state = METRIC_NOTSUPPORTED;
}

int get_min_nextcheck()
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    int min = FAIL;
    for (const active_metric& metric : active_state().metrics) {
        // FAIL stands for "no active item so far" and gives way to the first one found. With
        // active items due at 150 and 130 and a disabled one at 110, the result is 130.
        if (metric.state == METRIC_ACTIVE && (min == FAIL || metric.nextcheck < min))
            min = metric.nextcheck;
    }
    qrn_log(LVL_DEBUG, "End of %s() nextcheck:%d", __func__, min);
    return min;
}

void add_check(const char* key, const char* key_orig, int refresh, std::uint64_t lastlogsize,
               int mtime)
{
    qrn_log(LVL_DEBUG, "In %s() key:'%s' refresh:%d lastlogsize:%llu mtime:%d", __func__, key,
            refresh, static_cast<unsigned long long>(lastlogsize), mtime);
    active_check_state& state = active_state();
    std::vector<active_metric>& metrics = state.metrics;
    // Inserts only when key_orig is new, with the position the item is about to take at the end of
    // the list: 3 when three items are stored. Otherwise nothing is inserted and position leads to
    // the existing entry. Items must therefore not be moved or erased without updating the index.
    auto [position, added] = state.metric_index.try_emplace(key_orig, metrics.size());
    if (added) {
        active_metric metric;
        metric.key = key;
        metric.key_orig = key_orig;
        metric.refresh = refresh;
        // Earlier than any current time, so the item is due in the next pass.
        metric.nextcheck = 0;
        metric.state = METRIC_ACTIVE;
        metric.lastlogsize = lastlogsize;
        metric.mtime = mtime;
        // Depends on the position sent with the first listing only; later updates of the item
        // leave it alone.
        metric.skip_existing = lastlogsize == 0 ? 1 : 0;
        metrics.push_back(std::move(metric));
        return;
    }

    // While the key stays the same, the lastlogsize and mtime from the server are ignored: this
    // thread may have read further than the server knows.
    active_metric& metric = metrics[position->second];
    if (metric.key != key) {
        // The same item with its key expanded differently: it starts over
        // from the position the server holds.
        metric.key = key;
        metric.lastlogsize = lastlogsize;
        metric.mtime = mtime;
        metric.in_big_record = 0;
        metric.file_id_mode = 0;
        metric.error_count = 0;
        metric.logfiles.clear();
        metric.logfile_count = 0;
    }
    // A new interval takes effect at once. An item going from 3600 to 60 seconds is due in the
    // next pass and does not sit out the rest of its hour.
    if (metric.refresh != refresh) {
        metric.nextcheck = 0;
        metric.refresh = refresh;
    }
    // Undoes disable_all_metrics, and also gives an item that was found not supported another try
    // with each list.
    metric.state = METRIC_ACTIVE;
}

int parse_list_of_checks(const char* text, const char* host, unsigned short port)
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    active_check_state& state = active_state();
    // Has to come before the elements are read: whatever add_check does not touch afterwards is no
    // longer on the server's list. On an early error return, the items not reached stay disabled
    // until a later list names them.
    disable_all_metrics();

    json_span reply;
    char response[TAG_SIZE];
    if (json_span_open(text, &reply) != SUCCEED ||
        json_span_get_value(&reply, "response", response, sizeof response) != SUCCEED)
        return parse_error();

    if (std::string_view(response) != "success") {
        char info[TAG_SIZE];
        if (json_span_get_value(&reply, "info", info, sizeof info) == SUCCEED)
            qrn_log(LVL_WARNING, "no active checks on server [%s:%hu]: %s", host, port, info);
        else
            qrn_log(LVL_WARNING, "no active checks on server");
        return FAIL;
    }

    json_span data;
    // A reply without "data" is an error, whereas "regexp" further down may be missing.
    if (open_container(json_span_find_pair(&reply, "data"), '[', &data) != SUCCEED)
        return parse_error();
    for (const char* p = json_span_next_element(&data, nullptr); p != nullptr;
         p = json_span_next_element(&data, p)) {
        if (parse_check(p) != SUCCEED)
            return parse_error();
    }

    // Expressions are replaced, not merged. They are cleared only once all items have been read,
    // so a reply that fails earlier leaves the old ones in place.
    state.regexps.clear();
    json_span regexps;
    // Without a "regexp" array the items still count, and the set of expressions is empty.
    if (open_container(json_span_find_pair(&reply, "regexp"), '[', &regexps) != SUCCEED)
        return SUCCEED;
    for (const char* p = json_span_next_element(&regexps, nullptr); p != nullptr;
         p = json_span_next_element(&regexps, p)) {
        if (parse_regexp(p, state.regexps) != SUCCEED)
            return parse_error();
    }
    return SUCCEED;
}

std::string build_active_checks_request()
{
    json_writer j;
    json_writer_init(&j, JSON_STATIC_SIZE);
    json_writer_add_string(&j, "request", "active checks", JSON_KIND_STRING);
    json_writer_add_string(&j, "host", hostname_text(), JSON_KIND_STRING);

    // A fixed host_metadata wins; the item is evaluated only without one, and then anew for every
    // request. If that yields nothing, the member is left out.
    std::optional<std::string> metadata = agent_config.host_metadata;
    if (!metadata && agent_config.host_metadata_item)
        metadata = host_metadata_from_item(agent_config.host_metadata_item->c_str());
    if (metadata)
        json_writer_add_string(&j, "host_metadata", metadata->c_str(), JSON_KIND_STRING);

    if (agent_config.listen_ip) {
        const std::string& ip = *agent_config.listen_ip;
        // Only the first entry of a comma-separated list is sent: "a,b" gives "a". Without a
        // comma, find returns npos and substr keeps the whole text.
        json_writer_add_string(&j, "ip", ip.substr(0, ip.find(',')).c_str(), JSON_KIND_STRING);
    }
    if (agent_config.listen_port != DEFAULT_LISTEN_PORT)
        json_writer_add_uint64(&j, "port", static_cast<std::uint64_t>(agent_config.listen_port));

    // Copied out before the writer that holds the buffer is released.
    std::string request(j.buffer, static_cast<std::size_t>(j.size));
    json_writer_release(&j);
    return request;
}

int refresh_active_checks(const char* host, unsigned short port)
{
    qrn_log(LVL_DEBUG, "In %s() host:'%s' port:%hu", __func__, host, port);
    active_check_state& state = active_state();
    const std::string request = build_active_checks_request();
    const char* source_ip = item_config.source_ip ? item_config.source_ip->c_str() : nullptr;

    std::string error;
    qrn_socket s;
    // From here each step runs only if rc is still SUCCEED, so the first failure skips the rest
    // and every path meets at the closing of the socket.
    int rc = tcp_connect_to(s, source_ip, host, port, item_config.timeout);
    if (rc == SUCCEED)
        rc = tls_connect(s, host, item_config.timeout);
    if (rc == SUCCEED) {
        qrn_log(LVL_DEBUG, "sending [%s]", request.c_str());
        rc = tcp_send_message(s, request, SEND_WITH_HEADER, item_config.timeout);
    }
    if (rc == SUCCEED) {
        qrn_log(LVL_DEBUG, "before read");
        char* reply = nullptr;
        // The whole reply within Timeout: a server that drips its answer
        // must not hold the thread, whose checks and uploads wait meanwhile.
        const int received =
            tcp_recv_message(s, &reply, RECV_UNTIL_CLOSE, item_config.timeout, CHECK_LIST_KEEP);
        if (received == 0) {
            // A server that closes without a word has not answered.
            error = "connection closed by peer before a reply";
            rc = FAIL;
        } else if (received == FAIL) {
            rc = FAIL;
        } else {
            qrn_log(LVL_DEBUG, "got [%s]", reply);
            // Logged only when the previous refresh failed, the counterpart of the "started to
            // fail" warning below.
            if (state.last_refresh_result != SUCCEED)
                qrn_log(LVL_WARNING, "active check configuration update from [%s:%hu] is working again",
                        host, port);
            // The result is not used: a reply that arrived counts as a successful refresh even if
            // its list was refused, so the next request comes after the normal interval and not
            // after RETRY_AFTER_FAILURE.
            parse_list_of_checks(reply, host, port);
        }
    }
    // Fetched before the socket is closed, so that closing cannot replace the reason. A text set
    // above is kept.
    if (rc != SUCCEED && error.empty())
        error = tcp_last_error();
    tcp_close_socket(s);

    // Only the change from success to failure is a warning: an hour without the server means
    // dozens of attempts but one line in the log.
    if (rc != SUCCEED && state.last_refresh_result == SUCCEED)
        qrn_log(LVL_WARNING, "active check configuration update from [%s:%hu] started to fail (%s)",
                host, port, error.c_str());
    state.last_refresh_result = rc;
    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(rc));
    return rc;
}

void process_active_checks(const char* server, unsigned short port)
{
    qrn_log(LVL_DEBUG, "In %s() server:'%s' port:%hu)", __func__, server, port);
    std::vector<active_metric>& metrics = active_state().metrics;
    // Read once for the whole pass, so an item that falls due during a slow pass waits for the
    // next one. The next due time is instead counted from the end of each check: one begun at 100
    // that takes 5 seconds with an interval of 30 is due at 135.
    const std::int32_t pass_time = now_seconds();

    for (active_metric& metric : metrics) {
        if (metric.nextcheck > pass_time || metric.state == METRIC_NOTSUPPORTED)
            continue;

        check_outcome outcome;
        // The bracket is part of the prefix, so a key such as "log" without parameters is
        // evaluated as an ordinary item.
        if (metric.key.starts_with("log[") || metric.key.starts_with("logrt["))
            outcome = process_log_check(metric, server, port);
        else if (metric.key.starts_with("eventlog["))
            outcome = process_eventlog_check(metric, server, port);
        else
            outcome = process_ordinary_check(metric, server, port);
        // Leaves nextcheck as it was, so this item and the due ones after it are still due when
        // the pass is repeated, while those already done have moved on.
        if (outcome == check_outcome::buffer_full)
            break;

        // An interval of 0 or less from the server would make the item due
        // again at once and keep the thread from ever sleeping.
        metric.nextcheck = now_seconds() + std::max<std::int32_t>(metric.refresh, 1);
    }
    qrn_log(LVL_DEBUG, "End of %s()", __func__);
}

unsigned long QRN_THREAD_CALL active_check_loop(void* raw)
{
    // Takes ownership first, so the thread_args is freed on every way out.
    std::unique_ptr<thread_args> args(static_cast<thread_args*>(raw));
    qrn_log(LVL_INFORMATION, "agent #%d started [active checks #%d]", args->thread_index,
            args->worker_number);
    const auto* server = static_cast<const active_server*>(args->data);
    const std::string host = server->host;
    const unsigned short port = server->port;
    // Host and port have been copied by now. This frees the thread_args only, not the
    // active_server it pointed to.
    args.reset();

    // Declared ahead of the binding, so it is destroyed after it and the binding never refers to a
    // dead state.
    active_check_state state;
    active_state_binding binding(state);
    init_active_metrics();
    // Checks run only while fewer slots than this hold persistent values: with a buffer of 100
    // they pause at 50.
    const int persistent_half = agent_config.buffer_size / 2;
    // Zeros make all three steps due in the first round, and their order below means the list is
    // fetched before the first pass over it.
    std::int32_t next_send = 0, next_refresh = 0, next_check = 0;

    while (agent_running == 1) {
        const std::int32_t now = now_seconds();
        // Uploading comes first in the round, so it can make room before the checks add values; it
        // is tried at most once per second.
        if (now >= next_send) {
            send_buffer(host.c_str(), port);
            next_send = now + 1;
        }
        // Both delays count from the start of the round, not from the end of the request: a
        // failure in a round begun at 1000 is retried from 1060 on, however long the connection
        // attempt took.
        if (now >= next_refresh) {
            // getting list of active checks
            if (refresh_active_checks(host.c_str(), port) == FAIL)
                next_refresh = now + RETRY_AFTER_FAILURE;
            else
                next_refresh = now + agent_config.refresh_active_checks;
        }
        if (now >= next_check && state.buffer.persistent_count < persistent_half) {
            // processing active checks
            process_active_checks(host.c_str(), port);
            // With the persistent half filled up meanwhile, processing
            // resumes as soon as an upload has made room.
            if (state.buffer.persistent_count < persistent_half) {
                next_check = get_min_nextcheck();
                // FAIL means that no item is active and is not a time, so a pause takes its place.
                if (next_check == FAIL)
                    next_check = now + NOTHING_DUE_PAUSE;
            }
            // No sleep after a pass: the next round reads the clock again and can upload the new
            // values without delay.
            continue;
        }
        // idle 1 sec
        agent_sleep(1000);
    }

    // Works through active_state(), so it has to run while the state is still bound.
    free_active_metrics();
    qrn_log(LVL_INFORMATION, "quorin_agentd active check stopped");
    request_agent_stop();
    return 0;
}
