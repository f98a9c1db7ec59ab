#pragma once
// Checks of IP address and host name texts, and host[:port] parsing.

#include <string>

// Four dot-separated groups of 1 to 3 decimal digits (values are not checked
// against 255). SUCCEED or FAIL.
int is_ip4(const char* text);
// Hexadecimal digits and colons only, at least one digit, groups of at most 4
// digits, at most one "::", 2 to 7 colons. SUCCEED or FAIL.
int is_ip6(const char* text);
int is_ip(const char* text);
// SUCCEED for an ASCII letter or digit, '.', ' ', '_' or '-'.
int is_hostname_char(char character);
// SUCCEED for an ASCII letter or digit, '.', '_' or '-'.
int is_key_char(char character);
// SUCCEED for 1 to 64 characters, all is_hostname_char.
int check_hostname(const char* text);
// "[ip6]", "[ip6]:port", a bare ip6, "host:port" or "host". The port starts
// as default_port. On SUCCEED *host receives a new owned text (its previous
// value is not read) and *port the port.
int parse_host_port(const char* text, char** host, unsigned short* port,
                    unsigned short default_port);
int parse_host_port(const char* text, std::string& host, unsigned short& port,
                    unsigned short default_port);
