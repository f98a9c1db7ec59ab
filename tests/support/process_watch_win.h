#pragma once
// Watches, from a thread of its own, every process descended from the test
// process, keeping a handle to each so that its end can be checked later
// even after its id has been reused.

#include "qrncommon/handles_win.h"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class process_watch {
public:
    process_watch() : thread_([this] { watch(); }) {}
    ~process_watch() { stop(); }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // The test process itself is not counted.
    std::size_t seen() const { return family_.size() - 1; }

    // While the watch runs: waits until `count` descendants were seen, up to
    // timeout_ms; false if they were not.
    bool wait_until_seen(std::size_t count, DWORD timeout_ms) const
    {
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        while (seen_count_ < count) {
            if (GetTickCount64() >= deadline)
                return false;
            Sleep(10);
        }
        return true;
    }

    // Each process gets up to 5 s to finish ending.
    bool all_ended() const
    {
        for (std::size_t i = 1; i < family_.size(); ++i) {
            if (WaitForSingleObject(family_[i].process.get(), 5000) != WAIT_OBJECT_0)
                return false;
        }
        return true;
    }

private:
    struct member {
        DWORD id;
        unique_handle process;  // none for the test process itself
        std::uint64_t created;
    };

    static std::uint64_t ticks(const FILETIME& time)
    {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    }

    // Creation and exit time; the exit is 0 while the process runs.
    static bool lifetime(HANDLE process, std::uint64_t& created, std::uint64_t& exited)
    {
        FILETIME creation, exit, kernel, user;
        if (!GetProcessTimes(process, &creation, &exit, &kernel, &user))
            return false;
        created = ticks(creation);
        exited = ticks(exit);
        return true;
    }

    // Wine gives a process that has not yet started up a creation time far in
    // the future; such a process is looked at again in the next scan.
    static bool started_up(std::uint64_t created)
    {
        constexpr std::uint64_t second = 10'000'000;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        return created <= ticks(now) + second;
    }

    void watch()
    {
        std::uint64_t created = 0;
        std::uint64_t exited = 0;
        lifetime(GetCurrentProcess(), created, exited);
        family_.push_back({GetCurrentProcessId(), unique_handle(), created});
        while (!stopping_) {
            scan();
            Sleep(10);
        }
    }

    bool names_member(DWORD id) const
    {
        for (const member& m : family_) {
            if (m.id == id)
                return true;
        }
        return false;
    }

    bool known(DWORD id, std::uint64_t created) const
    {
        for (const member& m : family_) {
            if (m.id == id && m.created == created)
                return true;
        }
        return false;
    }

    // A parent id outlives its process and ids are reused: a process whose
    // parent ended before a member took that id, or the child of a stranger
    // that took a member's id after the member ended, names the member too.
    // Only a process created while the member ran is its child.
    bool created_by_member(DWORD parent_id, std::uint64_t created) const
    {
        for (const member& m : family_) {
            if (m.id != parent_id || created < m.created)
                continue;
            std::uint64_t member_created = 0;
            std::uint64_t member_exited = 0;
            if (!m.process ||
                (lifetime(m.process.get(), member_created, member_exited) &&
                 (member_exited == 0 || created <= member_exited)))
                return true;
        }
        return false;
    }

    void scan()
    {
        unique_file snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot)
            return;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            if (!names_member(entry.th32ParentProcessID))
                continue;
            unique_handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                              FALSE, entry.th32ProcessID));
            std::uint64_t created = 0;
            std::uint64_t exited = 0;
            if (!process || !lifetime(process.get(), created, exited) || !started_up(created) ||
                known(entry.th32ProcessID, created) ||
                !created_by_member(entry.th32ParentProcessID, created))
                continue;
            family_.push_back({entry.th32ProcessID, std::move(process), created});
            ++seen_count_;
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> seen_count_{0};
    std::vector<member> family_;  // the test process first; written by the thread until stop()
    std::thread thread_;
};
