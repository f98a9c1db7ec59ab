/*
 * Builds and interprets the bytes exchanged with SSH, NTP and telnet servers. The SSH and NTP
 * functions work on memory the caller has filled or will send, while the telnet functions talk
 * through the caller's telnet_peer. telnet_test_login empties the buffer once and then calls
 * telnet_read repeatedly, each call appending text and answering options, until the text ends like
 * a prompt. One absolute deadline is handed down to every read, so repeated calls do not extend
 * the wait.
 */
#include "qrnsysinfo/common/service_proto.h"

#include <cmath>
#include <cstdio>
#include <cstring>

bool find_ssh_identification(const char* reply, int& major, int& minor)
{
    // The reply must be null-terminated; text after the last line feed is not examined.
    // "SSH-2.0-x\n" gives 2 and 0. A line that matches only in part may already have changed
    // major, so use the numbers only after true.
    for (const char* line = reply; const char* end = std::strchr(line, '\n'); line = end + 1) {
        if (std::sscanf(line, "SSH-%d.%d-%*s", &major, &minor) == 2)
            return true;
    }
    return false;
}

void encode_ntp_timestamp(double seconds, unsigned char* bytes)
{
    // Scaling by 2^-32 turns the 32 integer bits into a fraction, and each multiplication by 256
    // then lifts the next byte, highest first, above the point. 1.5 seconds gives 0 0 0 1 128 0 0
    // 0.
    double value = seconds * std::ldexp(1.0, -32);
    for (int i = 0; i < 8; ++i) {
        value *= 256.0;
        double whole = std::floor(value);
        // Without the clamps an out-of-range value would make the cast undefined. Times of 2^32
        // seconds or more become all 255, negative ones all 0.
        if (whole > 255.0)
            whole = 255.0;
        if (whole < 0.0)
            whole = 0.0;
        bytes[i] = static_cast<unsigned char>(whole);
        value -= whole;
    }
}

double decode_ntp_timestamp(const unsigned char* bytes)
{
    std::uint64_t raw = 0;
    for (int i = 0; i < 8; ++i)
        raw = raw << 8 | bytes[i];
    // A double holds 53 significant bits, so the lowest bits of the fraction may be rounded away.
    return static_cast<double>(raw) * std::ldexp(1.0, -32);
}

void build_ntp_request(double transmit_seconds, unsigned char packet[NTP_PACKET_SIZE])
{
    std::memset(packet, 0, NTP_PACKET_SIZE);
    packet[0] = 0x19;  // leap 0, version 3, mode 1
    packet[1] = 15;    // stratum
    packet[2] = 8;     // poll
    // The transmit time stamp fills the last 8 of the 48 bytes.
    encode_ntp_timestamp(transmit_seconds, packet + 40);
}

std::uint64_t ntp_reply_time(const unsigned char* reply, std::size_t size)
{
    // A short reply must not make us read what it never sent.
    unsigned char packet[NTP_PACKET_SIZE] = {};
    // An empty reply, or one whose first byte is 0, leaves the packet zeroed, so the time decodes
    // to 0 and the result is 0.
    if (size > 0 && reply[0] != 0)
        std::memcpy(packet, reply, size < NTP_PACKET_SIZE ? size : NTP_PACKET_SIZE);
    double received = decode_ntp_timestamp(packet + 32);
    if (received <= 0.0)
        return 0;
    // A received value of 2208988801.5 gives 1; times before 1970 give 0 instead of a negative
    // number cast to unsigned.
    double since_1970 = received - NTP_EPOCH_OFFSET;
    return since_1970 > 0.0 ? static_cast<std::uint64_t>(since_1970) : 0;
}

unsigned char telnet_reply_verb(unsigned char verb, unsigned char option)
{
    switch (verb) {
    case TELNET_WONT:
        return TELNET_DONT;
    case TELNET_DONT:
        return TELNET_WONT;
    case TELNET_WILL:
        return option == TELNET_SUPPRESS_GO_AHEAD ? TELNET_DO : TELNET_DONT;
    default:  // DO
        return option == TELNET_SUPPRESS_GO_AHEAD ? TELNET_WILL : TELNET_WONT;
    }
}

namespace {

using steady = std::chrono::steady_clock;

// A read that ends once the deadline passes, so that no server, silent or
// chattering, holds the check beyond it.
int bounded_read(telnet_peer& peer, unsigned char& byte, steady::time_point deadline)
{
    // Tested before the read, so a read begun just in time may still end after the deadline by its
    // own short wait.
    if (steady::now() > deadline)
        return -1;
    return peer.read_byte(byte);
}

// The byte after an IAC or a verb: waits through pauses.
int read_next(telnet_peer& peer, unsigned char& byte, steady::time_point deadline)
{
    int rc;
    // There is no sleep here; the pacing comes from the wait inside read_byte.
    while ((rc = bounded_read(peer, byte, deadline)) == 0) {
    }
    return rc;
}

void keep(telnet_buffer& buffer, unsigned char byte)
{
    if (buffer.used < sizeof buffer.data)
        buffer.data[buffer.used++] = static_cast<char>(byte);
}

}  // namespace

int telnet_read(telnet_peer& peer, telnet_buffer& buffer, steady::time_point deadline)
{
    unsigned char c1 = 0;
    int rc;
    while ((rc = bounded_read(peer, c1, deadline)) > 0) {
        if (c1 != TELNET_IAC) {
            keep(buffer, c1);
            continue;
        }
        unsigned char c2 = 0;
        // A pause inside a command must not end the call: no state is kept between calls, so the
        // next one would take the verb for text.
        if (read_next(peer, c2, deadline) < 0)
            return -1;
        // A doubled IAC stands for one data byte of 255.
        if (c2 == TELNET_IAC) {
            keep(buffer, TELNET_IAC);
        } else if (c2 >= TELNET_WILL) {
            unsigned char c3 = 0;
            if (read_next(peer, c3, deadline) < 0)
                return -1;
            // The answer repeats the option byte: 255 251 1 (WILL 1) is answered with 255 254 1
            // (DONT 1).
            peer.write_byte(TELNET_IAC);
            peer.write_byte(telnet_reply_verb(c2, c3));
            peer.write_byte(c3);
        }
        // Other commands are dropped with their IAC.
    }
    return rc;
}

char last_non_blank_char(const char* data, std::size_t length)
{
    while (length > 0) {
        // Only spaces are skipped, so "login: " yields ':' but "login:\r\n" yields the line feed
        // and is not taken for a prompt.
        if (data[--length] != ' ')
            return data[length];
    }
    return 0;
}

bool telnet_test_login(telnet_peer& peer, telnet_buffer& buffer, steady::time_point deadline)
{
    buffer.used = 0;
    while (telnet_read(peer, buffer, deadline) != -1) {
        // Tested only once the server pauses, so a colon in the middle of a longer burst does not
        // count as a prompt.
        if (last_non_blank_char(buffer.data, buffer.used) == ':')
            return true;
    }
    return false;
}

std::size_t telnet_normalize_line_ends(char* data, std::size_t length)
{
    // Writing in place works because out never passes i. The 7 bytes "a\r\nb\r\0c" become the 4
    // bytes "a\nbc".
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char c = data[i];
        char next = i + 1 < length ? data[i + 1] : 'x';
        if (c == '\r') {
            if (i + 1 < length && next == '\0') {
                ++i;
                continue;
            }
            if (i + 1 < length && next == '\n')
                ++i;
            data[out++] = '\n';
        } else if (c == '\n') {
            if (i + 1 < length && next == '\r')
                ++i;
            data[out++] = '\n';
        } else {
            data[out++] = c;
        }
    }
    return out;
}
