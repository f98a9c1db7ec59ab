#pragma once
// Fixtures of the log reader tests: a value buffer stand-in that records
// what the readers send and can refuse persistent values, as a full buffer
// does. Their folder of real files is support/scratch_folder.h.

#include "quorin_agent/logfile.h"
#include "quorin_agent/logrt_platform.h"

#include "qrncommon/common.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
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

// Lines "line 0000001" ... numbered from..to, one a line: every line of a
// scenario is told apart, so a lost or repeated one shows by its number.
inline std::string numbered(int from, int to)
{
    std::string out;
    char line[32];
    for (int i = from; i <= to; i++) {
        std::snprintf(line, sizeof line, "line %07d\n", i);
        out += line;
    }
    return out;
}
