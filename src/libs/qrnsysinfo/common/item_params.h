#pragma once
// Parameter checks shared by the common item handlers.

#include <chrono>
#include <cstdint>

inline bool is_empty_param(const char* text)
{
    return text == nullptr || *text == '\0';
}

// An unsigned decimal parameter: digits only, at most 21 of them, within
// [minimum, maximum]. false when it is not one.
bool parse_number_param(const char* text, std::uint64_t minimum, std::uint64_t maximum,
                        std::uint64_t& value);

// A port parameter: a number from 0 to 65535.
bool parse_port_param(const char* text, unsigned short& port);

// The time an item has been running, measured from its construction.
class item_stopwatch {
public:
    item_stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    // More than `limit` seconds have passed.
    bool exceeded(int limit) const { return seconds() > limit; }

private:
    std::chrono::steady_clock::time_point start_;
};
