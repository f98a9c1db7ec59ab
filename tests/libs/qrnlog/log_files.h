/*
 * Gives a log test an empty folder of its own, named after the running test and deleted with the
 * object, and helpers that read and write whole files as raw bytes.
 */
#pragma once
// A private folder per test and small file helpers for log tests.

#include <gtest/gtest.h>

#include "support/temp_path.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class temp_folder {
public:
    temp_folder()
    {
        // This is null outside a running test, so create the object inside one, not as a global.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("qrnlog_") + info->test_suite_name() + "_" + info->name();
        for (char& c : name) {
            // Names of parameterized tests contain slashes, which would act as path separators.
            if (c == '/')
                c = '_';
        }
        path_ = unique_temp_path(name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~temp_folder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    // The file's path as the agent takes it: UTF-8.
    std::string utf8(const std::string& name) const
    {
        const auto text = file(name).u8string();
        return std::string(text.begin(), text.end());
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Lines without their line ends (text-mode files end lines with "\r\n" on Windows).
inline std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    std::string line;
    // A final line end adds no empty line: "a\r\nb\n" gives a and b.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
