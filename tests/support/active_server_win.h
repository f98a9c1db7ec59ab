#pragma once
// A scripted server on loopback in the part of an active-check server: it
// takes one connection per scripted action, records the framed request and
// answers as the action says (replies, closes or stalls).

#include "support/frames.h"
#include "support/loopback_win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
        listener_ = loopback_socket(port, 8);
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
        const std::string frame = framed(text);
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
