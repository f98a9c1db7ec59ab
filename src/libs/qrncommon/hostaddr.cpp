/*
 * Classifies address and host name texts character by character and splits host[:port] texts. The
 * static checkers do the scanning, and is_ip4 and is_ip6 wrap them with debug log lines.
 * parse_host_port tries its forms in a fixed order, brackets, bare IPv6, then host:port, because a
 * colon means something different in each. The char** overload runs the string one and copies its
 * result.
 */
#include "qrncommon/hostaddr.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrncommon/numbers.h"
#include "qrnlog/log.h"

#include <cstring>

namespace {

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int check_ip4(const char* text)
{
    int dots = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++digits > 3)
                return FAIL;
        } else if (*p == '.') {
            // A dot needs a digit before it, so "1..2" and ".1" fail here, as does a fourth dot.
            if (digits == 0 || ++dots > 3)
                return FAIL;
            digits = 0;
        } else {
            return FAIL;
        }
    }
    // The digits test rejects a trailing dot: "1.2.3." has three dots but an empty last group.
    return dots == 3 && digits > 0 ? SUCCEED : FAIL;
}

int check_ip6(const char* text)
{
    int colons = 0;
    int empty_groups = 0;
    int digits = 0;
    bool any_digit = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (is_hex_digit(*p)) {
            if (++digits > 4)
                return FAIL;
            any_digit = true;
        } else if (*p == ':') {
            // Counts adjacent colon pairs. "1::2" has one; ":::" has two, since its middle colon
            // belongs to both, and fails.
            if (p != text && p[-1] == ':' && ++empty_groups > 1)
                return FAIL;
            ++colons;
            digits = 0;
        } else {
            return FAIL;
        }
    }
    // Requiring two colons keeps a host:port text such as "ab:80" from passing as IPv6, and
    // any_digit rejects a bare "::".
    return any_digit && colons >= 2 && colons <= 7 ? SUCCEED : FAIL;
}

int parse_port(const char* text, unsigned short* port)
{
    return parse_uint_range(text, std::strlen(text), port, sizeof(*port), 0, 65535);
}

}  // namespace

int is_ip4(const char* text)
{
    qrn_log(LVL_DEBUG, "In %s() ip:'%s'", __func__, text);
    int ret = check_ip4(text);
    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(ret));
    return ret;
}

int is_ip6(const char* text)
{
    qrn_log(LVL_DEBUG, "In %s() ip:'%s'", __func__, text);
    int ret = check_ip6(text);
    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(ret));
    return ret;
}

int is_ip(const char* text)
{
    qrn_log(LVL_DEBUG, "In %s() ip:'%s'", __func__, text);
    return is_ip4(text) == SUCCEED ? SUCCEED : is_ip6(text);
}

int is_hostname_char(char character)
{
    return is_ascii_alnum(character) || character == '.' || character == ' ' ||
                   character == '_' || character == '-'
               ? SUCCEED
               : FAIL;
}

int is_key_char(char character)
{
    return is_ascii_alnum(character) || character == '.' || character == '_' || character == '-'
               ? SUCCEED
               : FAIL;
}

int check_hostname(const char* text)
{
    std::size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        // Index 64 is the 65th character, so 64 characters still pass.
        if (length >= 64 || is_hostname_char(text[length]) != SUCCEED)
            return FAIL;
    }
    return length > 0 ? SUCCEED : FAIL;
}

int parse_host_port(const char* text, std::string& host, unsigned short& port,
                    unsigned short default_port)
{
    // Set before any check, so port may have changed even when the result is FAIL; host is
    // assigned only once everything has passed.
    port = default_port;
    if (text[0] == '[') {
        const char* close = std::strchr(text + 1, ']');
        if (close == nullptr)
            return FAIL;
        if (close[1] == ':') {
            if (parse_port(close + 2, &port) != SUCCEED)
                return FAIL;
        } else if (close[1] != '\0') {
            return FAIL;
        }
        std::string inside(text + 1, close);
        if (is_ip6(inside.c_str()) != SUCCEED)
            return FAIL;
        host = std::move(inside);
        return SUCCEED;
    }
    // Must come before the search for a colon: "::1" would otherwise be split at its first colon,
    // into an empty host and the port text ":1".
    if (is_ip6(text) == SUCCEED) {
        host = text;
        return SUCCEED;
    }
    // The text before the colon becomes the host as it stands; check_hostname is not applied here.
    if (const char* colon = std::strchr(text, ':')) {
        if (parse_port(colon + 1, &port) != SUCCEED)
            return FAIL;
        host.assign(text, colon);
        return SUCCEED;
    }
    host = text;
    return SUCCEED;
}

int parse_host_port(const char* text, char** host, unsigned short* port,
                    unsigned short default_port)
{
    std::string parsed;
    // Parsing into a local string means *host is written only on success, so the caller has
    // nothing to free after FAIL.
    if (parse_host_port(text, parsed, *port, default_port) != SUCCEED)
        return FAIL;
    *host = qrn_strdup(nullptr, parsed.c_str());
    return SUCCEED;
}
