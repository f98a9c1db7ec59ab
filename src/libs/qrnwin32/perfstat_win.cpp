/*
 * Samples Windows performance counters through one shared PDH query and keeps a history of
 * calculated values for each. init_perf_collector must open the query before counters can be
 * added. Once per cycle collect_perfstat collects the query, reads each live entry's raw sample
 * and hands it to calculate_entry, which stores a value or changes the entry's status. An entry
 * that fails drops to COUNTER_UNSUPPORTED and is skipped until the periodic retry adds it again.
 * Item threads read averages from the rings without the list mutex, relying on the atomic head and
 * status and on each ring's own lock.
 */
#include "qrnwin32/perfstat.h"

#include "qrnwin32/pdh_ops.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrnlog/log.h"
#include "threads/mutexes.h"

#include <cstdlib>
#include <vector>

namespace {

std::time_t system_clock_seconds()
{
    return std::time(nullptr);
}

struct perf_collector {
    std::atomic<perf_counter_entry*> counters{nullptr};
    unique_pdh_query query;
    std::time_t next_retry = 0;
    qrn_mutex mutex;
    // Unlinked entries: freed with the sampler, as readers may still hold them.
    std::vector<perf_counter_entry*> removed;
};

perf_collector sampler;

bool same_name(const perf_counter_entry& entry, const char* name)
{
    return entry.name && *entry.name == name;
}

// The entry add_perf_counter returns instead of a new one: by name for a
// named counter, else an unnamed one of the same path and interval.
perf_counter_entry* find_match(const char* name, const char* counterpath, int interval)
{
    if (name != nullptr)
        return find_named_perf_counter(name);
    // Named entries are passed over even when path and interval agree, so an unnamed request gets
    // an entry of its own.
    for (perf_counter_entry* e = sampler.counters.load(); e != nullptr; e = e->next)
        if (!e->name && e->counterpath == counterpath && e->interval == interval)
            return e;
    return nullptr;
}

// The value goes into the ring before the status turns active, so a reader that sees
// COUNTER_ACTIVE finds at least one value there.
void store_value(perf_counter_entry& entry, double value)
{
    ring_store(entry.ring, value);
    entry.status = COUNTER_ACTIVE;
}

// Calculates the newest value of an entry whose raw sample was just read.
void calculate_entry(perf_counter_entry& entry)
{
    const int status = entry.status;
    // The caller has just overwritten the older slot, so that slot now holds the newest sample;
    // flipping the index makes the other one the older. On a first sample slot 0 is newest and
    // there is no older one; on the second, slot 1 is newest and slot 0 older.
    PDH_RAW_COUNTER* newest = &entry.raw_pair[entry.older_raw_slot];
    entry.older_raw_slot ^= 1;
    PDH_RAW_COUNTER* older = status == COUNTER_NEEDS_SECOND_SAMPLE || status == COUNTER_ACTIVE
                                 ? &entry.raw_pair[entry.older_raw_slot]
                                 : nullptr;
    PDH_FMT_COUNTERVALUE value{};
    PDH_STATUS outcome = pdh_api.PdhCalculateCounterFromRawValue(entry.handle, PERF_COUNTER_FORMAT,
                                                                 newest, older, &value);
    // A successful call can still carry a bad status inside the value; moving it into outcome lets
    // one switch handle both kinds of failure.
    if (outcome == ERROR_SUCCESS && !is_data_status(value.CStatus))
        outcome = static_cast<PDH_STATUS>(value.CStatus);
    switch (static_cast<DWORD>(outcome)) {
    case ERROR_SUCCESS:
        store_value(entry, value.doubleValue);
        break;
    case PDH_CSTATUS_INVALID_DATA:
        // Counters computed from two samples end up here on their first one. The raw sample is
        // kept, so the next cycle can pass a pair. Until a value is stored, average_counter_value
        // gives 0, even if the ring still holds history.
        entry.status = COUNTER_NEEDS_SECOND_SAMPLE;
        break;
    case PDH_CALC_NEGATIVE_DENOMINATOR:
        qrn_log(LVL_DEBUG,
                "PDH_CALC_NEGATIVE_DENOMINATOR error occurred in counterpath '%s'. Value ignored",
                entry.counterpath.c_str());
        // Status and ring stay as they were, and the sample just read serves as the older one in
        // the next cycle.
        break;
    case PDH_CALC_NEGATIVE_VALUE:
        qrn_log(LVL_DEBUG, "PDH_CALC_NEGATIVE_VALUE error occurred in counterpath '%s'. Value ignored",
                entry.counterpath.c_str());
        break;
    default:
        qrn_log(LVL_WARNING, "cannot calculate performance counter value \"%s\": %s",
                entry.counterpath.c_str(), pdh_status_text(outcome));
        deactivate_perf_counter(&entry);
        break;
    }
}

}  // namespace

std::time_t (*perf_clock)() = system_clock_seconds;

int init_perf_collector(int use_mutex)
{
    if (use_mutex != 0 && mutex_create(&sampler.mutex, QRN_MUTEX_PERFSTAT) == 0) {
        print_error("cannot create mutex for performance counters");
        std::exit(1);
    }
    if (open_pdh_query("init_perf_collector", sampler.query.put()) != ERROR_SUCCESS)
        return FAIL;
    // The first retry is a full period away: started at 1000, the sampler retries from 1600 on.
    sampler.next_retry = perf_clock() + UNSUPPORTED_RETRY_PERIOD;
    return SUCCEED;
}

void free_perf_collector()
{
    if (!sampler_started())
        return;
    // Counters are removed while their query is still open. Entries unlinked earlier had their
    // handles removed by remove_perf_counter, so only the live list is walked.
    for (perf_counter_entry* e = sampler.counters.load(); e != nullptr; e = e->next) {
        if (e->handle != nullptr) {
            pdh_api.PdhRemoveCounter(e->handle);
            e->handle = nullptr;
        }
    }
    // From here on sampler_started is false, so add_perf_counter and collect_perfstat turn back at
    // their first check.
    sampler.query.reset();
    QRN_MUTEX_LOCK(&sampler.mutex);
    perf_counter_entry* e = sampler.counters.exchange(nullptr);
    while (e != nullptr) {
        perf_counter_entry* next = e->next;
        delete e;
        e = next;
    }
    for (perf_counter_entry* removed : sampler.removed)
        delete removed;
    sampler.removed.clear();
    QRN_MUTEX_UNLOCK(&sampler.mutex);
    mutex_destroy(&sampler.mutex);
}

bool sampler_started()
{
    return sampler.query.valid();
}

perf_counter_entry* add_perf_counter(const char* name, const char* counterpath, int interval)
{
    qrn_log(LVL_DEBUG, "In %s() counter:'%s' interval:%d", __func__, counterpath, interval);
    if (!sampler_started()) {
        qrn_log(LVL_WARNING, "PerfCounter '%s' FAILED: collector is not started!", counterpath);
        return nullptr;
    }
    if (interval < 1 || interval > MAX_AVERAGE_PERIOD) {
        qrn_log(LVL_WARNING, "PerfCounter '%s' FAILED: interval value out of range", counterpath);
        return nullptr;
    }
    // Item threads add counters too: the search and the insertion are one
    // step, so that sixty requests at once add the counter once.
    QRN_MUTEX_LOCK(&sampler.mutex);
    // For a named counter the name alone decides: an existing entry is returned even if its path
    // or interval differs from the request.
    if (perf_counter_entry* found = find_match(name, counterpath, interval)) {
        QRN_MUTEX_UNLOCK(&sampler.mutex);
        qrn_log(LVL_DEBUG, "%s() counter '%s' already exists", __func__, counterpath);
        return found;
    }
    auto* entry = new perf_counter_entry;
    if (name != nullptr)
        entry->name = name;
    entry->counterpath = counterpath;
    entry->interval = interval;
    ring_init(entry->ring, interval);
    const PDH_STATUS status =
        add_pdh_counter(__func__, entry, sampler.query.get(), counterpath, &entry->handle);
    // The next pointer is set before the head is stored, so a reader walking without the mutex
    // sees either the old list or the complete new one.
    entry->next = sampler.counters.load();
    sampler.counters.store(entry);
    QRN_MUTEX_UNLOCK(&sampler.mutex);

    perf_counter_entry* result = entry;
    // A missing instance still counts as success, since the instance may appear later. For other
    // errors the caller gets none, yet the entry stays in the list.
    if (status != ERROR_SUCCESS && status != static_cast<PDH_STATUS>(PDH_CSTATUS_NO_INSTANCE)) {
        qrn_log(LVL_WARNING, "cannot add performance counter \"%s\": invalid format", counterpath);
        result = nullptr;
    }
    if (name != nullptr) {
        // The alias lets the bare name be used as an item key: a counter named cpu is reached as
        // __UserPerfCounter[cpu].
        const std::string key = "__UserPerfCounter[" + std::string(name) + "]";
        alias_add(name, key.c_str());
    }
    return result;
}

void remove_perf_counter(perf_counter_entry* entry)
{
    if (entry == nullptr || sampler.counters.load() == nullptr)
        return;
    QRN_MUTEX_LOCK(&sampler.mutex);
    perf_counter_entry* head = sampler.counters.load();
    if (head == entry) {
        sampler.counters.store(entry->next);
    } else {
        for (perf_counter_entry* e = head; e != nullptr; e = e->next) {
            if (e->next == entry) {
                e->next = entry->next;
                break;
            }
        }
    }
    // The entry keeps its own next pointer, so a reader standing on it can still walk on to the
    // rest of the list.
    sampler.removed.push_back(entry);
    QRN_MUTEX_UNLOCK(&sampler.mutex);
    if (entry->handle != nullptr) {
        pdh_api.PdhRemoveCounter(entry->handle);
        entry->handle = nullptr;
    }
    entry->status = COUNTER_UNSUPPORTED;
}

void deactivate_perf_counter(perf_counter_entry* entry)
{
    qrn_log(LVL_DEBUG, "deactivate_perf_counter() counterpath:'%s'", entry->counterpath.c_str());
    entry->status = COUNTER_UNSUPPORTED;
    ring_clear(entry->ring);
    // Both raw samples count as stale now: the next one goes into slot 0, and calculate_entry
    // passes no older sample until the status calls for it.
    entry->older_raw_slot = 0;
}

void collect_perfstat()
{
    if (!sampler_started() || sampler.counters.load() == nullptr)
        return;
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    const std::time_t now = perf_clock();
    // Retrying comes before the collection, so a counter that is added again takes part in this
    // same cycle. The next retry counts from now, not from the planned time: due at 1600 but run
    // at 1603, it comes next at 2203.
    if (now >= sampler.next_retry) {
        for (perf_counter_entry* e = sampler.counters.load(); e != nullptr; e = e->next) {
            if (e->status == COUNTER_UNSUPPORTED)
                add_pdh_counter(__func__, e, sampler.query.get(), e->counterpath.c_str(),
                                &e->handle);
        }
        sampler.next_retry = now + UNSUPPORTED_RETRY_PERIOD;
    }
    const PDH_STATUS status = pdh_api.PdhCollectQueryData(sampler.query.get());
    if (status != ERROR_SUCCESS) {
        // Without fresh data no entry can be calculated, so all live ones lose their history and
        // wait for the next retry.
        for (perf_counter_entry* e = sampler.counters.load(); e != nullptr; e = e->next)
            if (e->status != COUNTER_UNSUPPORTED)
                deactivate_perf_counter(e);
        qrn_log(LVL_DEBUG, "%s() call to PdhCollectQueryData() failed: %s", __func__,
                pdh_status_text(status));
        return;
    }
    for (perf_counter_entry* e = sampler.counters.load(); e != nullptr; e = e->next) {
        if (e->status == COUNTER_UNSUPPORTED)
            continue;
        // The raw sample overwrites the older of the pair, leaving the previous one for
        // calculate_entry to compare with.
        if (get_raw_counter_value(__func__, e->counterpath.c_str(), e->handle,
                                  &e->raw_pair[e->older_raw_slot]) != ERROR_SUCCESS) {
            deactivate_perf_counter(e);
            continue;
        }
        calculate_entry(*e);
    }
    qrn_log(LVL_DEBUG, "End of %s()", __func__);
}

double average_counter_value(const perf_counter_entry* entry, int interval)
{
    // The status is checked first because the ring may still hold values while the entry waits for
    // a second sample.
    if (entry->status != COUNTER_ACTIVE || interval > entry->interval)
        return 0;
    return ring_average(entry->ring, interval);
}

perf_counter_entry* find_perf_counter(const char* counterpath, int interval)
{
    // Unlike find_match, this also returns named entries.
    for (perf_counter_entry* e = sampler.counters.load(); e != nullptr; e = e->next)
        if (e->counterpath == counterpath && e->interval == interval)
            return e;
    return nullptr;
}

perf_counter_entry* find_named_perf_counter(const char* name)
{
    for (perf_counter_entry* e = sampler.counters.load(); e != nullptr; e = e->next)
        if (same_name(*e, name))
            return e;
    return nullptr;
}
