/*
 * Installs, removes, starts and stops the agent's Windows service, and runs the agent under the
 * service manager or in a console. The management calls connect to the manager, open the service
 * by its current name, act and print the outcome. In run mode the dispatcher calls
 * agent_service_main, which registers the handler, reports the running state and enters run_agent,
 * while the handler carries out a stop on another thread. Both report through the shared
 * service_status and its handle. The service and event source names must be final before these
 * calls, because they are read at each use.
 */
#include "service.h"

#include "agent.h"
#include "run_state.h"
#include "agent_config.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrncommon/wide.h"
#include "qrnlog/event_source.h"
#include "qrnlog/log.h"

#include <cstdlib>
#include <cwchar>
#include <string_view>

SERVICE_STATUS service_status;
// Stays null until agent_service_main registers the handler, so in a console run it is never set.
SERVICE_STATUS_HANDLE service_status_handle = nullptr;

namespace {

constexpr const wchar_t* SERVICE_DESCRIPTION_TEXT = L"Provides system monitoring";
constexpr const wchar_t* EVENT_SOURCE_KEY_BASE =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\";
// Counts the terminator, so a key holds at most 255 characters.
constexpr std::size_t EVENT_SOURCE_KEY_SIZE = 256;
// Error, warning and information events.
constexpr DWORD EVENT_TYPES_SUPPORTED =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// Wait hints tell the service manager how many milliseconds a pending state may last before it
// should expect another report.
constexpr DWORD START_WAIT_HINT_MS = 2000;
constexpr DWORD STOP_WAIT_HINT_MS = 4000;

// Converts the name afresh on each call, so a host-based name set earlier by the command line is
// picked up here.
std::wstring service_name_wide()
{
    return utf8_to_wstring(agent_service_name);
}

bool has_exe_extension(const std::wstring& path)
{
    constexpr std::wstring_view extension = L".exe";
    // The length test comes first because the pointer arithmetic would otherwise start before the
    // beginning of a path shorter than four characters.
    return path.size() >= extension.size() &&
           _wcsicmp(path.c_str() + path.size() - extension.size(), extension.data()) == 0;
}

// The program file as the service manager starts it: a full path, with
// ".exe" added when the path was given without it. File names are
// case-insensitive, so "AGENTD.EXE" already has it.
int service_program_path(const char* path, std::wstring& program)
{
    // The path is resolved before the extension is tested, so with C:\q as the current directory
    // "agentd" becomes C:\q\agentd and then C:\q\agentd.exe.
    if (widen_path(path, program) != SUCCEED)
        return FAIL;
    if (!has_exe_extension(program))
        program += L".exe";
    return SUCCEED;
}

// Builds the registry key for both installing and uninstalling the event source, so a long name is
// cut the same way and both reach the same key. The base takes 50 characters, which leaves 205 for
// the source name.
std::wstring event_source_key()
{
    std::wstring key = EVENT_SOURCE_KEY_BASE + utf8_to_wstring(agent_event_source);
    if (key.size() >= EVENT_SOURCE_KEY_SIZE)
        key.resize(EVENT_SOURCE_KEY_SIZE - 1);
    return key;
}

// Opens the service by name with the right to change its configuration. A failure is printed but
// not returned, so the installation still counts as successful without a description.
void set_service_description(SC_HANDLE manager)
{
    unique_sc_handle service;
    if (scm_open_service(manager, SERVICE_CHANGE_CONFIG, service) != SUCCEED)
        return;
    SERVICE_DESCRIPTIONW description{};
    // The structure wants a non-const pointer, but the call only reads the text.
    description.lpDescription = const_cast<LPWSTR>(SERVICE_DESCRIPTION_TEXT);
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description))
        print_error("service description update failed: %s", system_error_text(GetLastError()));
}

// Builds the command line first, so a path that cannot be resolved or a line that is too long
// leaves no half-made service behind.
int create_agent_service(SC_HANDLE manager, const char* path, int multiple_agents)
{
    std::wstring command_line;
    if (build_service_command_line(path, multiple_agents, command_line) != SUCCEED) {
        print_error("ERROR: cannot create service [%s]: %s", agent_service_name,
                    system_error_text(ERROR_FILENAME_EXCED_RANGE));
        return FAIL;
    }

    const std::wstring name = service_name_wide();
    // The same text serves as service name and display name. The service starts with the system,
    // and the null account name makes it run as LocalSystem.
    unique_sc_handle service(CreateServiceW(
        manager, name.c_str(), name.c_str(), GENERIC_READ, SERVICE_WIN32_OWN_PROCESS,
        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command_line.c_str(), nullptr, nullptr,
        nullptr, nullptr, nullptr));
    if (!service) {
        // The error code is taken at once, before another system call can replace it.
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS)
            print_error("ERROR: service [%s] already exists", agent_service_name);
        else
            print_error("ERROR: cannot create service [%s]: %s", agent_service_name,
                        system_error_text(error));
        return FAIL;
    }
    print_error("service [%s] installed successfully", agent_service_name);
    // The handle from CreateServiceW only reads; the description needs its own.
    service.reset();
    set_service_description(manager);
    return SUCCEED;
}

// Fills every field of the shared status before sending it, so nothing from the previous report
// lingers. The hint matters for pending states; settled states pass 0.
void report_service_status(DWORD state, DWORD wait_hint)
{
    service_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service_status.dwCurrentState = state;
    service_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    service_status.dwWin32ExitCode = 0;
    service_status.dwServiceSpecificExitCode = 0;
    service_status.dwCheckPoint = 0;
    service_status.dwWaitHint = wait_hint;
    SetServiceStatus(service_status_handle, &service_status);
}

}  // namespace

// Opens the service manager on the local machine. GENERIC_WRITE includes the right to create
// services, which installing needs; the other management modes connect with the same access.
int scm_connect(unique_sc_handle& manager)
{
    manager.reset(OpenSCManagerW(nullptr, nullptr, GENERIC_WRITE));
    if (!manager) {
        print_error("ERROR: cannot connect to Service Manager: %s",
                    system_error_text(GetLastError()));
        return FAIL;
    }
    return SUCCEED;
}

// The caller names the one right it needs, such as DELETE or SERVICE_STOP, and the later call on
// the handle depends on that right.
int scm_open_service(SC_HANDLE manager, DWORD access, unique_sc_handle& service)
{
    service.reset(OpenServiceW(manager, service_name_wide().c_str(), access));
    if (!service) {
        print_error("ERROR: cannot open service [%s]: %s", agent_service_name,
                    system_error_text(GetLastError()));
        return FAIL;
    }
    return SUCCEED;
}

int widen_path(const char* path, std::wstring& full_path)
{
    const std::wstring wide = ansi_to_wstring(path);
    wchar_t buffer[QRN_FULL_PATH_SIZE];
    // An empty path is refused explicitly, since _wfullpath would turn it into the current
    // directory. A result that does not fit the buffer comes back as null and fails too.
    if (wide.empty() || _wfullpath(buffer, wide.c_str(), QRN_FULL_PATH_SIZE) == nullptr) {
        full_path.clear();
        return FAIL;
    }
    full_path = buffer;
    return SUCCEED;
}

int build_service_command_line(const char* path, int multiple_agents,
                               std::wstring& command_line)
{
    std::wstring program;
    std::wstring config;
    // Both paths are made absolute because a service does not start in the directory where it was
    // installed.
    if (service_program_path(path, program) != SUCCEED ||
        widen_path(config_file.c_str(), config) != SUCCEED) {
        command_line.clear();
        return FAIL;
    }
    // The quotes keep paths with spaces in one argument. For C:\q\agentd and C:\q\a.conf with
    // several agents, the line is "C:\q\agentd.exe" --multiple-agents --config "C:\q\a.conf".
    command_line = L"\"" + program + L"\" " + (multiple_agents ? L"--multiple-agents " : L"") +
                   L"--config \"" + config + L"\"";
    // A cut line would start the wrong program or lose the configuration.
    if (command_line.size() >= QRN_SERVICE_COMMAND_LINE_SIZE) {
        command_line.clear();
        return FAIL;
    }
    return SUCCEED;
}

int install_event_source(const char* path)
{
    // The program file holds the message table; name it exactly as the
    // service's command line does, so that the file really exists.
    std::wstring program;
    if (service_program_path(path, program) != SUCCEED) {
        print_error("unable to create registry key: %s",
                    system_error_text(ERROR_FILENAME_EXCED_RANGE));
        return FAIL;
    }

    unique_hkey key;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, event_source_key().c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    // Registry calls return their error code directly, so status is used here and not
    // GetLastError. An existing key is opened rather than refused, which lets a repeated
    // installation refresh its values.
    if (status != ERROR_SUCCESS) {
        print_error("unable to create registry key: %s",
                    system_error_text(static_cast<unsigned long>(status)));
        return FAIL;
    }

    const DWORD types = EVENT_TYPES_SUPPORTED;
    RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&types), sizeof(types));
    // The size is in bytes and includes the terminator: a path of 20 characters is stored as 42
    // bytes.
    RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                   reinterpret_cast<const BYTE*>(program.c_str()),
                   static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    key.reset();

    print_error("event source [%s] installed successfully", agent_event_source);
    return SUCCEED;
}

// Gives SUCCEED even when the key cannot be deleted; the failure is only printed.
// uninstall_service passes this on, so its result depends on the removal of the service itself.
int uninstall_event_source()
{
    const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, event_source_key().c_str());
    if (status == ERROR_SUCCESS)
        print_error("event source [%s] uninstalled successfully", agent_event_source);
    else
        print_error("unable to uninstall event source [%s]: %s", agent_event_source,
                    system_error_text(static_cast<unsigned long>(status)));
    return SUCCEED;
}

int install_service(const char* path, int multiple_agents)
{
    // The inner block closes the manager handle before the event source is written.
    int result;
    {
        unique_sc_handle manager;
        if (scm_connect(manager) != SUCCEED)
            return FAIL;
        result = create_agent_service(manager.get(), path, multiple_agents);
    }
    // A service whose event source fails stays installed: nothing is undone.
    if (result == SUCCEED)
        result = install_event_source(path);
    return result;
}

int uninstall_service()
{
    {
        // Declared in this order, the service handle closes before the manager handle. Both close
        // at the end of the block, and the system can drop a deleted service only once its open
        // handles are gone.
        unique_sc_handle manager;
        unique_sc_handle service;
        if (scm_connect(manager) != SUCCEED ||
            scm_open_service(manager.get(), DELETE, service) != SUCCEED)
            return FAIL;
        if (!DeleteService(service.get())) {
            print_error("ERROR: cannot remove service [%s]: %s", agent_service_name,
                        system_error_text(GetLastError()));
            return FAIL;
        }
        print_error("service [%s] uninstalled successfully", agent_service_name);
    }
    return uninstall_event_source();
}

int scm_start_service()
{
    unique_sc_handle manager;
    unique_sc_handle service;
    if (scm_connect(manager) != SUCCEED ||
        scm_open_service(manager.get(), SERVICE_START, service) != SUCCEED)
        return FAIL;
    // Success means that the manager accepted the start; the service may still be in its pending
    // state when the message is printed.
    if (!StartServiceW(service.get(), 0, nullptr)) {
        print_error("ERROR: cannot start service [%s]: %s", agent_service_name,
                    system_error_text(GetLastError()));
        return FAIL;
    }
    print_error("service [%s] started successfully", agent_service_name);
    return SUCCEED;
}

int scm_stop_service()
{
    unique_sc_handle manager;
    unique_sc_handle service;
    if (scm_connect(manager) != SUCCEED ||
        scm_open_service(manager.get(), SERVICE_STOP, service) != SUCCEED)
        return FAIL;
    // Only asks: the service reaches the stopped state on its own time.
    SERVICE_STATUS status{};
    // The call needs a status structure to fill in, but its contents are not used here. A service
    // that is not running makes the call fail.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        print_error("ERROR: cannot stop service [%s]: %s", agent_service_name,
                    system_error_text(GetLastError()));
        return FAIL;
    }
    print_error("service [%s] stopped successfully", agent_service_name);
    return SUCCEED;
}

void run_service_dispatcher()
{
    // The table takes writable name pointers, so the name is a local string that lives until the
    // dispatcher returns.
    std::wstring name = service_name_wide();
    SERVICE_TABLE_ENTRYW table[] = {
        {name.data(), agent_service_main},
        {nullptr, nullptr},
    };
    // On success this call blocks the main thread until the service has stopped, so the code below
    // it runs only when the connection failed.
    if (StartServiceCtrlDispatcherW(table))
        return;

    const DWORD error = GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        // Started from a console, not by the service manager.
        print_error("\n\n\t!!!ATTENTION!!! Quorin Agent started as a console application. "
                    "!!!ATTENTION!!!\n");
        // Runs the agent on the main thread, without a status handle or control handler.
        run_agent();
    } else {
        print_error("StartServiceCtrlDispatcher() failed: %s", system_error_text(error));
    }
}

void WINAPI agent_service_main(DWORD, LPWSTR*)
{
    // A failed registration leaves a null handle; the reports then fail
    // quietly and the agent runs all the same.
    service_status_handle =
        RegisterServiceCtrlHandlerW(service_name_wide().c_str(), agent_service_handler);
    // Registration has to come first, since both reports need its handle. Running is reported
    // before run_agent is entered, because run_agent holds this thread; the stopped state is
    // reported by the handler.
    report_service_status(SERVICE_START_PENDING, START_WAIT_HINT_MS);
    report_service_status(SERVICE_RUNNING, 0);
    run_agent();
}

// Runs on the dispatcher's thread while the agent runs in the service main
// thread; the whole stop happens inside this call.
void WINAPI agent_service_handler(DWORD control)
{
    DWORD state = SERVICE_RUNNING;
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        qrn_log(LVL_INFORMATION, "Quorin Agent shutdown requested");
        // The pending state goes out before the slow work, so the manager knows that a stop is
        // under way and allows up to 4000 ms for it.
        report_service_status(SERVICE_STOP_PENDING, STOP_WAIT_HINT_MS);
        // The flag is cleared before resources are released, so a worker that wakes during the
        // release finds that its loop should end.
        request_agent_stop();
        release_agent_resources();
        state = SERVICE_STOPPED;
    }
    // Every control gets an answer, so an interrogation sees the running state.
    report_service_status(state, 0);
}
