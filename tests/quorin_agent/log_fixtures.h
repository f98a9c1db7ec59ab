#pragma once
// Fixtures of the log reader tests: a scratch folder of real files, and a
// value buffer stand-in that records what the readers send and can refuse
// persistent values, as a full buffer does.

#include "quorin_agent/logfile.h"
#include "quorin_agent/logrt_platform.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct sent_value {
    std::string value;
    std::uint64_t lastlogsize;
    bool has_mtime;
};

// The values sent through log_sink::store, and how many more are accepted.
class log_sink {
public:
    log_sink() { current() = this; }
    ~log_sink() { current() = nullptr; }

    std::vector<sent_value> values;
    long long accept = -1;  // values still accepted; -1: all
    int refused = 0;
    std::function<void()> on_value;  // run after each value taken

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const sent_value& v : values)
            out.push_back(v.value);
        return out;
    }

    static int store(const char*, unsigned short, const char*, const char*, const char* value,
                     const std::uint64_t* lastlogsize, const int* mtime, unsigned char persistent)
    {
        log_sink* s = current();
        EXPECT_EQ(persistent, 1);
        if (s->accept == 0) {
            s->refused++;
            return FAIL;
        }
        if (s->accept > 0)
            s->accept--;
        s->values.push_back({value, lastlogsize != nullptr ? *lastlogsize : 0, mtime != nullptr});
        if (s->on_value)
            s->on_value();
        return SUCCEED;
    }

private:
    static log_sink*& current()
    {
        static log_sink* sink = nullptr;
        return sink;
    }
};

// A folder of its own for one test, removed afterwards.
class scratch_folder {
public:
    scratch_folder()
    {
        static std::mt19937_64 random{std::random_device{}()};
        path_ = std::filesystem::temp_directory_path() /
                ("qrn_logs_" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    // The folder with its trailing separator, as logrt[] names it.
    std::string dir() const { return path_.string() + LOG_PATH_SEPARATOR; }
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

private:
    std::filesystem::path path_;
};

// A target for a check: everything passes, values go to the sink.
inline log_check_target sink_target(const global_regexps& regexps, const char* pattern = "",
                                    const char* encoding = "", const char* output = "")
{
    log_check_target t;
    t.encoding = encoding;
    t.regexps = &regexps;
    t.pattern = pattern;
    t.output_template = output;
    t.store_log = &log_sink::store;
    t.server = "127.0.0.1";
    t.port = 10051;
    t.hostname = "host";
    t.key = "log[x]";
    return t;
}
