#pragma once
// A folder of real files of its own for one test, in the temporary folder
// under a name no other run picks, removed afterwards.

#include "support/temp_path.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A folder of its own for one test, removed afterwards.
class scratch_folder {
public:
    explicit scratch_folder(const std::string& stem = "qrn_scratch")
    {
        static std::atomic<unsigned> made{0};
        path_ = unique_temp_path(stem + "_" + std::to_string(++made));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    ~scratch_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    // The folder with its trailing separator, as logrt[] names it.
    std::string dir() const
    {
        return path_.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    }
    std::string file(const std::string& name) const { return dir() + name; }

    void write(const std::string& name, const std::string& bytes, bool append = false) const
    {
        std::ofstream out(file(name), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out << bytes;
    }
    void append(const std::string& name, const std::string& bytes) const { write(name, bytes, true); }
    std::string read(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void rename(const std::string& from, const std::string& to) const
    {
        std::filesystem::rename(file(from), file(to));
    }
    void remove(const std::string& name) const { std::filesystem::remove(file(name)); }
    // Sets the modification time, so that tests need not wait for a second
    // to pass between writes.
    void set_mtime(const std::string& name, int seconds_from_now) const
    {
        const auto t = std::filesystem::last_write_time(file(name));
        std::filesystem::last_write_time(file(name), t + std::chrono::seconds(seconds_from_now));
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
