#include "counter_sources.h"

#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// number belongs to a value step, status to the other two. raw_status puts the status on the raw
// record itself; calc_status leaves the record valid and makes the calculation answer the status.
struct sample_step {
    enum { value, raw_status, calc_status } what = value;
    LONGLONG number = 0;
    PDH_STATUS status = 0;
};

// An absent line fills path and clears present. Such an entry gives no samples, but it lets
// check_counter tell a missing instance from a missing object.
struct counter_def {
    counter_path path;
    bool present = true;
    counter_kind kind = counter_kind::instant;
    std::wstring series_text;
    std::vector<sample_step> series;
};

// For names and failures the last line with the same key wins; among counters the first matching
// definition does.
struct script {
    std::map<DWORD, std::wstring> names;
    std::vector<counter_def> counters;
    std::map<std::string, PDH_STATUS> failures;
};

bool scripted = false;
bool mode_known = false;
std::wstring script_path;
std::string script_text;
script current;

// Empty fields are kept, so the result has at least one field and parse_script can read f[0]
// unchecked. Doubled spaces give empty words, which parse_series skips.
std::vector<std::wstring> split(const std::wstring& line, wchar_t separator)
{
    std::vector<std::wstring> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = line.find(separator, at);
        fields.push_back(line.substr(at, end - at));
        if (end == std::wstring::npos)
            return fields;
        at = end + 1;
    }
}

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    // The first call asks for the length, the second converts. The input length is passed
    // explicitly, so no terminator is counted or written.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Keeps the low byte of each character, which is enough for the ASCII function names that
// scripted_failure looks up.
std::string narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c);
    return out;
}

// Read as unsigned because failure statuses have the top bit set; the cast then keeps the bits and
// gives a negative PDH_STATUS. Text that is not hex gives 0.
PDH_STATUS parse_status(const std::wstring& text)
{
    return static_cast<PDH_STATUS>(std::wcstoul(text.c_str(), nullptr, 16));
}

bool parse_kind(const std::wstring& text, counter_kind& kind)
{
    static const std::pair<const wchar_t*, counter_kind> kinds[] = {
        {L"instant", counter_kind::instant}, {L"rate", counter_kind::rate},
        {L"percent", counter_kind::percent}, {L"elapsed", counter_kind::elapsed}};
    for (const auto& [name, value] : kinds) {
        if (text == name) {
            kind = value;
            return true;
        }
    }
    return false;
}

std::vector<sample_step> parse_series(const std::wstring& text)
{
    std::vector<sample_step> series;
    for (const std::wstring& word : split(text, L' ')) {
        sample_step step;
        if (word.empty())
            continue;
        // Just a lone minus is the marker; -5 goes on to the number branch.
        if (word == L"-") {
            step.what = sample_step::calc_status;
            step.status = PDH_CALC_NEGATIVE_DENOMINATOR;
        } else if (word.compare(0, 4, L"raw:") == 0) {
            step.what = sample_step::raw_status;
            step.status = parse_status(word.substr(4));
        } else if (word.compare(0, 5, L"calc:") == 0) {
            step.what = sample_step::calc_status;
            step.status = parse_status(word.substr(5));
        } else {
            step.number = std::wcstoll(word.c_str(), nullptr, 10);
        }
        series.push_back(step);
    }
    return series;
}

// A line with an unreadable path, an unknown kind or no steps is left out, and the rest of the
// script still counts.
script parse_script(const std::wstring& text)
{
    script result;
    for (std::wstring line : split(text, L'\n')) {
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        if (line.empty() || line[0] == L'#')
            continue;
        const std::vector<std::wstring> f = split(line, L'\t');
        if (f[0] == L"name" && f.size() >= 3) {
            result.names[std::wcstoul(f[1].c_str(), nullptr, 10)] = f[2];
        } else if ((f[0] == L"counter" && f.size() >= 4) || (f[0] == L"absent" && f.size() >= 2)) {
            counter_def def;
            auto path = parse_path(f[1]);
            if (!path)
                continue;
            def.path = *path;
            def.present = f[0] == L"counter";
            if (def.present) {
                if (!parse_kind(f[2], def.kind))
                    continue;
                def.series_text = f[3];
                def.series = parse_series(f[3]);
                // An empty series would make size() - 1 wrap around in scripted_sample.
                if (def.series.empty())
                    continue;
            }
            result.counters.push_back(def);
        } else if (f[0] == L"fail" && f.size() >= 3) {
            result.failures[narrow(f[1])] = parse_status(f[2]);
        }
    }
    return result;
}

// ---- live measurements ----

const std::pair<DWORD, const wchar_t*> live_names[] = {
    {2, L"System"}, {6, L"% Processor Time"}, {44, L"Processor Queue Length"},
    {238, L"Processor"}, {248, L"Processes"}, {674, L"System Up Time"}};

DWORD processor_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

// Accepts _Total, in exactly this spelling, or a processor number below the count: with 4
// processors, 0 to 3 exist and 4 does not.
bool live_instance_exists(const counter_path& path)
{
    if (path.instance == L"_Total")
        return true;
    if (path.instance.empty() || path.instance.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    return std::wcstoul(path.instance.c_str(), nullptr, 10) < processor_count();
}

enum class live_counter { none, processor_time, queue_length, up_time, processes };

// Maps a path to its live measurement, or to none with the reason in status. For Processor the
// counter name is checked before the instance; for System an instance is refused before the
// counter name is looked at.
live_counter live_kind_of(const counter_path& path, PDH_STATUS& status)
{
    status = 0;
    if (same_text(path.object, L"Processor")) {
        if (!same_text(path.counter, L"% Processor Time"))
            status = PDH_CSTATUS_NO_COUNTER;
        else if (!path.has_instance || !live_instance_exists(path))
            status = PDH_CSTATUS_NO_INSTANCE;
        return status ? live_counter::none : live_counter::processor_time;
    }
    if (same_text(path.object, L"System")) {
        if (path.has_instance) {
            status = PDH_CSTATUS_NO_INSTANCE;
            return live_counter::none;
        }
        if (same_text(path.counter, L"Processor Queue Length"))
            return live_counter::queue_length;
        if (same_text(path.counter, L"System Up Time"))
            return live_counter::up_time;
        if (same_text(path.counter, L"Processes"))
            return live_counter::processes;
        status = PDH_CSTATUS_NO_COUNTER;
        return live_counter::none;
    }
    status = PDH_CSTATUS_NO_OBJECT;
    return live_counter::none;
}

ULONGLONG now_ticks()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// The processor times of the collection under way: one system call serves
// every processor counter of a query.
std::vector<SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION> cpus;
// Cleared by begin_collection. If it stayed set, later collections would repeat the same times and
// the difference between two samples would be zero.
bool cpus_read = false;

// Busy and total time (100 ns units) of one processor, or of all of them.
bool processor_times(const counter_path& path, LONGLONG& busy, LONGLONG& total)
{
    const DWORD count = processor_count();
    // A changed processor count also forces a new read, which keeps the loop below within cpus.
    // After a failed read the flag stays false, so the next processor counter tries again.
    if (!cpus_read || cpus.size() != count) {
        cpus.assign(count, {});
        ULONG size = 0;
        if (NtQuerySystemInformation(SystemProcessorPerformanceInformation, cpus.data(),
                                     static_cast<ULONG>(cpus.size() * sizeof cpus[0]), &size) != 0)
            return false;
        cpus_read = true;
    }
    busy = total = 0;
    const bool all = path.instance == L"_Total";
    const DWORD only = all ? 0 : std::wcstoul(path.instance.c_str(), nullptr, 10);
    for (DWORD i = 0; i < count; ++i) {
        if (!all && i != only)
            continue;
        // Kernel time includes the idle time.
        const LONGLONG sum = cpus[i].KernelTime.QuadPart + cpus[i].UserTime.QuadPart;
        // _Total adds up both figures, so the percentage is an average: one processor busy for 100
        // of 100 units and one for 0 of 100 give 100 of 200, or 50 percent.
        total += sum;
        busy += sum - cpus[i].IdleTime.QuadPart;
    }
    return true;
}

// Threads ready to run, from the kernel's count of running tasks less the
// one reading it.
LONGLONG queue_length()
{
    FILE* file = _wfopen(L"Z:\\proc\\loadavg", L"r");
    if (file == nullptr)
        return 0;
    double a, b, c;
    long running = 0, tasks = 0;
    const int got = std::fscanf(file, "%lf %lf %lf %ld/%ld", &a, &b, &c, &running, &tasks);
    std::fclose(file);
    // A line starting 0.50 0.40 0.30 3/412 gives 2. A line that does not parse gives 0, and so
    // does a single running task, which is the reader.
    return got == 5 && running > 1 ? running - 1 : 0;
}

// Processes of the host: the numbered folders of /proc (Wine itself lists
// only its own processes).
LONGLONG process_count()
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    LONGLONG count = 0;
    do {
        const std::wstring name = found.cFileName;
        // The entries . and .. are directories too, but they fail the digits test.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            name.find_first_not_of(L"0123456789") == std::wstring::npos)
            ++count;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

void live_sample(const counter_path& path, counter_state& state, PDH_RAW_COUNTER& raw)
{
    PDH_STATUS status = 0;
    const ULONGLONG now = now_ticks();
    raw.TimeStamp.dwLowDateTime = static_cast<DWORD>(now);
    raw.TimeStamp.dwHighDateTime = static_cast<DWORD>(now >> 32);
    switch (live_kind_of(path, status)) {
    case live_counter::processor_time:
        state.kind = counter_kind::percent;
        // Busy time goes to FirstValue and total time to SecondValue, so a percentage is taken
        // against processor time and not against the time stamps.
        if (!processor_times(path, raw.FirstValue, raw.SecondValue))
            status = PDH_NO_DATA;
        break;
    case live_counter::queue_length:
        state.kind = counter_kind::instant;
        raw.FirstValue = queue_length();
        break;
    case live_counter::up_time:
        state.kind = counter_kind::elapsed;
        // GetTickCount64 counts milliseconds, and 10000 units of 100 ns make one. FirstValue is
        // thus the start time, and an up time of 60000 ms is later calculated as 60 seconds.
        raw.FirstValue = static_cast<LONGLONG>(now - GetTickCount64() * 10000);
        raw.SecondValue = static_cast<LONGLONG>(now);
        break;
    case live_counter::processes:
        state.kind = counter_kind::instant;
        raw.FirstValue = process_count();
        break;
    case live_counter::none:
        break;
    }
    // A status of 0 is also PDH_CSTATUS_VALID_DATA, so a found counter needs no translation here.
    raw.CStatus = status;
}

// ---- scripted samples ----

const counter_def* find_def(const counter_path& path)
{
    for (const counter_def& def : current.counters)
        if (def.present && same_counter(def.path, path))
            return &def;
    return nullptr;
}

void scripted_sample(const counter_path& path, counter_state& state, PDH_RAW_COUNTER& raw)
{
    const counter_def* def = find_def(path);
    // The script may have changed since the counter was added. The record then carries the reason
    // the counter is missing, and the other counters are still sampled.
    if (def == nullptr) {
        raw.CStatus = check_counter(path);
        return;
    }
    // A changed series starts again at its first step and first time stamp. If the script was
    // rewritten but this counter's steps were not, it keeps its place.
    if (def->series_text != state.series_seen) {
        state.series_seen = def->series_text;
        state.taken = 0;
    }
    state.kind = def->kind;
    // The series "10 20" is read as 10, 20, 20 and so on. The index stops at the last step while
    // taken goes on counting, so time stamps still advance and a repeated step gives a rate of 0.
    const sample_step& step = def->series[std::min(state.taken, def->series.size() - 1)];
    // Scripted steps are exactly one second apart.
    const ULONGLONG stamp = 0x01DC000000000000ULL + state.taken * 10000000ULL;
    ++state.taken;
    raw.TimeStamp.dwLowDateTime = static_cast<DWORD>(stamp);
    raw.TimeStamp.dwHighDateTime = static_cast<DWORD>(stamp >> 32);
    raw.CStatus = PDH_CSTATUS_VALID_DATA;
    switch (step.what) {
    case sample_step::value:
        raw.FirstValue = step.number;
        raw.SecondValue = static_cast<LONGLONG>(stamp);
        break;
    case sample_step::raw_status:
        raw.CStatus = step.status;
        break;
    case sample_step::calc_status:
        // CStatus stays valid, so the status comes to light when calculate reads it back from
        // SecondValue.
        raw.MultiCount = CALC_STATUS_MARK;
        raw.SecondValue = step.status;
        break;
    }
}

}  // namespace

void refresh_source()
{
    if (!mode_known) {
        mode_known = true;
        wchar_t value[1024];
        // When the text does not fit, the result is the size needed, so 1024 or more means that
        // value holds no usable path. The counters are then live, as when the variable is not set.
        const DWORD n = GetEnvironmentVariableW(L"QRN_PDH_SCRIPT", value, 1024);
        scripted = n > 0 && n < 1024;
        if (scripted) {
            script_path = value;
            // /tmp/pdh.txt becomes Z:\tmp\pdh.txt; a path that does not start with a slash is used
            // as it is.
            if (script_path[0] == L'/') {
                for (wchar_t& c : script_path)
                    if (c == L'/')
                        c = L'\\';
                script_path = L"Z:" + script_path;
            }
        }
    }
    if (!scripted)
        return;
    FILE* file = _wfopen(script_path.c_str(), L"rb");
    if (file == nullptr)
        return;  // keep what was read last while the test replaces it
    std::string text;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, file))
        text.append(chunk, n);
    std::fclose(file);
    // current is replaced as a whole, so names, counters and failures taken out of the file
    // disappear together.
    if (text != script_text) {
        script_text = text;
        current = parse_script(widen(text));
    }
}

bool lookup_name(DWORD index, std::wstring& name)
{
    if (scripted) {
        const auto found = current.names.find(index);
        if (found == current.names.end())
            return false;
        name = found->second;
        return true;
    }
    for (const auto& [known, text] : live_names) {
        if (known == index) {
            name = text;
            return true;
        }
    }
    return false;
}

// The name must match the exported function's name exactly, including case. A scripted status of 0
// reads as no failure.
PDH_STATUS scripted_failure(const char* function)
{
    if (!scripted)
        return 0;
    const auto found = current.failures.find(function);
    return found == current.failures.end() ? 0 : found->second;
}

PDH_STATUS check_counter(const counter_path& path)
{
    if (!scripted) {
        PDH_STATUS status;
        live_kind_of(path, status);
        return status;
    }
    if (find_def(path) != nullptr)
        return 0;
    // Without a match the nearest miss is reported: an unknown object gives way to an unknown
    // counter, and that to an unknown instance.
    PDH_STATUS status = PDH_CSTATUS_NO_OBJECT;
    for (const counter_def& def : current.counters) {
        if (!same_text(def.path.object, path.object))
            continue;
        if (!same_text(def.path.counter, path.counter)) {
            // A later line must not hide a nearer miss. With "absent" for Disk(1)\Reads followed
            // by a counter Disk(0)\Writes, asking for Disk(1)\Reads still answers
            // PDH_CSTATUS_NO_INSTANCE.
            if (status != static_cast<PDH_STATUS>(PDH_CSTATUS_NO_INSTANCE))
                status = PDH_CSTATUS_NO_COUNTER;
            continue;
        }
        status = PDH_CSTATUS_NO_INSTANCE;
    }
    return status;
}

void begin_collection()
{
    cpus_read = false;
}

void take_sample(const counter_path& path, counter_state& state, PDH_RAW_COUNTER& raw)
{
    raw = PDH_RAW_COUNTER{};
    // Must not be 0, which is CALC_STATUS_MARK: calculate would take SecondValue for a status.
    raw.MultiCount = 1;
    if (scripted)
        scripted_sample(path, state, raw);
    else
        live_sample(path, state, raw);
}
