#pragma once
// Fixtures of the active-check tests: a scripted server on loopback, the log
// captured in a file, and the configuration values these modules read.

#include "qrncommon/common.h"
#include "qrncommon/settings.h"
#include "qrncomms/socket_win.h"
#include "qrnlog/log.h"
#include "support/api_override.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Serves a fixed number of connections on 127.0.0.1, one per scripted
// action, in its own thread, and records each framed request it received.
class scripted_server {
public:
    enum class kind { reply, reply_and_wait, close, stall };
    struct action {
        kind what;
        std::string text;  // the framed reply
    };

    explicit scripted_server(std::vector<action> script) : script_(std::move(script))
    {
        EXPECT_EQ(ensure_winsock(), SUCCEED);
        listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int length = sizeof a;
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        EXPECT_EQ(listen(listener_.get(), 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_server() { join(); }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    unsigned short port = 0;
    std::vector<std::string> requests;  // valid after join()

private:
    static bool readable(SOCKET s, int seconds)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval limit{seconds, 0};
        return select(0, &set, nullptr, nullptr, &limit) == 1;
    }

    static bool recv_exact(SOCKET s, char* buf, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            if (!readable(s, 10))
                return false;
            const int n = recv(s, buf + done, static_cast<int>(size - done), 0);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    static std::string read_framed(SOCKET s)
    {
        char header[13];
        if (!recv_exact(s, header, sizeof header) || std::memcmp(header, "QRND\x01", 5) != 0)
            return "<no frame>";
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(header[5 + i]);
        std::string data(length, '\0');
        if (!recv_exact(s, data.data(), data.size()))
            return "<short>";
        return data;
    }

    static void send_framed(SOCKET s, const std::string& text)
    {
        std::string frame = "QRND\x01";
        for (int i = 0; i < 8; ++i)
            frame += static_cast<char>((static_cast<std::uint64_t>(text.size()) >> (8 * i)) & 0xff);
        frame += text;
        send(s, frame.data(), static_cast<int>(frame.size()), 0);
    }

    void serve()
    {
        for (const action& a : script_) {
            if (!readable(listener_.get(), 10)) {
                requests.push_back("<no connection>");
                continue;
            }
            unique_socket conn(accept(listener_.get(), nullptr, nullptr));
            requests.push_back(read_framed(conn.get()));
            switch (a.what) {
            case kind::reply:
                send_framed(conn.get(), a.text);
                break;
            case kind::reply_and_wait:
                // Answers without closing until the peer does.
                send_framed(conn.get(), a.text);
                readable(conn.get(), 10);
                break;
            case kind::close:
                break;
            case kind::stall:
                // Says nothing until the peer gives up and closes.
                readable(conn.get(), 10);
                break;
            }
        }
    }

    std::vector<action> script_;
    unique_socket listener_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: connections are refused.
inline unsigned short refusing_port()
{
    EXPECT_EQ(ensure_winsock(), SUCCEED);
    unique_socket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    int length = sizeof a;
    getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// Sends the log to a file of its own for the lifetime of the object.
class log_capture {
public:
    explicit log_capture(const char* name) : path_(std::string(name) + ".log")
    {
        std::remove(path_.c_str());
        open_log(LOG_TYPE_FILE, LVL_DEBUG, path_.c_str());
    }
    ~log_capture()
    {
        close_log();
        std::remove(path_.c_str());
    }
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

// The configuration values of the active checks, back to their defaults
// around every test.
class active_config_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent_config = agent_settings{};
        agent_config.hostname = "unit";
        agent_config.log_file_size = 0;
    }
    void TearDown() override {}

private:
    scoped_override<agent_settings> saved_{agent_config};
};
