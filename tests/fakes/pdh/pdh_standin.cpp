// A stand-in pdh.dll for running the agent under Wine, whose own PDH knows
// two counters. It keeps Microsoft's documented signatures, statuses and
// buffer-size rules for the functions the agent calls; the counters come
// from counter_sources.cpp.
#include "counter_paths.h"
#include "counter_sources.h"

#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

struct query;

// Created by PdhAddCounterW and deleted by PdhRemoveCounter or together with its query. owner
// leads the removal to the list that holds it. Each collection overwrites last, while state
// carries over from one to the next.
struct counter {
    query* owner;
    counter_path path;
    counter_state state;
    PDH_RAW_COUNTER last{};  // from the latest collection of its query
    bool collected = false;
};

struct query {
    std::vector<counter*> counters;
};

// One lock for the whole stand-in: the agent's threads share it.
std::mutex lock;
// The addresses handed out as handles, of queries and counters alike. An entry has to leave this
// set whenever its object is deleted.
std::set<const void*> live_handles;

// The address is looked up before anything reads through it. Null, or an address no longer in
// live_handles, gives nullptr, which the callers answer with PDH_INVALID_HANDLE.
template <typename T>
T* handle_of(void* handle)
{
    return live_handles.count(handle) ? static_cast<T*>(handle) : nullptr;
}

// Sizes are in characters and include the terminator. For the text Processor, a call without a
// buffer gets PDH_MORE_DATA and the size 10, and a second call with room for 10 gets the text. The
// size is updated in both cases, so size_chars must not be null.
DWORD copy_out(const std::wstring& text, LPWSTR buffer, LPDWORD size_chars)
{
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (buffer == nullptr || *size_chars < needed) {
        *size_chars = needed;
        return PDH_MORE_DATA;
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(wchar_t));
    *size_chars = needed;
    return ERROR_SUCCESS;
}

std::wstring make_path(const PDH_COUNTER_PATH_ELEMENTS_W& e)
{
    counter_path path;
    std::wstring text;
    if (e.szMachineName != nullptr && e.szMachineName[0] != L'\0') {
        text = e.szMachineName;
        // Machine names are taken with or without their leading pair: PC and \\PC give the same
        // path.
        if (text.compare(0, 2, L"\\\\") != 0)
            text = L"\\\\" + text;
    }
    text += L"\\";
    text += e.szObjectName;
    if (e.szInstanceName != nullptr && e.szInstanceName[0] != L'\0') {
        path.instance = e.szInstanceName;
        if (e.szParentInstance != nullptr)
            path.parent = e.szParentInstance;
        // An index of 0 or -1 names the first instance: nothing is appended.
        if (e.dwInstanceIndex != 0 && e.dwInstanceIndex != static_cast<DWORD>(-1))
            path.instance_index = e.dwInstanceIndex;
        // instance_text writes the form that parse_path reads, so parent a, instance b and index 2
        // become (a/b#2).
        text += L"(" + instance_text(path) + L")";
    }
    text += L"\\";
    text += e.szCounterName;
    return text;
}

// Turns one or two raw records into a number. The newest record's own status comes first, then a
// scripted calculation status, then the arithmetic for the kind that the latest take_sample left
// in c. On failure value is left untouched.
PDH_STATUS calculate(const counter& c, DWORD format, const PDH_RAW_COUNTER& newest,
                     const PDH_RAW_COUNTER* older, double& value)
{
    if (newest.CStatus != PDH_CSTATUS_VALID_DATA && newest.CStatus != PDH_CSTATUS_NEW_DATA)
        return newest.CStatus;
    // Has to come before the arithmetic, because SecondValue of a marked record holds a status and
    // not a time.
    if (newest.MultiCount == CALC_STATUS_MARK)
        return static_cast<PDH_STATUS>(newest.SecondValue);
    switch (c.state.kind) {
    case counter_kind::instant:
        value = static_cast<double>(newest.FirstValue);
        return ERROR_SUCCESS;
    case counter_kind::elapsed:
        // Both values are in units of 100 ns, so dividing by 1e7 gives seconds.
        value = static_cast<double>(newest.SecondValue - newest.FirstValue) / 1e7;
        return ERROR_SUCCESS;
    case counter_kind::rate:
    case counter_kind::percent:
        break;
    }
    // Rate and percent are differences, so both samples must be usable. A marked or failed older
    // record has no count or time to subtract.
    if (older == nullptr || older->MultiCount == CALC_STATUS_MARK ||
        (older->CStatus != PDH_CSTATUS_VALID_DATA && older->CStatus != PDH_CSTATUS_NEW_DATA))
        return PDH_CSTATUS_INVALID_DATA;
    const double span = static_cast<double>(newest.SecondValue - older->SecondValue);
    if (span <= 0)
        return PDH_CALC_NEGATIVE_DENOMINATOR;
    const double delta = static_cast<double>(newest.FirstValue - older->FirstValue);
    // A running count that went backwards is answered with a status and not with a negative rate.
    if (delta < 0)
        return PDH_CALC_NEGATIVE_VALUE;
    if (c.state.kind == counter_kind::rate) {
        // Counts of 100 and 150 taken one second apart give 50 / (10000000 / 1e7), or 50 per
        // second.
        value = delta / (span / 1e7);
    } else {
        // A delta of 2500000 over a span of 10000000 gives 25. Results above 100 are cut to 100
        // unless the caller asks for PDH_FMT_NOCAP100.
        value = 100.0 * delta / span;
        if (!(format & PDH_FMT_NOCAP100) && value > 100)
            value = 100;
    }
    return ERROR_SUCCESS;
}

// If several format bits are set, double goes before large and large before long. The integer
// formats drop the fraction, so 2.9 becomes 2.
PDH_STATUS format_value(double value, DWORD format, PPDH_FMT_COUNTERVALUE out)
{
    out->CStatus = PDH_CSTATUS_VALID_DATA;
    if (format & PDH_FMT_DOUBLE)
        out->doubleValue = value;
    else if (format & PDH_FMT_LARGE)
        out->largeValue = static_cast<LONGLONG>(value);
    else if (format & PDH_FMT_LONG)
        out->longValue = static_cast<LONG>(value);
    else
        return PDH_INVALID_ARGUMENT;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

PDH_STATUS WINAPI PdhOpenQueryW(LPCWSTR source, DWORD_PTR, PDH_HQUERY* out)
{
    std::lock_guard guard(lock);
    // Read before scripted_failure is asked, so a failure just written to the script already
    // applies to this call.
    refresh_source();
    if (out == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (const PDH_STATUS status = scripted_failure("PdhOpenQueryW"))
        return status;
    if (source != nullptr && source[0] != L'\0')
        return PDH_INVALID_ARGUMENT;  // log files are not offered
    query* q = new query;
    live_handles.insert(q);
    *out = q;
    return ERROR_SUCCESS;
}

// The query owns its counters, so closing it ends their handles as well. Each one leaves
// live_handles too; otherwise a later call with that handle would reach deleted memory.
PDH_STATUS WINAPI PdhCloseQuery(PDH_HQUERY handle)
{
    std::lock_guard guard(lock);
    query* q = handle_of<query>(handle);
    if (q == nullptr)
        return PDH_INVALID_HANDLE;
    for (counter* c : q->counters) {
        live_handles.erase(c);
        delete c;
    }
    live_handles.erase(q);
    delete q;
    return ERROR_SUCCESS;
}

// Nothing is allocated until the arguments, the path and the counter's existence have been
// checked, so a refused call leaves the query as it was. Malformed text answers
// PDH_CSTATUS_BAD_COUNTERNAME, and a well-formed path to a missing counter answers the status from
// check_counter.
PDH_STATUS WINAPI PdhAddCounterW(PDH_HQUERY handle, LPCWSTR path_text, DWORD_PTR,
                                 PDH_HCOUNTER* out)
{
    std::lock_guard guard(lock);
    refresh_source();
    query* q = handle_of<query>(handle);
    if (q == nullptr)
        return PDH_INVALID_HANDLE;
    if (path_text == nullptr || out == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (const PDH_STATUS status = scripted_failure("PdhAddCounterW"))
        return status;
    const auto path = parse_path(path_text);
    if (!path)
        return PDH_CSTATUS_BAD_COUNTERNAME;
    if (const PDH_STATUS status = check_counter(*path))
        return status;
    // state starts out empty, so each added counter begins at the first step of its series, even
    // if another counter has the same path.
    counter* c = new counter{q, *path, {}, {}, false};
    q->counters.push_back(c);
    live_handles.insert(c);
    *out = c;
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhRemoveCounter(PDH_HCOUNTER handle)
{
    std::lock_guard guard(lock);
    counter* c = handle_of<counter>(handle);
    if (c == nullptr)
        return PDH_INVALID_HANDLE;
    auto& list = c->owner->counters;
    // Adding and removing keep this list in step with live_handles, so a counter that passed the
    // handle check is found here. This erases the pointer; the object itself is deleted below.
    list.erase(std::find(list.begin(), list.end(), c));
    live_handles.erase(c);
    delete c;
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhValidatePathW(LPCWSTR path_text)
{
    std::lock_guard guard(lock);
    refresh_source();
    if (path_text == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (const PDH_STATUS status = scripted_failure("PdhValidatePathW"))
        return status;
    const auto path = parse_path(path_text);
    return path ? check_counter(*path) : PDH_CSTATUS_BAD_COUNTERNAME;
}

PDH_STATUS WINAPI PdhCollectQueryData(PDH_HQUERY handle)
{
    std::lock_guard guard(lock);
    refresh_source();
    query* q = handle_of<query>(handle);
    if (q == nullptr)
        return PDH_INVALID_HANDLE;
    // Answered before any sampling, so a scripted failure uses up no step and leaves the previous
    // records in place.
    if (const PDH_STATUS status = scripted_failure("PdhCollectQueryData"))
        return status;
    if (q->counters.empty())
        return PDH_NO_DATA;
    begin_collection();
    // The collection succeeds even if single counters fail; each one's trouble is in the CStatus
    // of its last record.
    for (counter* c : q->counters) {
        take_sample(c->path, c->state, c->last);
        c->collected = true;
    }
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhGetRawCounterValue(PDH_HCOUNTER handle, LPDWORD type, PPDH_RAW_COUNTER out)
{
    std::lock_guard guard(lock);
    counter* c = handle_of<counter>(handle);
    if (c == nullptr)
        return PDH_INVALID_HANDLE;
    if (out == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (const PDH_STATUS status = scripted_failure("PdhGetRawCounterValue"))
        return status;
    if (type != nullptr)
        *type = 0;
    *out = c->last;
    // Before the first collection the record is all zero, and a CStatus of 0 would read as valid
    // data.
    if (!c->collected)
        out->CStatus = PDH_CSTATUS_INVALID_DATA;
    return ERROR_SUCCESS;
}

// Works on the records the caller passes in and takes just the kind from the handle. older may be
// null: instant and elapsed counters do not need it, while rate and percent then answer
// PDH_CSTATUS_INVALID_DATA.
PDH_STATUS WINAPI PdhCalculateCounterFromRawValue(PDH_HCOUNTER handle, DWORD format,
                                                  PPDH_RAW_COUNTER newest,
                                                  PPDH_RAW_COUNTER older,
                                                  PPDH_FMT_COUNTERVALUE out)
{
    std::lock_guard guard(lock);
    counter* c = handle_of<counter>(handle);
    if (c == nullptr)
        return PDH_INVALID_HANDLE;
    if (newest == nullptr || out == nullptr)
        return PDH_INVALID_ARGUMENT;
    double value = 0;
    const PDH_STATUS status = calculate(*c, format, *newest, older, value);
    // The status is given twice, in the record and as the result, so a caller may look at either.
    if (status != ERROR_SUCCESS) {
        out->CStatus = status;
        return status;
    }
    return format_value(value, format, out);
}

PDH_STATUS WINAPI PdhGetFormattedCounterValue(PDH_HCOUNTER handle, DWORD format, LPDWORD type,
                                              PPDH_FMT_COUNTERVALUE out)
{
    std::lock_guard guard(lock);
    counter* c = handle_of<counter>(handle);
    if (c == nullptr)
        return PDH_INVALID_HANDLE;
    if (out == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (type != nullptr)
        *type = 0;
    double value = 0;
    const PDH_STATUS status =
        calculate(*c, format, c->last, nullptr, value);
    if (status != ERROR_SUCCESS) {
        out->CStatus = status;
        return status;
    }
    return format_value(value, format, out);
}

PDH_STATUS WINAPI PdhMakeCounterPathW(PPDH_COUNTER_PATH_ELEMENTS_W elements, LPWSTR buffer,
                                      LPDWORD size_chars, DWORD flags)
{
    std::lock_guard guard(lock);
    refresh_source();
    // make_path appends the object and counter names without a check, so they are required here.
    // Machine, instance and parent may be null.
    if (elements == nullptr || size_chars == nullptr || elements->szObjectName == nullptr ||
        elements->szCounterName == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (flags != 0)
        return PDH_INVALID_ARGUMENT;  // only the plain, local form is offered
    if (const PDH_STATUS status = scripted_failure("PdhMakeCounterPathW"))
        return status;
    return copy_out(make_path(*elements), buffer, size_chars);
}

// Splits a path into one block supplied by the caller. The size is in bytes here, whereas
// PdhMakeCounterPathW counts characters, and it covers the record and all five texts.
PDH_STATUS WINAPI PdhParseCounterPathW(LPCWSTR path_text, PPDH_COUNTER_PATH_ELEMENTS_W out,
                                       LPDWORD size_bytes, DWORD)
{
    std::lock_guard guard(lock);
    refresh_source();
    if (path_text == nullptr || size_bytes == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (const PDH_STATUS status = scripted_failure("PdhParseCounterPathW"))
        return status;
    const auto path = parse_path(path_text);
    if (!path)
        return PDH_INVALID_PATH;
    // The element texts follow the record in the caller's buffer.
    const std::wstring* parts[] = {&path->machine, &path->object, &path->instance,
                                   &path->parent, &path->counter};
    // For \Processor(0)\% Processor Time the texts take 1 + 10 + 2 + 1 + 17 = 31 characters with
    // their terminators, so 62 bytes are added to the record.
    DWORD needed = sizeof(PDH_COUNTER_PATH_ELEMENTS_W);
    for (const std::wstring* part : parts)
        needed += static_cast<DWORD>((part->size() + 1) * sizeof(wchar_t));
    if (out == nullptr || *size_bytes < needed) {
        *size_bytes = needed;
        return PDH_MORE_DATA;
    }
    wchar_t* next = reinterpret_cast<wchar_t*>(out + 1);
    LPWSTR texts[5] = {};
    // The order of parts decides which index means which element, both in the test for absent and
    // in the assignments after the loop.
    for (int i = 0; i < 5; ++i) {
        const std::wstring& part = *parts[i];
        // An empty machine, instance or parent is reported as a null pointer. Its terminator is
        // still copied, which keeps the layout equal to the size counted above.
        const bool absent = part.empty() && (i == 0 || i == 2 || i == 3);
        std::memcpy(next, part.c_str(), (part.size() + 1) * sizeof(wchar_t));
        texts[i] = absent ? nullptr : next;
        next += part.size() + 1;
    }
    // These pointers lead into the caller's buffer, so they are good for as long as that buffer
    // is, and a copy of the record alone still refers to it.
    out->szMachineName = texts[0];
    out->szObjectName = texts[1];
    out->szInstanceName = texts[2];
    out->szParentInstance = texts[3];
    out->dwInstanceIndex = path->instance_index;
    out->szCounterName = texts[4];
    *size_bytes = needed;
    return ERROR_SUCCESS;
}

PDH_STATUS WINAPI PdhLookupPerfNameByIndexW(LPCWSTR machine, DWORD index, LPWSTR buffer,
                                            LPDWORD size_chars)
{
    std::lock_guard guard(lock);
    refresh_source();
    if (size_chars == nullptr)
        return PDH_INVALID_ARGUMENT;
    if (const PDH_STATUS status = scripted_failure("PdhLookupPerfNameByIndexW"))
        return status;
    std::wstring name;
    // In script mode just the script's names count; an index found only in the live table is
    // refused.
    if (!lookup_name(index, name))
        return PDH_INVALID_ARGUMENT;
    return copy_out(name, buffer, size_chars);
}

}  // extern "C"
