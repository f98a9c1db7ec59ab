#pragma once
// The check of a counter path: an object or counter named by its number
// becomes the name of that index. Splitting a path, building one and the
// names of the indices are the system's (PDH, in pdh_ops_win.cpp); the rules
// around them are here, portable, so that they are fuzzed natively.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Bytes of every counter path buffer, its terminator included.
constexpr int COUNTER_PATH_SIZE = 2048;

// The elements of a counter path, UTF-8; an element the path lacks is none.
struct counter_path_elements {
    std::optional<std::string> machine;
    std::optional<std::string> object;
    std::optional<std::string> instance;
    std::optional<std::string> parent;
    std::uint32_t instance_index = 0;
    std::optional<std::string> counter;
};

// What the check asks of the system. parse and make log their own failures.
struct counter_path_system {
    int (*parse)(const char* path, counter_path_elements& elements);  // SUCCEED or FAIL
    // The localized name of an index; "UnknownPerformanceCounter" when none.
    std::string (*name_of)(std::uint32_t index);
    int (*make)(const counter_path_elements& elements, std::string& path);  // SUCCEED or FAIL
};

// The index an object or counter element names: decimal digits only, at
// least one. A number past 32 bits names the largest index, as the system's
// own reading of it does.
std::optional<std::uint32_t> counter_index(std::string_view element);

// Replaces a numeric object or counter name of the path (a buffer of
// COUNTER_PATH_SIZE bytes) by its name and rebuilds the path; a path of
// names only is left as it is. SUCCEED or FAIL; on FAIL the buffer keeps
// its text, also when the rebuilt path would not fit.
int check_counter_path(char* counterpath, const counter_path_system& system);
