/*
 * Wraps the PDH table's functions so that failures are logged under the caller's name and come
 * back as a status. Opening a query, building or parsing a path and looking up a name load the
 * library first; adding, collecting and reading rely on a query that is already open. The PDH
 * parser, name lookup and builder are plugged into the portable path check, with text converted
 * between UTF-8 and wide characters on the way. measure_counter_value chains the wrappers on a
 * private query. Looked-up names stay in a per-thread list.
 */
#include "qrnwin32/pdh_ops.h"

#include "qrnwin32/perf_counter.h"

#include "qrncommon/common.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// The path the elements describe, for a message about a path not made.
std::string elements_text(const PDH_COUNTER_PATH_ELEMENTS_W& e)
{
    // Machine, parent and instance index are left out, and null elements become empty text. Object
    // "Processor", instance "0" and counter "% Idle Time" give "\Processor(0)\% Idle Time".
    std::wstring text = L"\\";
    text += e.szObjectName != nullptr ? e.szObjectName : L"";
    if (e.szInstanceName != nullptr)
        text += L"(" + std::wstring(e.szInstanceName) + L")";
    text += L"\\";
    text += e.szCounterName != nullptr ? e.szCounterName : L"";
    return wstring_to_utf8(text);
}

// One node of a thread's name cache.
struct name_node {
    // New nodes go in at the head, and being thread-local the list needs no lock.
    name_node* next;
    DWORD index;
    wchar_t name[1024];
};
// Nodes live until the thread ends and are never freed.
thread_local name_node* name_cache = nullptr;

// pdh.dll is loaded on first use; without it (or one of its functions) every
// counter fails with ERROR_PROC_NOT_FOUND.
PDH_STATUS pdh_loaded()
{
    // Callers test this before using a table member, because a member that was not found is a null
    // pointer.
    return pdh_api_missing() == nullptr ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND;
}

}  // namespace

const char* pdh_status_text(PDH_STATUS status)
{
    return module_error_text(static_cast<unsigned long>(status), "PDH.DLL");
}

bool is_data_status(DWORD status)
{
    return status == PDH_CSTATUS_VALID_DATA || status == PDH_CSTATUS_NEW_DATA;
}

PDH_STATUS make_counter_path(const char* caller, PDH_COUNTER_PATH_ELEMENTS_W* elements,
                             char* path)
{
    wchar_t wide[COUNTER_PATH_SIZE];
    // PDH counts this size in characters, not bytes, so it matches the wide array. The UTF-8
    // result can still be too long: 1500 characters of two bytes each fit here but need 3001 bytes
    // in `path`.
    DWORD size = COUNTER_PATH_SIZE;
    PDH_STATUS status = pdh_loaded();
    if (status == ERROR_SUCCESS)
        status = pdh_api.PdhMakeCounterPathW(elements, wide, &size, 0);
    if (status == ERROR_SUCCESS) {
        // An empty result from a non-empty wide path is the sign that the conversion did not fit;
        // it becomes an error so that no caller takes the empty text for a path.
        wide_to_utf8_buf(wide, path, COUNTER_PATH_SIZE);
        // A path that does not fit the buffer is not cut.
        if (path[0] == '\0' && wide[0] != L'\0')
            status = PDH_INSUFFICIENT_BUFFER;
    }
    if (status != ERROR_SUCCESS)
        qrn_log(LVL_ERROR, "%s(): cannot make counterpath '%s': %s", caller,
                elements_text(*elements).c_str(), pdh_status_text(status));
    return status;
}

PDH_STATUS open_pdh_query(const char* caller, PDH_HQUERY* query)
{
    PDH_STATUS status = pdh_loaded();
    if (status == ERROR_SUCCESS)
        status = pdh_api.PdhOpenQueryW(nullptr, 0, query);
    if (status != ERROR_SUCCESS)
        qrn_log(LVL_ERROR, "%s(): call to PdhOpenQuery() failed: %s", caller, pdh_status_text(status));
    return status;
}

PDH_STATUS add_pdh_counter(const char* caller, perf_counter_entry* entry, PDH_HQUERY query,
                           const char* counterpath, PDH_HCOUNTER* handle)
{
    const std::wstring wide = utf8_to_wstring(counterpath);
    PDH_STATUS status = ERROR_SUCCESS;
    // A handle left from an earlier call is reused, so a retry does not add the same counter to
    // the query twice. The table is not checked here: the query must come from open_pdh_query,
    // which loads it.
    if (*handle == nullptr)
        status = pdh_api.PdhAddCounterW(query, wide.c_str(), 0, handle);
    // Validation also runs for a reused handle, so a retry reports whether the path is valid now.
    if (status == ERROR_SUCCESS)
        status = pdh_api.PdhValidatePathW(wide.c_str());
    if (status == ERROR_SUCCESS) {
        qrn_log(LVL_DEBUG, "%s(): PerfCounter '%s' successfully added", caller, counterpath);
    } else {
        qrn_log(LVL_DEBUG, "%s(): unable to add PerfCounter '%s': %s", caller, counterpath,
                pdh_status_text(status));
        // If the removal fails the handle is kept, and the next call then skips the adding and
        // only validates.
        if (*handle != nullptr && pdh_api.PdhRemoveCounter(*handle) == ERROR_SUCCESS)
            *handle = nullptr;
    }
    if (entry != nullptr)
        entry->status = status == ERROR_SUCCESS ? COUNTER_ADDED : COUNTER_UNSUPPORTED;
    return status;
}

PDH_STATUS get_raw_counter_value(const char* caller, const char* counterpath,
                                 PDH_HCOUNTER handle, PDH_RAW_COUNTER* raw)
{
    PDH_STATUS status = pdh_api.PdhGetRawCounterValue(handle, nullptr, raw);
    // The call can succeed while the record itself reports an error, so the record's own status is
    // checked as well. On such a failure `raw` has still been written.
    if (status == ERROR_SUCCESS && !is_data_status(raw->CStatus))
        status = static_cast<PDH_STATUS>(raw->CStatus);
    if (status != ERROR_SUCCESS)
        qrn_log(LVL_DEBUG, "%s(): cannot get counter value '%s': %s", caller, counterpath,
                pdh_status_text(status));
    return status;
}

PDH_STATUS collect_pdh_query(const char* caller, const char* counterpath, PDH_HQUERY query)
{
    const PDH_STATUS status = pdh_api.PdhCollectQueryData(query);
    if (status != ERROR_SUCCESS)
        qrn_log(LVL_DEBUG, "%s(): cannot collect data '%s': %s", caller, counterpath,
                pdh_status_text(status));
    return status;
}

const wchar_t* get_counter_name(DWORD index)
{
    qrn_log(LVL_DEBUG, "In %s() pdhIndex:%lu", __func__, index);
    // A linear search; the pointer returned stays good for the thread's life because nodes are
    // neither moved nor freed.
    for (const name_node* node = name_cache; node != nullptr; node = node->next)
        if (node->index == index)
            return node->name;
    // The name is written straight into a new node, which is linked only after the lookup
    // succeeds. A failed lookup deletes it, so the same index is asked for again next time.
    auto* node = new name_node{nullptr, index, {}};
    DWORD size = 1024;
    PDH_STATUS status = pdh_loaded();
    if (status == ERROR_SUCCESS)
        status = pdh_api.PdhLookupPerfNameByIndexW(nullptr, index, node->name, &size);
    if (status != ERROR_SUCCESS) {
        qrn_log(LVL_ERROR, "PdhLookupPerfNameByIndex() failed: %s", pdh_status_text(status));
        delete node;
        qrn_log(LVL_DEBUG, "End of %s():FAIL", __func__);
        return L"UnknownPerformanceCounter";
    }
    node->next = name_cache;
    name_cache = node;
    qrn_log(LVL_DEBUG, "End of %s():SUCCEED", __func__);
    return node->name;
}

namespace {

std::optional<std::string> element_text(const wchar_t* element)
{
    // Null and empty stay distinct: an element the path lacks becomes none here and goes back to
    // PDH as null when the path is rebuilt.
    if (element == nullptr)
        return std::nullopt;
    return wstring_to_utf8(element);
}

// PdhParseCounterPathW asked for the size first, then for the elements.
int parse_with_pdh(const char* counterpath, counter_path_elements& out)
{
    const std::wstring wide = utf8_to_wstring(counterpath);
    DWORD size = 0;
    PDH_STATUS status = pdh_loaded();
    if (status == ERROR_SUCCESS)
        status = pdh_api.PdhParseCounterPathW(wide.c_str(), nullptr, &size, 0);
    // With no buffer given, PDH_MORE_DATA is the normal answer and carries the size needed, so it
    // does not count as a failure.
    if (status != ERROR_SUCCESS && status != static_cast<PDH_STATUS>(PDH_MORE_DATA)) {
        qrn_log(LVL_ERROR, "cannot get required buffer size for counter path '%s': %s",
                counterpath, pdh_status_text(status));
        return FAIL;
    }
    // The element texts follow the record in the same buffer.
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    // The buffer is made of ULONGLONG to align the record, whose pointers refer to texts inside
    // the same memory. The element count is rounded up: a size of 100 gives 13 elements, or 104
    // bytes.
    auto* elements = reinterpret_cast<PDH_COUNTER_PATH_ELEMENTS_W*>(buffer.data());
    size = static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG));
    status = pdh_api.PdhParseCounterPathW(wide.c_str(), elements, &size, 0);
    if (status != ERROR_SUCCESS) {
        qrn_log(LVL_ERROR, "cannot parse counter path '%s': %s", counterpath, pdh_status_text(status));
        return FAIL;
    }
    // The texts are copied out because the buffer they point into is released on return.
    out.machine = element_text(elements->szMachineName);
    out.object = element_text(elements->szObjectName);
    out.instance = element_text(elements->szInstanceName);
    out.parent = element_text(elements->szParentInstance);
    out.instance_index = elements->dwInstanceIndex;
    out.counter = element_text(elements->szCounterName);
    return SUCCEED;
}

std::string name_from_pdh(std::uint32_t index)
{
    return wstring_to_utf8(get_counter_name(index));
}

// PdhMakeCounterPathW into a buffer of its own: a path that does not fit
// leaves the caller's text alone.
int make_with_pdh(const counter_path_elements& in, std::string& path)
{
    // Keeps the wide copy of one element alive while PDH holds a pointer to it; an absent element
    // yields null. The pointer is valid only as long as this object.
    struct wide_element {
        std::optional<std::wstring> text;
        explicit wide_element(const std::optional<std::string>& utf8)
        {
            if (utf8)
                text = utf8_to_wstring(*utf8);
        }
        LPWSTR get() { return text ? text->data() : nullptr; }
    };
    wide_element machine(in.machine), object(in.object), instance(in.instance),
        parent(in.parent), counter(in.counter);
    // The initialiser is positional and follows the PDH record: machine, object, instance, parent,
    // index, counter.
    PDH_COUNTER_PATH_ELEMENTS_W elements{machine.get(),  object.get(),      instance.get(),
                                         parent.get(),   in.instance_index, counter.get()};
    char made[COUNTER_PATH_SIZE];
    if (make_counter_path("check_counter_path", &elements, made) != ERROR_SUCCESS)
        return FAIL;
    path = made;
    return SUCCEED;
}

// The order must match the members of counter_path_system: parse, name_of, make.
constexpr counter_path_system pdh_counter_path_system{parse_with_pdh, name_from_pdh,
                                                      make_with_pdh};

}  // namespace

int check_counter_path(char* counterpath)
{
    // The second argument selects the portable overload, so this is no recursion.
    return check_counter_path(counterpath, pdh_counter_path_system);
}

PDH_STATUS measure_counter_value(const char* caller, const char* counterpath, double* value)
{
    // Closes the query on every return path, including the early ones.
    unique_pdh_query query;
    PDH_STATUS status = open_pdh_query(caller, query.put());
    if (status != ERROR_SUCCESS)
        return status;
    // Must start as null, or add_pdh_counter would take it for an existing counter and not add it.
    PDH_HCOUNTER handle = nullptr;
    status = add_pdh_counter(caller, nullptr, query.get(), counterpath, &handle);
    if (status != ERROR_SUCCESS)
        return status;
    PDH_RAW_COUNTER raw[2]{};
    status = collect_pdh_query(caller, counterpath, query.get());
    if (status == ERROR_SUCCESS)
        status = get_raw_counter_value(caller, counterpath, handle, &raw[0]);
    if (status == ERROR_SUCCESS) {
        PDH_FMT_COUNTERVALUE formatted{};
        // One sample is tried first, with no second record, so that counters showing a plain level
        // are answered without the wait.
        status = pdh_api.PdhCalculateCounterFromRawValue(handle, PERF_COUNTER_FORMAT, &raw[0],
                                                         nullptr, &formatted);
        if (status == static_cast<PDH_STATUS>(PDH_CSTATUS_INVALID_DATA)) {
            // A rate: it takes a second sample one second later.
            SleepEx(1000, TRUE);
            // The table is called directly here, so a failure of the second sample is logged once,
            // by the message at the end, and not by the wrappers too.
            status = pdh_api.PdhCollectQueryData(query.get());
            if (status == ERROR_SUCCESS)
                status = pdh_api.PdhGetRawCounterValue(handle, nullptr, &raw[1]);
            if (status == ERROR_SUCCESS && !is_data_status(raw[1].CStatus))
                status = static_cast<PDH_STATUS>(raw[1].CStatus);
            // The newer sample goes first and the older second. For a per-second count, 500 and
            // then 800 one second later give 300.
            if (status == ERROR_SUCCESS)
                status = pdh_api.PdhCalculateCounterFromRawValue(
                    handle, PERF_COUNTER_FORMAT, &raw[1], &raw[0], &formatted);
        }
        // The calculated value has a status of its own, which can be bad although the call
        // succeeded.
        if (status == ERROR_SUCCESS && !is_data_status(formatted.CStatus))
            status = static_cast<PDH_STATUS>(formatted.CStatus);
        // *value is written only on success; on failure the caller's number is unchanged.
        if (status == ERROR_SUCCESS)
            *value = formatted.doubleValue;
        else
            qrn_log(LVL_DEBUG, "%s(): cannot calculate counter value '%s': %s", caller,
                    counterpath, pdh_status_text(status));
    }
    // The counter is removed while its query is still open; the query closes when the function
    // returns.
    pdh_api.PdhRemoveCounter(handle);
    return status;
}
