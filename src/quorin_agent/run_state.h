#pragma once
// The state every worker loop shares with the main routine: whether the agent
// still runs, the one way loops sleep, and the stop a loop requests as it
// leaves. A leaf: workers include this, never agent.h.

#include <atomic>

// 1 while the agent runs; whoever requests a stop sets it to 0. Every worker
// loop runs while it is 1.
extern std::atomic<int> agent_running;

// Clears agent_running. A worker that leaves its loop calls this, so the
// whole agent stops when one worker ends.
void request_agent_stop();

// An alertable wait of `ms` milliseconds, the only way worker loops sleep:
// it lets the ending procedure that release_agent_resources queues run.
void agent_sleep(unsigned long ms);
