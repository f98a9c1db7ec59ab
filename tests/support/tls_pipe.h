#pragma once
// An in-memory connection for TLS sessions in tests: two pipe ends, and a
// transport over them that counts its calls.

#include "qrncomms/tls_session.h"

#include <mbedtls/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

// One direction of the connection. A read waits for bytes or the writer's
// close; once `blocking` is cleared, an empty pipe reads as a receive that
// timed out instead.
class pipe_end {
public:
    void write(const unsigned char* bytes, std::size_t size)
    {
        std::lock_guard<std::mutex> lock(m_);
        data_.insert(data_.end(), bytes, bytes + size);
        ready_.notify_all();
    }
    int read(unsigned char* bytes, std::size_t size)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (blocking)
            ready_.wait(lock, [this] { return !data_.empty() || closed_; });
        else if (data_.empty())
            return MBEDTLS_ERR_SSL_TIMEOUT;
        std::size_t n = std::min(size, data_.size());
        std::copy(data_.begin(), data_.begin() + static_cast<long>(n), bytes);
        data_.erase(data_.begin(), data_.begin() + static_cast<long>(n));
        return static_cast<int>(n);
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        ready_.notify_all();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_);
        data_.clear();
    }
    // The bytes written and not read yet.
    std::string pending()
    {
        std::lock_guard<std::mutex> lock(m_);
        return std::string(data_.begin(), data_.end());
    }
    bool blocking = true;

private:
    std::mutex m_;
    std::condition_variable ready_;
    std::deque<unsigned char> data_;
    bool closed_ = false;
};

// Calls one side made on its transport.
struct call_count {
    std::atomic<int> sends{0}, recvs{0};
};

// Reads from `in`, writes to `out`, and closes `out` when the session ends.
class pipe_transport : public tls_transport {
public:
    pipe_transport(pipe_end& in, pipe_end& out, call_count* calls = nullptr)
        : in_(in), out_(out), calls_(calls)
    {
    }
    ~pipe_transport() override { out_.close(); }
    int send(const unsigned char* bytes, std::size_t size) override
    {
        if (calls_ != nullptr)
            ++calls_->sends;
        out_.write(bytes, size);
        return static_cast<int>(size);
    }
    int recv(unsigned char* bytes, std::size_t size) override
    {
        if (calls_ != nullptr)
            ++calls_->recvs;
        return in_.read(bytes, size);
    }
    void set_deadline(int) override {}
    std::string error_text() override { return "pipe"; }

private:
    pipe_end& in_;
    pipe_end& out_;
    call_count* calls_;
};
