/*
 * Tests the protocol code behind the service checks without a network: finding the SSH
 * identification line, packing and reading NTP packets, and the telnet login dialogue. SSH and NTP
 * functions get fixed bytes. For telnet, a scripted peer plays the server: telnet_test_login reads
 * bytes from it, answers option requests through write_byte and gathers the remaining text in a
 * telnet_buffer until a prompt, a close or the deadline ends the dialogue.
 */
#include "qrnsysinfo/common/service_proto.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

TEST(SshIdentification, FirstLineWithBothVersionNumbers)
{
    // A line counts only if it starts with "SSH-", has both numbers and ends in a line feed. Lines
    // before it are skipped, and bytes after it do no harm. One literal is split before "binary"
    // because the "b" would otherwise be read as part of the hex escape.
    struct {
        const char* reply;
        bool found;
        int major;
        int minor;
    } cases[] = {
        {"SSH-2.0-OpenSSH_9.2\r\n", true, 2, 0},
        {"SSH-1.99-old\n", true, 1, 99},
        {"banner\r\nSSH-2.0-x\r\n", true, 2, 0},
        {"SSH-2.0-no line feed", false, 0, 0},
        {"SSH-2.0-x\r\n\x01\xfc" "binary", true, 2, 0},
        {"ssh-2.0-lower\n", false, 0, 0},
        {"SSH-2-x\n", false, 0, 0},
        {"", false, 0, 0},
        {"\n\n\n", false, 0, 0},
        {"x SSH-2.0-late\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        int major = 0;
        int minor = 0;
        EXPECT_EQ(find_ssh_identification(c.reply, major, minor), c.found) << c.reply;
        // The numbers are compared only after a match; for a failed search nothing is required of
        // them.
        if (c.found) {
            EXPECT_EQ(major, c.major) << c.reply;
            EXPECT_EQ(minor, c.minor) << c.reply;
        }
    }
}

TEST(Ntp, RequestPacket)
{
    unsigned char packet[NTP_PACKET_SIZE];
    build_ntp_request(3913056000.5, packet);
    EXPECT_EQ(packet[0], 0x19);
    EXPECT_EQ(packet[1], 15);
    EXPECT_EQ(packet[2], 8);
    // Everything between the header bytes and the transmit time at offset 40 has to be zero.
    for (int i = 3; i < 40; ++i)
        EXPECT_EQ(packet[i], 0) << i;
    // 3913056000 = 0xE93C_7F00; one half = 0x8000_0000.
    const unsigned char transmit[8] = {0xE9, 0x3C, 0x7F, 0x00, 0x80, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(packet + 40, packet + 48), std::vector<unsigned char>(transmit, transmit + 8));
}

TEST(Ntp, TimestampsRoundTrip)
{
    // The time stamp has 32 bits of seconds and 32 of fraction. Near 4294967295 a double moves in
    // steps of about 0.0000005, so a tolerance of 1e-6 leaves room for about two of them.
    for (double t : {0.0, 1.0, 2208988800.25, 4294967295.75, 3913056000.123456}) {
        unsigned char bytes[8];
        encode_ntp_timestamp(t, bytes);
        EXPECT_NEAR(decode_ntp_timestamp(bytes), t, 1e-6) << t;
    }
}

TEST(Ntp, ReplyTime)
{
    unsigned char reply[NTP_PACKET_SIZE] = {0x1c, 2};
    // The receive time stamp starts at byte 32 and counts from 1900, so the offset is added to the
    // Unix time. The fraction .9 is cut off and not rounded up.
    encode_ntp_timestamp(1700000123.9 + NTP_EPOCH_OFFSET, reply + 32);
    EXPECT_EQ(ntp_reply_time(reply, sizeof reply), 1700000123u);
    // A first zero byte counts as an empty reply.
    reply[0] = 0;
    EXPECT_EQ(ntp_reply_time(reply, sizeof reply), 0u);
    reply[0] = 0x1c;
    // A reply cut before its receive time stamp has none.
    EXPECT_EQ(ntp_reply_time(reply, 32), 0u);
    // A receive time before 1970 gives 0 rather than a wrapped number.
    encode_ntp_timestamp(5.0, reply + 32);
    EXPECT_EQ(ntp_reply_time(reply, sizeof reply), 0u);
}

// A telnet server from a script: each element is a byte, or a pause
// (-1: nothing within the short wait); after the script, -2 means the
// server closes, -3 that it stays silent for ever.
class scripted_telnet : public telnet_peer {
public:
    // `after` matters only once the script has run out: -2 reports a close, other values silence.
    scripted_telnet(std::vector<int> script, int after) : script_(script.begin(), script.end()), after_(after) {}

    // Returns 1 with a byte, 0 for a pause and -1 for a close. It never really waits, so pauses
    // cost no time and the tests stay fast.
    int read_byte(unsigned char& byte) override
    {
        ++reads;
        if (script_.empty())
            return after_ == -2 ? -1 : 0;
        int next = script_.front();
        script_.pop_front();
        // Every negative element is a pause, so data bytes have to be given as 0 to 255.
        if (next < 0)
            return 0;
        byte = static_cast<unsigned char>(next);
        return 1;
    }
    void write_byte(unsigned char byte) override { written.push_back(byte); }

    std::vector<unsigned char> written;
    long reads = 0;

private:
    std::deque<int> script_;
    int after_;
};

std::vector<int> text(const std::string& s)
{
    // For ASCII text only: where char is signed, a byte above 127 would turn negative and be
    // played as a pause.
    return std::vector<int>(s.begin(), s.end());
}

// Far enough away that the script, not the clock, ends the dialogue.
steady::time_point far_deadline()
{
    return steady::now() + std::chrono::hours(1);
}

TEST(TelnetReply, VerbsRefuseAllButSuppressGoAhead)
{
    // DO is answered with WILL or WONT, and WILL with DO or DONT; only option 3 is accepted. WONT
    // and DONT are always confirmed in the negative, even for option 3.
    EXPECT_EQ(telnet_reply_verb(TELNET_DO, 1), TELNET_WONT);
    EXPECT_EQ(telnet_reply_verb(TELNET_WILL, 1), TELNET_DONT);
    EXPECT_EQ(telnet_reply_verb(TELNET_WILL, 3), TELNET_DO);
    EXPECT_EQ(telnet_reply_verb(TELNET_DO, 3), TELNET_WILL);
    EXPECT_EQ(telnet_reply_verb(TELNET_WONT, 3), TELNET_DONT);
    EXPECT_EQ(telnet_reply_verb(TELNET_DONT, 3), TELNET_WONT);
    EXPECT_EQ(telnet_reply_verb(TELNET_WONT, 24), TELNET_DONT);
    EXPECT_EQ(telnet_reply_verb(TELNET_DONT, 24), TELNET_WONT);
}

TEST(TelnetLogin, NegotiatesAndFindsThePrompt)
{
    // Three commands come before the text: DO 1 is refused with 255 252 1, WILL 3 is accepted with
    // 255 253 3, and the two-byte command 255 241 is swallowed without a reply. None of their
    // bytes may reach the buffer.
    std::vector<int> script = {255, 253, 1, 255, 251, 3, 255, 241};
    auto more = text("Welcome\r\nlogin:  ");
    script.insert(script.end(), more.begin(), more.end());
    scripted_telnet peer(script, -3);
    auto buffer = std::make_unique<telnet_buffer>();
    EXPECT_TRUE(telnet_test_login(peer, *buffer, far_deadline()));
    EXPECT_EQ(std::string(buffer->data, buffer->used), "Welcome\r\nlogin:  ");
    EXPECT_EQ(peer.written, (std::vector<unsigned char>{255, 252, 1, 255, 253, 3}));
}

TEST(TelnetLogin, PromptIsLookedForOnlyWhenTheServerPauses)
{
    // "a:" then a pause then more: the pause after "a:" already counts.
    scripted_telnet peer({'a', ':', -1, 'b'}, -3);
    auto buffer = std::make_unique<telnet_buffer>();
    EXPECT_TRUE(telnet_test_login(peer, *buffer, far_deadline()));
    // The "b" is missing because the login test ended at the pause, before reading it.
    EXPECT_EQ(std::string(buffer->data, buffer->used), "a:");
}

TEST(TelnetLogin, EscapedIacIsData)
{
    // A doubled 255 stands for one data byte of that value, so nothing is written back and the
    // buffer keeps a single 0xFF.
    scripted_telnet peer({255, 255, ':', -1}, -2);
    auto buffer = std::make_unique<telnet_buffer>();
    EXPECT_TRUE(telnet_test_login(peer, *buffer, far_deadline()));
    EXPECT_EQ(std::string(buffer->data, buffer->used), "\xff:");
}

TEST(TelnetLogin, OptionBytesAfterPausesStillPair)
{
    // The pauses fall inside the command 255 253 24. Its state has to survive them, or 253 and 24
    // would be taken for text and the refusal would not be sent.
    scripted_telnet peer({255, -1, -1, 253, -1, 24, 'x', ':'}, -3);
    auto buffer = std::make_unique<telnet_buffer>();
    EXPECT_TRUE(telnet_test_login(peer, *buffer, far_deadline()));
    EXPECT_EQ(peer.written, (std::vector<unsigned char>{255, 252, 24}));
}

TEST(TelnetLogin, OutputEndingInALineFeedIsNoPrompt)
{
    // Only spaces are skipped when looking for the last character, so the line feed hides the
    // colon before it.
    scripted_telnet peer(text("Password:\r\n"), -2);
    auto buffer = std::make_unique<telnet_buffer>();
    EXPECT_FALSE(telnet_test_login(peer, *buffer, far_deadline()));
}

TEST(TelnetLogin, ASilentOrEndlessServerEndsAtTheDeadline)
{
    scripted_telnet silent({}, -3);
    auto started = steady::now();
    auto first = std::make_unique<telnet_buffer>();
    EXPECT_FALSE(telnet_test_login(silent, *first, started + std::chrono::milliseconds(50)));
    // The deadline is 50 ms; the generous 5 s keeps a slow machine from failing the test.
    EXPECT_LT(steady::now() - started, std::chrono::seconds(5));
    // Half an option, then silence: the wait for the option byte ends too.
    scripted_telnet half({255, 253}, -3);
    auto buffer = std::make_unique<telnet_buffer>();
    EXPECT_FALSE(telnet_test_login(half, *buffer, steady::now() + std::chrono::milliseconds(50)));
}

TEST(TelnetLogin, BytesBeyondTheBufferAreDropped)
{
    // All "x", so the last character that fits is no prompt. Reading goes on past the full buffer
    // until the server closes.
    std::vector<int> script(TELNET_BUFFER_SIZE + 100, 'x');
    script.push_back(':');  // dropped with the rest: no prompt seen
    scripted_telnet peer(script, -2);
    auto buffer = std::make_unique<telnet_buffer>();
    EXPECT_FALSE(telnet_test_login(peer, *buffer, far_deadline()));
    EXPECT_EQ(buffer->used, TELNET_BUFFER_SIZE);
}

TEST(TelnetText, LastNonBlankChar)
{
    // Only the space counts as blank; a tab is returned as it is. The result is 0 when nothing
    // else is there.
    EXPECT_EQ(last_non_blank_char("login:   ", 9), ':');
    EXPECT_EQ(last_non_blank_char("a\t", 2), '\t');
    EXPECT_EQ(last_non_blank_char("   ", 3), 0);
    EXPECT_EQ(last_non_blank_char("", 0), 0);
}

TEST(TelnetText, NormalizeLineEnds)
{
    // Pairs are taken from left to right and either order gives one LF, so "\n\r\n" is LF CR and
    // then a single LF. A lone CR becomes LF, but CR with a zero byte disappears altogether.
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\r\nb", "a\nb"},
        {std::string("a\r\0b", 4), "ab"},
        {"a\n\rb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\r", "a\n"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r\n", "\n\n"},
        {"plain", "plain"},
    };
    for (auto& c : cases) {
        std::string s = c.in;
        // The text is changed in place and can only shrink; the returned length says how much of
        // it is still valid.
        s.resize(telnet_normalize_line_ends(s.data(), s.size()));
        EXPECT_EQ(s, c.out) << c.in;
    }
}

}  // namespace
