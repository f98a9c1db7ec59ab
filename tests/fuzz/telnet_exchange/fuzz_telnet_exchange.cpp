// The telnet client's option exchange and prompt wait against a server
// whose bytes come from the input; the byte 0xFE 0xFE stands for a pause
// (nothing within the short wait). Every answer the client sends must be
// an IAC, a reply verb and the option it answers.
#include "qrnsysinfo/common/service_proto.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class fuzz_peer : public telnet_peer {
public:
    fuzz_peer(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    int read_byte(unsigned char& byte) override
    {
        if (at_ >= size_)
            return -1;
        if (at_ + 1 < size_ && data_[at_] == 0xFE && data_[at_ + 1] == 0xFE) {
            at_ += 2;
            return 0;
        }
        byte = data_[at_++];
        return 1;
    }
    void write_byte(unsigned char byte) override { written.push_back(byte); }

    std::vector<unsigned char> written;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_peer peer(data, size);
    auto buffer = std::make_unique<telnet_buffer>();
    bool prompt = telnet_test_login(peer, *buffer, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (buffer->used > size || buffer->used > TELNET_BUFFER_SIZE)
        std::abort();
    if (prompt && last_non_blank_char(buffer->data, buffer->used) != ':')
        std::abort();
    if (peer.written.size() % 3 != 0)
        std::abort();
    for (std::size_t i = 0; i < peer.written.size(); i += 3) {
        unsigned char verb = peer.written[i + 1];
        if (peer.written[i] != TELNET_IAC || verb < TELNET_WILL || verb == TELNET_IAC)
            std::abort();
    }
    return 0;
}
