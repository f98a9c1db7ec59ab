#pragma once
// The agent's main routine: opens the log and the listening socket, starts
// every worker thread, waits on them and stops them in order.

#include "threads/threads.h"

#include <atomic>
#include <vector>

// 1 while the agent runs; whoever requests a stop sets it to 0. Every worker
// loop runs while it is 1.
extern std::atomic<int> agent_running;

// The worker threads: the collector at index 0, the listeners at 1 to
// StartAgents, then one active-check thread per ServerActive address. A slot
// whose thread could not be started stays empty.
extern std::vector<qrn_thread_handle> thread_handles;
extern int thread_count;

// Runs the agent until it is stopped; never returns.
[[noreturn]] void run_agent();

// The orderly exit: releases everything and ends the process with status 0.
[[noreturn]] void qrn_on_exit();

// The exit without its final step: stops and reaps every worker thread, logs
// the stop, closes the log and frees the agent's tables. Runs once; a second
// caller waits for the first one to end the process.
void release_agent_resources();

// An alertable wait of `ms` milliseconds, the only way worker loops sleep:
// it lets the ending procedure that release_agent_resources queues run.
void agent_sleep(unsigned long ms);
