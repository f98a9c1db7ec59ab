#pragma once
// Names for scratch files and folders in the system's temporary folder that
// no other run of the same test can pick: several checkouts and shards run
// the same test programs at once.

#include <filesystem>
#include <random>
#include <string>

inline std::filesystem::path unique_temp_path(const std::string& stem)
{
    static const std::string run = std::to_string(std::random_device{}());
    return std::filesystem::temp_directory_path() / (stem + "_" + run);
}

// The same name as UTF-8 text, for interfaces that take a path as text.
inline std::string unique_temp_name(const std::string& stem)
{
    const auto text = unique_temp_path(stem).u8string();
    return std::string(text.begin(), text.end());
}
