#pragma once
// Sends the agent's log to a scratch file of its own for the lifetime of the
// object, at the chosen level, so that a test can read what was logged.

#include "qrnlog/log.h"
#include "support/temp_path.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

class log_capture {
public:
    explicit log_capture(const char* name, int level = LVL_DEBUG)
        : path_(unique_temp_path(std::string(name) + ".log").string())
    {
        std::remove(path_.c_str());
        open_log(LOG_TYPE_FILE, level, path_.c_str());
    }
    ~log_capture()
    {
        close_log();
        std::remove(path_.c_str());
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool contains(const std::string& fragment) const
    {
        return text().find(fragment) != std::string::npos;
    }
    std::size_t count(const std::string& fragment) const
    {
        const std::string all = text();
        std::size_t n = 0;
        for (std::size_t at = all.find(fragment); at != std::string::npos;
             at = all.find(fragment, at + fragment.size()))
            ++n;
        return n;
    }

private:
    std::string path_;
};
