#pragma once
// Test seams for the swappable OS-call tables (`<area>_api`) and for other
// process-wide values:
//
//   scoped_override guard(eventlog_api, fake_table);           // a whole table
//   scoped_override entry(eventlog_api.ReportEventW, fake);     // one entry
//   scoped_override name(item_config.timeout, 1);              // any global value
//   scoped_override kept(agent_event_source);                   // saved only
//
// put their saved value back when they leave scope, also when a test fails
// half-way. A fault_plan with a fault_injection makes one entry fail on its
// Nth call, once or from then on, and counts the calls:
//
//   fault_plan plan = fault_plan::transient(2, ERROR_ACCESS_DENIED);
//   fault_injection<&eventlog_api, &eventlog_api_table::ReportEventW> fail(plan);
//
// A failing call does not reach the saved entry. It sets the last error
// (errno, and GetLastError on Windows) to the plan's status and returns by the entry's return
// type: none for a pointer or handle, FALSE for BOOL, the status itself for
// a status code (LONG, DWORD, PDH_STATUS...), nothing for void. An entry that
// must fail some other way gets a fake of its own that asks
// plan.next_call_fails().

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <type_traits>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

template <typename T>
class scoped_override {
public:
    // Saves the value only; the test changes it as it likes.
    explicit scoped_override(T& target) : target_(target), saved_(target) {}
    scoped_override(T& target, T value) : target_(target), saved_(std::move(target))
    {
        target_ = std::move(value);
    }
    scoped_override(const scoped_override&) = delete;
    scoped_override& operator=(const scoped_override&) = delete;
    ~scoped_override() { target_ = std::move(saved_); }

    // The value in place before the override (the real table, for a table).
    const T& saved() const { return saved_; }

private:
    T& target_;
    T saved_;
};

// A fixed-size text buffer (or any array): saved and restored whole.
template <typename T, std::size_t N>
class scoped_override<T[N]> {
public:
    explicit scoped_override(T (&target)[N]) : target_(target)
    {
        std::copy(target, target + N, saved_);
    }
    scoped_override(const scoped_override&) = delete;
    scoped_override& operator=(const scoped_override&) = delete;
    ~scoped_override() { std::copy(saved_, saved_ + N, target_); }

private:
    T (&target_)[N];
    T saved_[N];
};

template <typename T>
scoped_override(T&) -> scoped_override<T>;
// The target's type wins, so a function name or a literal converts to it.
template <typename T, typename V>
scoped_override(T&, V&&) -> scoped_override<T>;

struct fault_plan {
    static constexpr unsigned every_call = ~0u;

    unsigned fail_on = 0;     // 1-based number of the first call that fails; 0: none fails
    unsigned fail_count = 1;  // calls that fail from there on; every_call: all of them
    long status = 0;          // what the failing calls report
    unsigned calls = 0;       // calls seen so far, failed ones included
    unsigned failures = 0;

    // Only call number `nth` fails.
    static fault_plan transient(unsigned nth, long status) { return {nth, 1, status}; }
    // Call number `nth` and every later one fail.
    static fault_plan persistent(unsigned nth, long status)
    {
        return {nth, every_call, status};
    }

    // Counts one call; true when that call is to fail.
    bool next_call_fails()
    {
        ++calls;
        const bool fails = fail_on != 0 && calls >= fail_on &&
                           (fail_count == every_call || calls - fail_on < fail_count);
        if (fails)
            ++failures;
        return fails;
    }
};

namespace fault_detail {

// Both the C library's and Windows' last error: an entry may be either kind.
inline void set_last_error(long status)
{
    errno = static_cast<int>(status);
#ifdef _WIN32
    SetLastError(static_cast<DWORD>(status));
#endif
}

template <typename R>
R failure_value(long status)
{
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_same_v<R, int> || std::is_same_v<R, bool>) {
        return R{};  // BOOL: FALSE
    } else {
        return static_cast<R>(status);
    }
}

// The stand-in entry for one injection point: Hook holds the plan and the
// saved entry. One specialisation per calling convention, since a 32-bit
// Windows entry is __stdcall and a C library one is not.
template <typename Entry, typename Hook>
struct trampoline;

template <typename R, typename... A, typename Hook>
struct trampoline<R (*)(A...), Hook> {
    static R call(A... args)
    {
        if (Hook::plan->next_call_fails()) {
            set_last_error(Hook::plan->status);
            return failure_value<R>(Hook::plan->status);
        }
        return Hook::original(args...);
    }
};

#if defined(_WIN32) && !defined(_WIN64)
template <typename R, typename... A, typename Hook>
struct trampoline<R(__stdcall*)(A...), Hook> {
    static R __stdcall call(A... args)
    {
        if (Hook::plan->next_call_fails()) {
            set_last_error(Hook::plan->status);
            return failure_value<R>(Hook::plan->status);
        }
        return Hook::original(args...);
    }
};
#endif

}  // namespace fault_detail

// Routes the entry `Member` of the table `*Table` through `plan` while in
// scope; calls that do not fail go to the entry that was in place before
// (the real function, or a fake set up earlier).
template <auto* Table, auto Member>
class fault_injection {
public:
    using entry_type = std::remove_reference_t<decltype(Table->*Member)>;

    explicit fault_injection(fault_plan& plan)
        : guard_(Table->*Member, &fault_detail::trampoline<entry_type, fault_injection>::call)
    {
        fault_injection::plan = &plan;
        fault_injection::original = guard_.saved();
    }
    ~fault_injection() { fault_injection::plan = nullptr; }
    fault_injection(const fault_injection&) = delete;
    fault_injection& operator=(const fault_injection&) = delete;

    static inline fault_plan* plan = nullptr;
    static inline entry_type original = nullptr;

private:
    scoped_override<entry_type> guard_;
};
