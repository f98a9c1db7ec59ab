#include "agent.h"

#include "active_checks.h"
#include "agent_config.h"
#include "collector_pending.h"
#include "listener.h"
#include "signals.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/settings.h"
#include "qrncomms/comms.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/item.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

std::atomic<int> agent_running{1};
std::vector<qrn_thread_handle> thread_handles;
int thread_count = 0;

namespace {

// Lives until the process ends: every listener thread copies it.
qrn_socket listen_socket;

std::atomic<bool> release_started{false};

void log_impossible(const char* file, int line)
{
    print_error("ERROR [file:%s,line:%d] Something impossible has just happened.", file, line);
}

// Signalled by the thread pool when one of many watched threads ends.
struct any_end {
    HANDLE event = nullptr;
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
    SetEvent(watched->shared->event);
}

// Waits until any thread of the table ends; returns what WaitForMultipleObjects
// would (WAIT_OBJECT_0 + index, or WAIT_FAILED). That call takes at most 64
// handles, and StartAgents alone may be 100, so larger tables are watched
// through the thread pool instead.
DWORD wait_for_any_thread(const std::vector<qrn_thread_handle>& handles)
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
    shared.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (shared.event == nullptr)
        return WAIT_FAILED;
    std::vector<watched_thread> watched(handles.size());
    std::vector<HANDLE> waits(handles.size(), nullptr);
    DWORD result = WAIT_OBJECT_0;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        watched[i] = {&shared, static_cast<long>(i)};
        if (!RegisterWaitForSingleObject(&waits[i], handles[i], on_thread_end, &watched[i],
                                         INFINITE, WT_EXECUTEONLYONCE)) {
            result = WAIT_FAILED;
            break;
        }
    }
    if (result != WAIT_FAILED && WaitForSingleObject(shared.event, INFINITE) == WAIT_OBJECT_0)
        result = WAIT_OBJECT_0 + static_cast<DWORD>(shared.index.load());
    else
        result = WAIT_FAILED;
    for (HANDLE wait : waits) {
        // Blocks until a running callback is done, so `watched` stays valid.
        if (wait != nullptr)
            UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    }
    CloseHandle(shared.event);
    return result;
}

// Waits up to `ms` for every started thread of the table, 64 handles at a
// time against one deadline.
void wait_for_all_threads(const std::vector<qrn_thread_handle>& handles, DWORD ms)
{
    std::vector<HANDLE> started;
    for (qrn_thread_handle h : handles) {
        if (h != nullptr)
            started.push_back(h);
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

void start_threads(int start_agents)
{
    thread_count = start_agents + static_cast<int>(active_servers.size()) + 1;
    thread_handles.assign(static_cast<std::size_t>(thread_count), nullptr);

    int index = 0;
    thread_handles[index] = thread_start(collector_loop, new thread_args{index, 1, nullptr});
    for (int number = 1; number <= start_agents; ++number) {
        ++index;
        thread_handles[index] =
            thread_start(listener_loop, new thread_args{index, number, &listen_socket});
    }
    for (std::size_t server = 0; server < active_servers.size(); ++server) {
        ++index;
        thread_handles[index] = thread_start(
            active_check_loop,
            new thread_args{index, static_cast<int>(server) + 1, &active_servers[server]});
    }
}

void open_agent_log()
{
    const bool to_file = agent_config.log_file && !agent_config.log_file->empty();
    open_log(to_file ? LOG_TYPE_FILE : LOG_TYPE_EVENTLOG, agent_config.debug_level,
             to_file ? agent_config.log_file->c_str() : nullptr);
}

}  // namespace

void agent_sleep(unsigned long ms)
{
    SleepEx(ms, TRUE);
}

void run_agent()
{
    open_agent_log();
    qrn_log(LVL_INFORMATION, "Starting Quorin Agent [%s]. Quorin %s (revision %s).",
            agent_config.hostname.value_or("").c_str(), QRN_VERSION, QRN_REVISION);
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
    install_signal_handlers();

    const DWORD code = wait_for_any_thread(thread_handles);
    if (agent_running == 1) {
        qrn_log(LVL_CRITICAL, "One thread has terminated unexpectedly (code:%lu). Exiting ...",
                static_cast<unsigned long>(code));
        log_impossible(__FILE__, __LINE__);
        agent_running = 0;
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
        for (qrn_thread_handle h : thread_handles) {
            if (h != nullptr)
                QueueUserAPC(end_thread_routine, h, 0);
        }
        for (qrn_thread_handle& h : thread_handles) {
            if (h != nullptr) {
                thread_wait(h);
                h = nullptr;
            }
        }
        std::vector<qrn_thread_handle>().swap(thread_handles);
        thread_count = 0;
    }

    qrn_log(LVL_INFORMATION, "Quorin Agent stopped. Quorin %s (revision %s).", QRN_VERSION,
            QRN_REVISION);
    close_log();
    free_item_keys();
    alias_free_all();
    free_collector_data();
    free_perf_collector();
}
