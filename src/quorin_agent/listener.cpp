#include "listener.h"

#include "run_state.h"

#include "qrncommon/common.h"
#include "agent_config.h"
#include "qrnlog/log.h"
#include "qrnlog/log_limiter.h"
#include "qrncomms/tls.h"
#include "qrnsysinfo/item.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int MAX_CONSECUTIVE_FAILURES = 1000;

void strip_line_ends(char* text)
{
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        text[--length] = '\0';
}

const char* allowed_servers()
{
    return agent_config.server ? agent_config.server->c_str() : nullptr;
}

// Any host can connect as often as it likes: its refusals are logged once
// per source a minute, with the count of those held back.
void log_refused(qrn_socket& s)
{
    static log_limiter refusals;
    if (log_level_enabled(LVL_DEBUG) != SUCCEED)
        return;
    const std::string reason = tcp_last_error();
    std::uint64_t held_back = 0;
    if (!refusals.admit(peer_ip_text(s), log_limiter::steady_ms(), held_back))
        return;
    if (held_back == 0)
        qrn_log(LVL_DEBUG, "Listener error: %s", reason.c_str());
    else
        qrn_log(LVL_DEBUG, "Listener error: %s (and %llu more times since the last such message)",
                reason.c_str(), static_cast<unsigned long long>(held_back));
}

// A connection refused for its kind (clear text or TLS) or its handshake:
// a warning with the peer's address and the reason, at most once a second
// for each peer, with the count of those held back.
void log_tls_refused(qrn_socket& s)
{
    static log_limiter refusals(1000);
    const std::string reason = tcp_last_error();
    std::uint64_t held_back = 0;
    if (!refusals.admit(peer_ip_text(s), log_limiter::steady_ms(), held_back))
        return;
    if (held_back == 0)
        qrn_log(LVL_WARNING, "%s", reason.c_str());
    else
        qrn_log(LVL_WARNING, "%s (and %llu more times since the last such message)", reason.c_str(),
                static_cast<unsigned long long>(held_back));
}

}  // namespace

void process_passive_request(qrn_socket& s)
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    char* request = nullptr;
    int rc = tcp_recv_message(s, &request, 0, item_config.timeout, QRN_KEEP_REQUEST);
    if (rc != FAIL) {
        strip_line_ends(request);
        qrn_log(LVL_DEBUG, "Requested [%s]", request);

        item_result result;
        result_init(result);
        evaluate_item(request, 0, result);

        const std::string* reply = get_result_text(result, RESULT_TEXT);
        if (reply == nullptr)
            reply = get_result_text(result, RESULT_MESSAGE);
        if (reply != nullptr) {
            qrn_log(LVL_DEBUG, "Sending back [%s]", reply->c_str());
            rc = tcp_send_message(s, *reply, SEND_WITH_HEADER | SEND_LAST, item_config.timeout);
        }
        result_free(result);
    }
    if (rc == FAIL)
        qrn_log(LVL_DEBUG, "Process listener error: %s", tcp_last_error());
}

namespace {

// A refused peer is closed at once and costs no pause: a pause would let
// any host that connects a few times a second stall every listener.
void serve_connection(qrn_socket& s)
{
    const int allowed = tcp_check_peer(s, allowed_servers(), 0);
    if (allowed == SUCCEED) {
        if (tls_accept(s, item_config.timeout) == SUCCEED)
            process_passive_request(s);
        else
            log_tls_refused(s);
    } else if (allowed == NETWORK_ERROR)
        qrn_log(LVL_DEBUG, "Connection closed by its peer before the check: %s", tcp_last_error());
    else
        log_refused(s);
    tcp_close_accepted(s);
}

}  // namespace

unsigned long QRN_THREAD_CALL listener_loop(void* raw)
{
    std::unique_ptr<thread_args> args(static_cast<thread_args*>(raw));
    qrn_log(LVL_INFORMATION, "agent #%d started [listener #%d]", args->thread_index,
            args->worker_number);
    // Our own copy: the listening sockets are shared, the connection state
    // and buffers are this thread's.
    qrn_socket s(*static_cast<const qrn_socket*>(args->data));
    args.reset();

    int failures = 0;
    while (agent_running == 1) {
        if (tcp_accept_connection(s) == SUCCEED) {
            failures = 0;
            serve_connection(s);
            continue;
        }
        qrn_log(LVL_DEBUG, "Listener error: %s", tcp_last_error());
        if (failures++ > MAX_CONSECUTIVE_FAILURES) {
            qrn_log(LVL_WARNING, "Too many consecutive errors on accept() call.");
            failures = 0;
        }
        // A failing accept costs a pause, so that the thread does not spin
        // while the listening socket is broken.
        if (agent_running == 1)
            agent_sleep(1000);
    }

    qrn_log(LVL_INFORMATION, "quorin_agentd listener stopped");
    request_agent_stop();
    return 0;
}
