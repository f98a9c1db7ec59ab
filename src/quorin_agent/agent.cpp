#include "agent.h"

#include "active_checks.h"
#include "agent_config.h"
#include "collector.h"
#include "listener.h"
#include "run_state.h"
#include "signals.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/handles_win.h"
#include "qrncomms/comms.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/item.h"
#include "qrnsysinfo/win32/wmi.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The worker threads: the collector at index 0, the listeners at 1 to
// StartAgents, then one active-check thread per ServerActive address. A slot
// whose thread could not be started stays empty.
std::vector<unique_handle> thread_handles;

// Lives until the process ends: every listener thread copies it.
qrn_socket listen_socket;

std::atomic<bool> release_started{false};

void log_impossible(const char* file, int line)
{
    print_error("ERROR [file:%s,line:%d] Something impossible has just happened.", file, line);
}

// Signalled by the thread pool when one of many watched threads ends.
struct any_end {
    unique_handle event;
    std::atomic<long> index{-1};
};

struct watched_thread {
    any_end* shared;
    long index;
};

VOID CALLBACK on_thread_end(PVOID context, BOOLEAN)
{
    auto* watched = static_cast<watched_thread*>(context);
    long none = -1;
    watched->shared->index.compare_exchange_strong(none, watched->index);
    SetEvent(watched->shared->event.get());
}

// Waits until any thread of the table ends; returns what WaitForMultipleObjects
// would (WAIT_OBJECT_0 + index, or WAIT_FAILED). That call takes at most 64
// handles, and StartAgents alone may be 100, so larger tables are watched
// through the thread pool instead.
DWORD wait_for_any_thread(const std::vector<HANDLE>& handles)
{
    if (handles.size() <= MAXIMUM_WAIT_OBJECTS) {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                      const_cast<HANDLE*>(handles.data()), FALSE, INFINITE);
    }
    if (std::find(handles.begin(), handles.end(), nullptr) != handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }

    any_end shared;
    shared.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!shared.event)
        return WAIT_FAILED;
    std::vector<watched_thread> watched(handles.size());
    // Declared after `watched`, so they go first: unregistering blocks until
    // a running callback is done, and `watched` stays valid meanwhile.
    std::vector<unique_registered_wait> waits(handles.size());
    DWORD result = WAIT_OBJECT_0;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        watched[i] = {&shared, static_cast<long>(i)};
        if (!RegisterWaitForSingleObject(waits[i].put(), handles[i], on_thread_end, &watched[i],
                                         INFINITE, WT_EXECUTEONLYONCE)) {
            result = WAIT_FAILED;
            break;
        }
    }
    if (result != WAIT_FAILED &&
        WaitForSingleObject(shared.event.get(), INFINITE) == WAIT_OBJECT_0)
        result = WAIT_OBJECT_0 + static_cast<DWORD>(shared.index.load());
    else
        result = WAIT_FAILED;
    return result;
}

// The table's handles as the wait functions take them (none for empty slots).
std::vector<HANDLE> raw_handles(const std::vector<unique_handle>& table)
{
    std::vector<HANDLE> raw;
    raw.reserve(table.size());
    for (const unique_handle& h : table)
        raw.push_back(h.get());
    return raw;
}

// Waits up to `ms` for every started thread of the table, 64 handles at a
// time against one deadline.
void wait_for_all_threads(const std::vector<unique_handle>& handles, DWORD ms)
{
    std::vector<HANDLE> started;
    for (const unique_handle& h : handles) {
        if (h)
            started.push_back(h.get());
    }
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (std::size_t first = 0; first < started.size(); first += MAXIMUM_WAIT_OBJECTS) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        const DWORD count =
            static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, started.size() - first));
        WaitForMultipleObjects(count, started.data() + first, TRUE, left);
    }
}

// Starts one worker in its slot. The thread frees its arguments; when it
// cannot start, they are freed here and the slot stays empty.
void start_worker(qrn_thread_entry entry, int index, int number, void* data)
{
    auto args = std::make_unique<thread_args>(thread_args{index, number, data});
    thread_handles[static_cast<std::size_t>(index)].reset(thread_start(entry, args.get()));
    if (thread_handles[static_cast<std::size_t>(index)])
        args.release();
}

void start_threads(int start_agents)
{
    const int thread_count = start_agents + static_cast<int>(active_servers.size()) + 1;
    thread_handles.clear();
    thread_handles.resize(static_cast<std::size_t>(thread_count));

    int index = 0;
    start_worker(collector_loop, index, 1, nullptr);
    for (int number = 1; number <= start_agents; ++number)
        start_worker(listener_loop, ++index, number, &listen_socket);
    for (std::size_t server = 0; server < active_servers.size(); ++server)
        start_worker(active_check_loop, ++index, static_cast<int>(server) + 1,
                     &active_servers[server]);
}

void open_agent_log()
{
    const bool to_file = log_config.log_file && !log_config.log_file->empty();
    open_log(to_file ? LOG_TYPE_FILE : LOG_TYPE_EVENTLOG, log_config.debug_level,
             to_file ? log_config.log_file->c_str() : nullptr);
}

}  // namespace

void run_agent()
{
    open_agent_log();
    // From the first log line on, an interrupt stops the agent in order.
    install_signal_handlers(qrn_on_exit);
    qrn_log(LVL_INFORMATION, "Starting Quorin Agent [%s]. Quorin %s (revision %s).",
            item_config.hostname.value_or("").c_str(), QRN_VERSION, QRN_REVISION);
    qrn_log(LVL_INFORMATION, "using configuration file: %s", config_file.c_str());

    if (agent_config.start_agents != 0) {
        const char* listen_ip = agent_config.listen_ip ? agent_config.listen_ip->c_str() : nullptr;
        if (qrn_tcp_listen(listen_socket, listen_ip,
                           static_cast<unsigned short>(agent_config.listen_port)) != SUCCEED) {
            qrn_log(LVL_CRITICAL, "listener failed: %s", tcp_last_error());
            std::exit(EXIT_FAILURE);
        }
    }

    init_collector_data();
    init_perf_collector(1);
    add_config_perf_counters();
    add_config_user_parameters();
    add_config_aliases();
    free_config_lists();

    start_threads(agent_config.start_agents);
    signal_handlers_start_done();

    const DWORD code = wait_for_any_thread(raw_handles(thread_handles));
    if (agent_running == 1) {
        qrn_log(LVL_CRITICAL, "One thread has terminated unexpectedly (code:%lu). Exiting ...",
                static_cast<unsigned long>(code));
        log_impossible(__FILE__, __LINE__);
        request_agent_stop();
        agent_sleep(1000);
    } else {
        // The path that asked for the stop is ending the process meanwhile.
        agent_sleep(3000);
        log_impossible(__FILE__, __LINE__);
    }
    qrn_on_exit();
}

void qrn_on_exit()
{
    qrn_log(LVL_DEBUG, "qrn_on_exit() called");
    release_agent_resources();
    std::exit(EXIT_SUCCESS);
}

void release_agent_resources()
{
    // The signal handler, the service handler and the main thread may all
    // come here; the first one does the work and ends the process.
    if (release_started.exchange(true)) {
        for (;;)
            SleepEx(INFINITE, TRUE);
    }

    if (!thread_handles.empty()) {
        wait_for_all_threads(thread_handles, 1000);
        // A listener parked in accept() after another took the connection
        // does not run queued procedures under Wine; closing the listening
        // sockets makes that accept() fail, and the listener leaves its loop.
        listen_socket.reset();
        for (const unique_handle& h : thread_handles) {
            if (h)
                QueueUserAPC(end_thread_routine, h.get(), 0);
        }
        // thread_wait closes the handle itself.
        for (unique_handle& h : thread_handles) {
            if (h)
                thread_wait(h.release());
        }
        std::vector<unique_handle>().swap(thread_handles);
    }

    qrn_log(LVL_INFORMATION, "Quorin Agent stopped. Quorin %s (revision %s).", QRN_VERSION,
            QRN_REVISION);
    close_log();
    free_item_keys();
    alias_free_all();
    free_collector_data();
    free_perf_collector();
    free_com();
}
