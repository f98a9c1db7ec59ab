#pragma once
// The agent's main routine: opens the log and the listening socket, starts
// every worker thread, waits on them and stops them in order.

// Runs the agent until it is stopped; never returns.
[[noreturn]] void run_agent();

// The orderly exit: releases everything and ends the process with status 0.
[[noreturn]] void qrn_on_exit();

// The exit without its final step: stops and reaps every worker thread, logs
// the stop, closes the log and frees the agent's tables. Runs once; a second
// caller waits for the first one to end the process.
void release_agent_resources();
