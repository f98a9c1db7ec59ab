// Host/port, number and UTF-8 parsers read configuration values and log file
// data; every one of them gets the same input text.
#include "qrncommon/common.h"
#include "qrncommon/hostaddr.h"
#include "qrncommon/memory.h"
#include "qrncommon/numbers.h"
#include "qrncommon/str.h"
#include "qrncommon/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();

    char* host = nullptr;
    unsigned short port = 0;
    if (parse_host_port(c, &host, &port, 10051) == SUCCEED) {
        if (std::strlen(host) > text.size())
            std::abort();
        qrn_free(host);
    }
    std::uint64_t value = 0;
    parse_uint64_suffixed(c, "KMGT", &value);
    parse_uint_range(c, size, &value, sizeof(value), 0, UINT64_MAX);
    is_double_text(c);
    is_ip(c);
    check_hostname(c);

    std::size_t prefix = utf8_prefix_bytes(c, size);
    if (prefix > std::strlen(c))
        std::abort();
    if (is_valid_utf8(c) == SUCCEED && utf8_prefix_bytes(c, utf8_char_count(c)) != std::strlen(c))
        std::abort();  // valid text must be taken whole

    std::string list = text;
    trim_list_spaces(list, ',');
    value_in_list(list, "a", ',');
    char* copy = qrn_strdup(nullptr, c);
    remove_trailing_zeros(copy);
    trim_right(copy, " \t");
    trim_left(copy, " \t");
    qrn_free(copy);
    return 0;
}
