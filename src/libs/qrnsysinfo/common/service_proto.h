#pragma once
// The protocol parts of the TCP service checks that need no socket: the SSH
// identification line, the NTP packet and the telnet client's option
// exchange and login-prompt wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// ---- SSH ----
// Finds the first line-feed-terminated line of the reply that reads as
// "SSH-<major>.<minor>-<software>"; false when there is none.
bool find_ssh_identification(const char* reply, int& major, int& minor);

// ---- NTP ----
constexpr std::size_t NTP_PACKET_SIZE = 48;
constexpr double NTP_EPOCH_OFFSET = 2208988800.0;  // 1900 to 1970, seconds

// The client request with the given transmit time (seconds since 1900).
void build_ntp_request(double transmit_seconds, unsigned char packet[NTP_PACKET_SIZE]);
// 32.32 fixed-point seconds; `bytes` holds at least 8 bytes.
void encode_ntp_timestamp(double seconds, unsigned char* bytes);
double decode_ntp_timestamp(const unsigned char* bytes);
// The server's time in seconds since 1970 from its reply (the receive time
// stamp), or 0 when the reply carries none. Bytes past `size` count as 0.
std::uint64_t ntp_reply_time(const unsigned char* reply, std::size_t size);

// ---- Telnet ----
constexpr std::size_t TELNET_BUFFER_SIZE = 65536;
constexpr unsigned char TELNET_IAC = 255;
constexpr unsigned char TELNET_WILL = 251;
constexpr unsigned char TELNET_WONT = 252;
constexpr unsigned char TELNET_DO = 253;
constexpr unsigned char TELNET_DONT = 254;
constexpr unsigned char TELNET_SUPPRESS_GO_AHEAD = 3;

// One connection as the telnet client sees it.
class telnet_peer {
public:
    virtual ~telnet_peer() = default;
    // 1 with a byte, 0 when nothing arrived within the short wait, -1 on an
    // error or the end of the connection.
    virtual int read_byte(unsigned char& byte) = 0;
    // Sends one byte; the result is not looked at.
    virtual void write_byte(unsigned char byte) = 0;
};

// What the server sent while the client waited for a prompt.
struct telnet_buffer {
    char data[TELNET_BUFFER_SIZE];
    std::size_t used = 0;  // bytes arriving when it is full are dropped
};

// The reply verb to the server's verb for an option: every option is
// refused except suppress-go-ahead, which is accepted.
unsigned char telnet_reply_verb(unsigned char verb, unsigned char option);

// Reads until the server pauses (0) or the connection ends or the deadline
// passes (-1), answering option negotiation and keeping the rest in buffer.
int telnet_read(telnet_peer& peer, telnet_buffer& buffer,
                std::chrono::steady_clock::time_point deadline);

// Waits for a login prompt (output whose last non-blank byte is ':') until
// the deadline; the text received is left in buffer.
bool telnet_test_login(telnet_peer& peer, telnet_buffer& buffer,
                       std::chrono::steady_clock::time_point deadline);

// The last byte that is not a space, or 0.
char last_non_blank_char(const char* data, std::size_t length);

// "\r\n", "\n\r" and a lone "\r" become "\n"; "\r\0" is dropped. In place;
// returns the new length.
std::size_t telnet_normalize_line_ends(char* data, std::size_t length);
