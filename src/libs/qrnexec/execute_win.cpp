#include "qrnexec/execute.h"

#include "qrncommon/common.h"
#include "qrncommon/handles_win.h"
#include "qrncommon/memory.h"
#include "qrncommon/str.h"
#include "qrncommon/timespec.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t OUTPUT_INITIAL_SIZE = 4096;
constexpr DWORD READ_CHUNK = 4095;
constexpr DWORD EMPTY_PIPE_SLEEP_MS = 20;
constexpr const char* TIMEOUT_TEXT = "timeout while executing a shell script";

// A job holding the command's process tree. Ending it on every path also
// kills what a finished command left running in the background.
class job_object {
public:
    job_object(HANDLE job, const std::string& command_line)
        : job_(job), command_line_(command_line)
    {
    }
    job_object(const job_object&) = delete;
    job_object& operator=(const job_object&) = delete;
    ~job_object()
    {
        if (!TerminateJobObject(job_.get(), 0)) {
            qrn_log(LVL_ERROR, "failed to terminate job [%s]: %s", command_line_.c_str(),
                    system_error_text(GetLastError()));
        }
    }
    HANDLE get() const { return job_.get(); }

private:
    unique_handle job_;
    const std::string& command_line_;
};

// The caller's output buffer as the read loop grows it.
struct output_buffer {
    char** text;  // null when the output is not wanted
    std::size_t size;
    std::size_t length;
};

struct wall_time {
    std::int64_t seconds;
    int milliseconds;
};

wall_time wall_now()
{
    wall_time now{};
    read_wall_clock(&now.seconds, &now.milliseconds);
    return now;
}

// A clock set back counts as no time passed.
std::int64_t elapsed_ms(const wall_time& since)
{
    const wall_time now = wall_now();
    const std::int64_t elapsed =
        (now.seconds - since.seconds) * 1000 + (now.milliseconds - since.milliseconds);
    return elapsed < 0 ? 0 : elapsed;
}

std::string command_line_for(const char* command)
{
    return std::string("cmd /C \"") + command + "\"";
}

// The interpreter by its full path in the system folder: started by name
// alone, a cmd.exe in the program's folder would be found first.
const wchar_t* command_interpreter()
{
    static const std::wstring path = [] {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        return std::wstring(folder, length < MAX_PATH ? length : 0) + L"\\cmd.exe";
    }();
    return path.c_str();
}

// Limits what the child inherits to the pipe's write end. Sockets and files
// are inheritable by default: a command holding a copy of the listening
// socket would keep the agent's port open after the agent has closed it, and
// past the agent's own end.
class inherit_only {
public:
    inherit_only(HANDLE output, HANDLE input)
    {
        handles_.push_back(output);
        // The agent's standard input goes along when it is a real inheritable
        // handle (console handles of older systems are not).
        DWORD flags = 0;
        if (input != nullptr && input != INVALID_HANDLE_VALUE &&
            (reinterpret_cast<std::uintptr_t>(input) & 3) != 3 &&
            GetHandleInformation(input, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0)
            handles_.push_back(input);

        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                       nullptr)) {
            qrn_log(LVL_DEBUG, "cannot limit inherited handles: %s",
                    system_error_text(GetLastError()));
        }
    }
    inherit_only(const inherit_only&) = delete;
    inherit_only& operator=(const inherit_only&) = delete;
    ~inherit_only()
    {
        if (list_ != nullptr)
            DeleteProcThreadAttributeList(list_);
    }
    // None when the list could not be set up: the child then inherits as before.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Pipes are created inheritable for the child. Another thread starting a
// command at the same moment would inherit this call's write end too and keep
// the pipe open until that other command ends, so process creation is done
// one at a time, up to the point where the agent's write end is closed.
std::mutex process_creation_lock;

int output_limit_exceeded()
{
    qrn_log(LVL_ERROR, "command output exceeded limit of %d KB", COMMAND_OUTPUT_LIMIT_KB);
    return FAIL;
}

// The writers have closed the pipe. The last read may have brought the
// output to the limit just before, which must fail as well.
int pipe_closed(const output_buffer& output)
{
    return output.length >= COMMAND_OUTPUT_LIMIT ? output_limit_exceeded() : SUCCEED;
}

// Reads until every writer has closed the pipe: the read end's peek fails
// once that has happened.
int read_command_output(output_buffer& output, std::int64_t timeout_ms, HANDLE pipe)
{
    const wall_time start = wall_now();
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
        return pipe_closed(output);

    for (;;) {
        if (elapsed_ms(start) >= timeout_ms)
            return TIMEOUT_ERROR;
        if (output.length + waiting >= COMMAND_OUTPUT_LIMIT)
            return output_limit_exceeded();
        if (waiting > 0) {
            char chunk[READ_CHUNK + 1];
            DWORD received = 0;
            if (!ReadFile(pipe, chunk, READ_CHUNK, &received, nullptr)) {
                qrn_log(LVL_ERROR, "cannot read command output: %s",
                        system_error_text(GetLastError()));
                return FAIL;
            }
            if (output.text != nullptr) {
                chunk[received] = '\0';
                str_append_n(output.text, &output.size, &output.length, chunk, received);
            }
        } else {
            Sleep(EMPTY_PIPE_SLEEP_MS);
        }
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
            return pipe_closed(output);
    }
}

// Everything between creating the pipe and ending the job; every handle is
// closed and the job ended before it returns.
int run_in_job(const std::string& command_line, output_buffer& output, char* error,
               std::size_t error_size, std::int64_t timeout_ms)
{
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.bInheritHandle = TRUE;

    std::unique_lock creation(process_creation_lock);

    unique_handle read_end;
    unique_handle write_end;
    if (!CreatePipe(read_end.put(), write_end.put(), &inheritable, 0)) {
        format_to(error, error_size, "unable to create a pipe: %s",
                  system_error_text(GetLastError()));
        return FAIL;
    }
    const HANDLE read_raw = read_end.get();
    const HANDLE write_raw = write_end.get();
    // Only the write end is for the child.
    SetHandleInformation(read_raw, HANDLE_FLAG_INHERIT, 0);

    HANDLE job_raw = CreateJobObjectW(nullptr, nullptr);
    if (job_raw == nullptr) {
        format_to(error, error_size, "unable to create a job: %s",
                  system_error_text(GetLastError()));
        return FAIL;
    }
    job_object job(job_raw, command_line);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = write_raw;
    startup.StartupInfo.hStdError = write_raw;
    inherit_only inherited(write_raw, startup.StartupInfo.hStdInput);
    startup.lpAttributeList = inherited.get();

    std::wstring wide_command_line = utf8_to_wstring(command_line);
    PROCESS_INFORMATION created{};
    // Suspended, so that nothing it starts can escape the job.
    if (!CreateProcessW(command_interpreter(), wide_command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &created)) {
        format_to(error, error_size, "unable to create process [%s]: %s", command_line.c_str(),
                  system_error_text(GetLastError()));
        return FAIL;
    }
    unique_handle process(created.hProcess);
    unique_handle thread(created.hThread);
    // The pipe reports its end once the command's processes hold the only
    // copies of the write end and have closed them.
    write_end.reset();
    creation.unlock();

    if (!AssignProcessToJobObject(job.get(), process.get())) {
        format_to(error, error_size, "unable to assign process [%s] to a job: %s",
                  command_line.c_str(), system_error_text(GetLastError()));
        if (!TerminateProcess(process.get(), 0)) {
            qrn_log(LVL_ERROR, "failed to terminate [%s]: %s", command_line.c_str(),
                    system_error_text(GetLastError()));
        }
        return FAIL;
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        format_to(error, error_size, "unable to assign process [%s] to a job: %s",
                  command_line.c_str(), system_error_text(GetLastError()));
        return FAIL;
    }

    const wall_time start = wall_now();
    int ret = read_command_output(output, timeout_ms, read_end.get());

    // The output can end before the command does. After a failed read there
    // is nothing to wait for: a command stopped at the output limit blocks on
    // its full pipe and would only run into the time limit.
    if (ret == SUCCEED) {
        const std::int64_t remaining = timeout_ms - elapsed_ms(start);
        if (remaining > 0 &&
            WaitForSingleObject(process.get(), static_cast<DWORD>(remaining)) == WAIT_TIMEOUT) {
            ret = TIMEOUT_ERROR;
        }
    }
    return ret;
}

}  // namespace

int qrn_execute_wait(const char* command, char** output, char* error, std::size_t error_size,
                     int timeout_seconds)
{
    if (error_size > 0)
        error[0] = '\0';

    output_buffer buffer{output, 0, 0};
    if (output != nullptr) {
        *output = static_cast<char*>(qrn_realloc(*output, OUTPUT_INITIAL_SIZE));
        **output = '\0';
        buffer.size = OUTPUT_INITIAL_SIZE;
    }

    const std::string command_line = command_line_for(command);
    const int ret = run_in_job(command_line, buffer, error, error_size,
                               static_cast<std::int64_t>(timeout_seconds) * 1000);

    if (ret == TIMEOUT_ERROR)
        copy_bounded(error, TIMEOUT_TEXT, error_size);
    else if (error_size > 0 && error[0] != '\0')
        qrn_log(LVL_WARNING, "%s", error);

    if (ret != SUCCEED && output != nullptr)
        qrn_free(*output);
    return ret;
}

int qrn_execute_nowait(const char* command)
{
    const std::string command_line = command_line_for(command);
    std::wstring wide_command_line = utf8_to_wstring(command_line);

    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);

    qrn_log(LVL_DEBUG, "%s(): executing [%s]", __func__, command_line.c_str());

    PROCESS_INFORMATION created{};
    if (!CreateProcessW(command_interpreter(), wide_command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &created)) {
        qrn_log(LVL_WARNING, "failed to create process for [%s]: %s", command_line.c_str(),
                system_error_text(GetLastError()));
        return FAIL;
    }
    unique_handle process(created.hProcess);
    unique_handle thread(created.hThread);
    return SUCCEED;
}
