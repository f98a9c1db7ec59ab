#pragma once
// A memory limit for the GNU regex engine on the calling thread while the
// object lives: an allocation that would take the engine past it fails, and
// so does any allocation past a fixed count, which bounds the work too.

#include <cstddef>
#include <unordered_set>

class regex_memory_limit {
public:
    explicit regex_memory_limit(std::size_t bytes);
    ~regex_memory_limit();
    regex_memory_limit(const regex_memory_limit&) = delete;
    regex_memory_limit& operator=(const regex_memory_limit&) = delete;

    // Whether an allocation was refused for the limit.
    bool passed() const;
    // Frees what the engine still holds from allocations made under the
    // limit: after a failed compilation, that is only what it leaked.
    void free_leftovers();

private:
    long long saved_held_;
    long long saved_limit_;
    bool saved_passed_;
    long long saved_allocations_;
    std::unordered_set<void*>* saved_tracked_;
    std::unordered_set<void*> blocks_;
};
