#pragma once
// Web page items: the request text and what they need of the transport.
// http_win.cpp fetches over the agent's TCP transport.

#include <cstddef>
#include <string>

constexpr std::size_t WEB_REQUEST_SIZE = 2048;

// The GET request for path (after a fixed "/") on host, cut to 2047 bytes.
// An IPv6 literal goes into the Host: header in brackets.
std::string build_web_request(const char* host, const char* path);

// What web.page.regexp answers for a page: the output for the first line of
// the response the pattern matches; a line ends at a line feed or the end
// of the response, and a carriage return at its end is cut off. Empty when
// no line matches.
std::string first_matching_line(const std::string& response, const char* pattern,
                                const char* output);

// Connects to host:port, sends the request and reads until the server closes
// (at most 16 MiB). With `response`, keeps at most `limit` bytes of it.
// false on a connect, send or receive error (logged at debug level).
bool fetch_web_page(const char* host, const char* path, unsigned short port, std::string* response,
                    std::size_t limit);
