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
