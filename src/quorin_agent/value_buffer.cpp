#include "value_buffer.h"

#include "qrncommon/common.h"
#include "agent_config.h"
#include "qrnsysinfo/item.h"
#include "qrncommon/timespec.h"
#include "qrncomms/comms.h"
#include "qrncomms/tls.h"
#include "qrnjson/json.h"
#include "qrnlog/log.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

namespace {

constexpr int MAX_UPLOAD_TIME_LIMIT = 60;
constexpr std::size_t RESPONSE_SIZE = 2048;
// The reply is a short "response" and "info"; more is not read.
constexpr std::size_t UPLOAD_REPLY_KEEP = 65536;

const char* server_text(const char* server)
{
    return server != nullptr ? server : "";
}

void add_int(json_writer* j, const char* name, std::int32_t value)
{
    // to_chars: the same digits as "%d" at a fraction of the C library's
    // cost, in 32-bit arithmetic as every such member is.
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    json_writer_add_string(j, name, text, JSON_KIND_INT);
}

void add_element(json_writer* j, const buffer_element& e)
{
    json_writer_open_object(j, nullptr);
    json_writer_add_string(j, "host", e.host.c_str(), JSON_KIND_STRING);
    json_writer_add_string(j, "key", e.key.c_str(), JSON_KIND_STRING);
    json_writer_add_string(j, "value", e.value.c_str(), JSON_KIND_STRING);
    // Zero stands for "not supplied" in the numeric fields below and leaves them out of the
    // document. A source is left out only when unset, so an empty one is still written. The clock
    // and ns fields are written in every case.
    if (e.lastlogsize != 0)
        json_writer_add_uint64(j, "lastlogsize", e.lastlogsize);
    if (e.mtime != 0)
        add_int(j, "mtime", e.mtime);
    if (e.timestamp != 0)
        add_int(j, "timestamp", e.timestamp);
    if (e.source)
        json_writer_add_string(j, "source", e.source->c_str(), JSON_KIND_STRING);
    if (e.severity != 0)
        add_int(j, "severity", e.severity);
    if (e.event_id != 0)
        add_int(j, "eventid", e.event_id);
    add_int(j, "clock", e.clock);
    add_int(j, "ns", e.ns);
    json_writer_close_level(j);
}

// Waits only while all three conditions hold. With a size of 100 and a send interval of 5, it
// waits while fewer than 50 values are persistent, fewer than 100 are stored and less than 5
// seconds have passed: after an upload at 1000 it waits at 1004 and sends at 1005.
bool upload_due(const value_buffer& b, std::int32_t now)
{
    const int half = agent_config.buffer_size / 2;
    if (b.persistent_count < half && b.count < agent_config.buffer_size &&
        now - b.lastsent < agent_config.buffer_send) {
        qrn_log(LVL_DEBUG, "Will not send now. Now %d lastsent %d < %d", now, b.lastsent,
                agent_config.buffer_send);
        return false;
    }
    return true;
}

// Sends the document and waits for the reply. On failure *step names the
// step that failed and *error holds its reason.
int upload(const char* server, unsigned short port, std::string_view document, int count,
           const char** step, std::string* error)
{
    const char* source_ip = item_config.source_ip ? item_config.source_ip->c_str() : nullptr;
    qrn_socket s;
    // One limit for each step: the connect, the whole document and the whole
    // reply, so a server that drips its reply cannot hold the thread longer.
    const int limit = upload_time_limit(count);
    if (tcp_connect_to(s, source_ip, server, port, limit) != SUCCEED ||
        tls_connect(s, server, limit) != SUCCEED) {
        *step = "[connect] ";
        *error = tcp_last_error();
        return FAIL;
    }

    int rc = SUCCEED;
    // The writer's text ends with a NUL, so it is logged in place.
    qrn_log(LVL_DEBUG, "JSON before sending [%s]", document.data());
    char* reply = nullptr;
    if (tcp_send_message(s, document, SEND_WITH_HEADER, limit) != SUCCEED) {
        *step = "[send] ";
        *error = tcp_last_error();
        rc = FAIL;
    } else {
        const int received = tcp_recv_message(s, &reply, 0, limit, UPLOAD_REPLY_KEEP);
        if (received == FAIL || received == 0) {
            // A peer that closes without a word has not taken the values.
            *step = "[recv] ";
            *error = received == FAIL ? tcp_last_error() : "connection closed by peer before a reply";
            rc = FAIL;
        } else {
            qrn_log(LVL_DEBUG, "JSON back [%s]", reply);
            qrn_log(LVL_DEBUG, "%s", check_response(reply) == SUCCEED ? "OK" : "NOT OK");
        }
    }
    tcp_close_socket(s);
    return rc;
}

void clear_buffer(value_buffer& b)
{
    // Each used slot is reset to release its strings, while the vector keeps its size because
    // process_value takes the capacity from it.
    for (int i = 0; i < b.count; ++i)
        b.elements[static_cast<std::size_t>(i)] = buffer_element{};
    b.count = 0;
    b.persistent_count = 0;
}

// Index of the element a new value replaces in a full buffer.
int replacement_index(const value_buffer& b, const char* host, const char* key,
                      unsigned char persistent)
{
    // An ordinary value first replaces the oldest value of the same host and key, even a
    // persistent one. A persistent value skips this search, so earlier persistent values of its
    // key are kept.
    if (!persistent) {
        for (int i = 0; i < b.count; ++i) {
            const buffer_element& e = b.elements[static_cast<std::size_t>(i)];
            if (e.host == host && e.key == key)
                return i;
        }
    }
    // Otherwise the oldest ordinary value goes; -1 means that every element is persistent.
    for (int i = 0; i < b.count; ++i) {
        if (!b.elements[static_cast<std::size_t>(i)].persistent)
            return i;
    }
    return -1;
}

// Frees a slot for the new value at the end of a full buffer: removes one
// element and moves the later ones down. Returns the free slot, or -1.
int make_room(value_buffer& b, const char* host, const char* key, unsigned char persistent)
{
    // Expects a full buffer, since the slot it returns is the last one in use and count stays as
    // it is.
    const int index = replacement_index(b, host, key, persistent);
    if (index < 0)
        return -1;
    auto first = b.elements.begin() + index;
    qrn_log(LVL_DEBUG, "remove element [%d] Key:'%s:%s'", index, first->host.c_str(),
            first->key.c_str());
    // A persistent element leaves only when an ordinary value of the same
    // host and key replaces it; the count follows, so it stays exact.
    if (first->persistent)
        b.persistent_count -= 1;
    *first = buffer_element{};
    // Moves the emptied slot to the end and keeps the others in order: removing index 1 from A B C
    // D gives A C D and a free slot 3.
    std::rotate(first, first + 1, b.elements.begin() + b.count);
    qrn_log(LVL_DEBUG, "buffer full: new element %d", b.count - 1);
    return b.count - 1;
}

// The first block of an upload's document: its texts, the members around
// them and an eighth more for escapes. Grown from 4 KiB by doubling, a
// document of a megabyte is copied about twice on the way and lands on fresh
// pages each time; one block of about the right size is written once.
std::size_t document_capacity(const value_buffer& b)
{
    // Names, quotation marks, indents and numbers of one element, at most.
    constexpr std::uint64_t ELEMENT_FRAME = 256;
    std::uint64_t texts = 0;
    for (int i = 0; i < b.count; ++i) {
        const buffer_element& e = b.elements[static_cast<std::size_t>(i)];
        texts += ELEMENT_FRAME + e.host.size() + e.key.size() + e.value.size() +
                 (e.source ? e.source->size() : 0);
    }
    const std::uint64_t capacity = texts + texts / 8 + 128;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(capacity, JSON_STATIC_SIZE, INT32_MAX));
}

}  // namespace

int upload_time_limit(int count)
{
    const long long limit = static_cast<long long>(count) * item_config.timeout;
    return static_cast<int>(std::min<long long>(limit, MAX_UPLOAD_TIME_LIMIT));
}

void build_agent_data(const value_buffer& buffer, json_writer* j)
{
    json_writer_init(j, document_capacity(buffer));
    json_writer_add_string(j, "request", "agent data", JSON_KIND_STRING);
    json_writer_open_array(j, "data");
    for (int i = 0; i < buffer.count; ++i)
        add_element(j, buffer.elements[static_cast<std::size_t>(i)]);
    json_writer_close_level(j);

    qrn_timespec ts;
    get_timespec(&ts);
    add_int(j, "clock", ts.sec);
    add_int(j, "ns", ts.ns);
}

int check_response(const char* response)
{
    qrn_log(LVL_DEBUG, "In %s() response:'%s'", __func__, response);
    int rc = FAIL;
    json_span span;
    char value[RESPONSE_SIZE];
    // The value buffer is reused for "info", so "response" has to be compared first. A reply
    // without "info" is still a success.
    if (json_span_open(response, &span) == SUCCEED &&
        json_span_get_value(&span, "response", value, sizeof value) == SUCCEED &&
        std::string_view(value) == "success") {
        if (json_span_get_value(&span, "info", value, sizeof value) == SUCCEED)
            qrn_log(LVL_DEBUG, "info from server: '%s'", value);
        rc = SUCCEED;
    }
    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(rc));
    return rc;
}

int send_buffer(const char* server, unsigned short port)
{
    value_buffer& b = active_state().buffer;
    server = server_text(server);
    qrn_log(LVL_DEBUG, "In %s() host:'%s' port:%d values:%d/%d", __func__, server, port,
            b.count, agent_config.buffer_size);
    if (b.count == 0)
        return SUCCEED;

    const std::int32_t now = now_seconds();
    if (!upload_due(b, now))
        return SUCCEED;

    json_writer document;
    build_agent_data(b, &document);
    const char* step = "";
    std::string error;
    const int rc = upload(server, port, std::string_view(document.buffer, document.size), b.count,
                          &step, &error);
    json_writer_release(&document);

    if (rc != SUCCEED) {
        if (b.error_since == 0) {
            qrn_log(LVL_WARNING, "active check data upload to [%s:%hu] started to fail (%s%s)",
                    server, port, step, error.c_str());
            b.error_since = now;
        }
        qrn_log(LVL_DEBUG, "send value error: %s %s", step, error.c_str());
    } else {
        clear_buffer(b);
        b.lastsent = now;
        if (b.error_since != 0) {
            qrn_log(LVL_WARNING, "active check data upload to [%s:%hu] is working again",
                    server, port);
            b.error_since = 0;
        }
    }
    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(rc));
    return rc;
}

int process_value(const char* server, unsigned short port, const char* host, const char* key,
                  const char* value, const std::uint64_t* lastlogsize, const int* mtime,
                  const int* timestamp, const char* source, const std::uint16_t* severity,
                  const int* event_id, unsigned char persistent)
{
    qrn_log(LVL_DEBUG, "In %s() key:'%s:%s' value:'%s'", __func__, host, key, value);
    // The result is ignored on purpose of storage: whether or not the upload worked, the new value
    // still has to be buffered.
    send_buffer(server, port);

    value_buffer& b = active_state().buffer;
    const int half = agent_config.buffer_size / 2;
    // The test comes after the upload, which may just have emptied the buffer. With a size of 100,
    // the 51st persistent value is refused until an upload succeeds.
    if (persistent && b.persistent_count >= half) {
        qrn_log(LVL_WARNING, "buffer is full, cannot store persistent value");
        qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(FAIL));
        return FAIL;
    }

    int index;
    if (b.count < static_cast<int>(b.elements.size())) {
        qrn_log(LVL_DEBUG, "buffer: new element %d", b.count);
        // A free slot at the end is used as long as there is one; count then covers it.
        index = b.count++;
    } else {
        index = make_room(b, host, key, persistent);
        if (index < 0) {
            // Only reachable if the half rule was broken from outside.
            qrn_log(LVL_WARNING, "buffer is full, cannot store persistent value");
            return FAIL;
        }
    }

    buffer_element& e = b.elements[static_cast<std::size_t>(index)];
    // Resetting the slot first ensures that optional fields with null pointers below keep their
    // defaults and take nothing from an earlier value.
    e = buffer_element{};
    e.host = host;
    e.key = key;
    e.value = value;
    if (source != nullptr)
        e.source = source;
    if (lastlogsize != nullptr)
        e.lastlogsize = *lastlogsize;
    if (mtime != nullptr)
        e.mtime = *mtime;
    if (timestamp != nullptr)
        e.timestamp = *timestamp;
    if (severity != nullptr)
        e.severity = *severity;
    if (event_id != nullptr)
        e.event_id = *event_id;
    qrn_timespec ts;
    get_timespec(&ts);
    // The clock is taken when the value is stored, so a value that waits for a later upload keeps
    // its own time.
    e.clock = ts.sec;
    e.ns = ts.ns;
    e.persistent = persistent ? 1 : 0;
    // Counted only once the value is in place. When it replaced a persistent element, make_room
    // has already taken that one off the count.
    if (e.persistent)
        b.persistent_count += 1;

    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(SUCCEED));
    return SUCCEED;
}

int store_plain(const char* server, unsigned short port, const char* host, const char* key,
                const char* value)
{
    return process_value(server, port, host, key, value, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, 0);
}

int store_log(const char* server, unsigned short port, const char* host, const char* key,
              const char* value, const std::uint64_t* lastlogsize, const int* mtime,
              unsigned char persistent)
{
    return process_value(server, port, host, key, value, lastlogsize, mtime, nullptr, nullptr,
                         nullptr, nullptr, persistent);
}
