// Feeds the receive state machine with the fuzzer's bytes in place of a
// socket: the input decides the flags, how the bytes are cut into reads,
// where a read fails and whether the peer closes or goes silent at the end.

#include "qrncomms/framing.h"

#include "qrncommon/common.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class fuzzed_peer : public byte_source {
public:
    explicit fuzzed_peer(FuzzedDataProvider& input) : input_(input), closes_(input.ConsumeBool()) {}

    long read(char* buf, std::size_t size) override
    {
        if (size == 0)
            std::abort();  // the receiver never asks for nothing
        if (input_.remaining_bytes() == 0)
            return closes_ ? 0 : -1;
        std::uint16_t plan = input_.ConsumeIntegral<std::uint16_t>();
        if (plan == 0xFFFF)
            return -1;
        std::size_t want = std::min<std::size_t>(size, 1 + plan % 4096);
        std::vector<char> bytes = input_.ConsumeBytes<char>(want);
        if (bytes.empty())
            return closes_ ? 0 : -1;
        std::memcpy(buf, bytes.data(), bytes.size());
        return static_cast<long>(bytes.size());
    }
    std::string error_text() override { return "fuzzed read error"; }
    std::string peer_text() override { return "fuzzer"; }

private:
    FuzzedDataProvider& input_;
    bool closes_;
};

void check_result(const qrn_socket& s, const char* data, int rc, std::size_t keep)
{
    if (rc == FAIL)
        return;
    if (rc < 0 || static_cast<std::uint64_t>(rc) > QRN_MAX_FRAMED_SIZE + 5)
        std::abort();
    // Never more data than the caller keeps (a 2047-byte message moves to
    // the heap even when that is all it keeps).
    if (s.heap_buf.size() > std::max<std::size_t>(keep, QRN_STATIC_BUF_SIZE - 1))
        std::abort();
    if (s.in_heap) {
        std::size_t length = s.heap_buf.size();
        if (data != s.heap_buf.data() || length < QRN_STATIC_BUF_SIZE - 1)
            std::abort();
        if (static_cast<std::size_t>(rc) != length && static_cast<std::size_t>(rc) != length + 5)
            std::abort();
        return;
    }
    if (data != s.static_buf)
        std::abort();
    // The data ends with its terminating zero within static_buf. The return
    // value alone does not say whether the message was framed (5 more), so
    // either reading must hold.
    auto terminated_at = [data](std::size_t length) {
        return length < QRN_STATIC_BUF_SIZE && data[length] == '\0';
    };
    std::size_t length = static_cast<std::size_t>(rc);
    if (!terminated_at(length) && !(length >= 5 && terminated_at(length - 5)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider input(bytes, size);
    int flags = (input.ConsumeBool() ? RECV_UNTIL_CLOSE : 0) |
                (input.ConsumeBool() ? RECV_DROP_SURPLUS : 0);
    const std::size_t keep = input.ConsumeBool() ? QRN_MAX_FRAMED_SIZE
                                                 : input.ConsumeIntegralInRange<std::size_t>(0, 8192);
    const bool through_read_ahead = input.ConsumeBool();
    fuzzed_peer peer(input);
    qrn_socket s;
    read_ahead_source buffered(s, peer);
    byte_source& source = through_read_ahead ? static_cast<byte_source&>(buffered) : peer;
    // Two messages in a row on one object, as a connection to a server sees.
    for (int round = 0; round < 2; ++round) {
        char* data = nullptr;
        int rc = recv_message_from(s, source, &data, flags, keep);
        if (s.read_ahead_start + s.read_ahead_length > sizeof s.read_ahead)
            std::abort();
        check_result(s, data, rc, keep);
    }
    return 0;
}
