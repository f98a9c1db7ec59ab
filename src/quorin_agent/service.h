#pragma once
// The agent as a Windows service: installing, removing, starting and stopping
// it through the service manager, its event log source, and the dispatcher
// that runs the agent as a service or, outside the service manager, in the
// console.

#include "qrncommon/handles_win.h"

#include <windows.h>

#include <string>

// Longest full path widen_path gives, and longest service command line, in
// wide characters with the terminator.
constexpr std::size_t QRN_FULL_PATH_SIZE = MAX_PATH;
constexpr std::size_t QRN_SERVICE_COMMAND_LINE_SIZE = 520;

// The state reported to the service manager and the handle it is reported on.
extern SERVICE_STATUS service_status;
extern SERVICE_STATUS_HANDLE service_status_handle;

// The four command-line management modes. Each prints its outcome through
// print_error and gives SUCCEED or FAIL.
int install_service(const char* path, int multiple_agents);
int uninstall_service();
int scm_start_service();
int scm_stop_service();

// The run mode: hands the process to the service dispatcher, or runs the agent
// in the console when the process was not started by the service manager.
// Returns once the service has stopped.
void run_service_dispatcher();

// The service's main routine and its control handler.
void WINAPI agent_service_main(DWORD argc, LPWSTR* argv);
void WINAPI agent_service_handler(DWORD control);

// The pieces of the management modes.
int scm_connect(unique_sc_handle& manager);
int scm_open_service(SC_HANDLE manager, DWORD access, unique_sc_handle& service);
// An ANSI code page path as a full wide path, resolved against the current
// directory. FAIL when it cannot be resolved within QRN_FULL_PATH_SIZE.
int widen_path(const char* path, std::wstring& full_path);
// "\"<program>\" [--multiple-agents ]--config \"<configuration file>\"", both
// as full paths, ".exe" appended to the program when it lacks one. FAIL when
// a path cannot be resolved or the line would not fit the service manager's
// limit.
int build_service_command_line(const char* path, int multiple_agents,
                               std::wstring& command_line);
int install_event_source(const char* path);
int uninstall_event_source();
