#pragma once
// Watches, from a thread of its own, every process descended from the test
// process, keeping a handle to each so that its end can be checked later
// even after its id has been reused.

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class process_watch {
public:
    process_watch() : thread_([this] { watch(); }) {}
    ~process_watch()
    {
        stop();
        for (HANDLE handle : handles_)
            CloseHandle(handle);
    }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    std::size_t seen() const { return handles_.size(); }

    // Each process gets up to 5 s to finish ending.
    bool all_ended() const
    {
        for (HANDLE handle : handles_) {
            if (WaitForSingleObject(handle, 5000) != WAIT_OBJECT_0)
                return false;
        }
        return true;
    }

private:
    void watch()
    {
        std::set<DWORD> family{GetCurrentProcessId()};
        while (!stopping_) {
            scan(family);
            Sleep(10);
        }
    }

    void scan(std::set<DWORD>& family)
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (family.count(entry.th32ParentProcessID) == 0 ||
                family.count(entry.th32ProcessID) != 0)
                continue;
            HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
            if (process == nullptr)
                continue;
            family.insert(entry.th32ProcessID);
            handles_.push_back(process);
        }
        CloseHandle(snapshot);
    }

    std::atomic<bool> stopping_{false};
    std::vector<HANDLE> handles_;  // written by the thread until stop()
    std::thread thread_;
};
