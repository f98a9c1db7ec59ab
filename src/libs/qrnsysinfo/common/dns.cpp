// net.dns, net.dns.record and their older names.

#include "qrnsysinfo/common/dns.h"

#include "qrncommon/str.h"
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/item_params.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t ZONE_MAX = 2047;
// Resolves on every host without leaving it.
constexpr const char* DEFAULT_ZONE = "localhost";

struct dns_type_row {
    const char* name;
    int type;
};

const dns_type_row query_types[] = {
    {"ANY", 255},   {"A", 1},       {"NS", 2},     {"MD", 3},    {"MF", 4},     {"CNAME", 5},
    {"SOA", 6},     {"MB", 7},      {"MG", 8},     {"MR", 9},    {"NULL", 10},  {"PTR", 12},
    {"HINFO", 13},  {"MINFO", 14},  {"MX", 15},    {"TXT", 16},  {"SRV", 33},
};

// The optional number parameters are checked though the resolver has no use
// for them.
bool valid_optional_number(const char* text)
{
    // The parsed value is dropped; an absent or empty parameter passes, and anything else must be
    // a number from 1 to 2147483647.
    std::uint64_t value = 0;
    return is_empty_param(text) || parse_number_param(text, 1, 2147483647, value);
}

// Both DNS items share these parameters: 1 is the zone, 2 the record type, 3 and 4 are numbers;
// parameter 0 is not read. A return of 1 means no value was set.
int resolve_dns_item(const item_request& request, item_result& result, bool short_answer)
{
    if (request.param_count() > 5)
        return 1;
    const char* zone_param = request_param(request, 1);
    std::string zone = is_empty_param(zone_param) ? DEFAULT_ZONE : std::string(zone_param).substr(0, ZONE_MAX);

    const char* type_name = request_param(request, 2);
    int type = DNS_TYPE_SOA;
    // The assignment happens only for a given type, so an empty one keeps SOA. An unknown name
    // yields -1 and ends the item.
    if (!is_empty_param(type_name) && (type = dns_type_by_name(type_name)) < 0)
        return 1;
    if (!valid_optional_number(request_param(request, 3)) ||
        !valid_optional_number(request_param(request, 4)))
        return 1;

    if (short_answer) {
        // A failed query is a valid answer here, the value 0, whereas the text form below returns
        // 1 for it.
        set_result_uint64(result, dns_query_succeeds(zone.c_str(), type) ? 1 : 0);
        return 0;
    }
    std::string text;
    if (!dns_query_answer(zone.c_str(), type, text))
        return 1;
    set_result_text(result, std::move(text));
    return 0;
}

}  // namespace

int dns_type_by_name(const char* name)
{
    for (const dns_type_row& row : query_types) {
        // Lengths are compared first, so that "MXA" does not pass as "MX" on its first two
        // letters.
        if (std::strlen(row.name) == std::strlen(name) &&
            case_compare_n(row.name, name, std::strlen(row.name)) == 0)
            return row.type;
    }
    return -1;
}

const char* dns_type_name(int type)
{
    // Known for printing only: the query table has no such row, so dns_type_by_name turns "WKS"
    // down.
    if (type == 11)
        return "WKS";
    // ANY is a name for queries, so 255 skips the table and prints as "T_255".
    if (type != 255) {
        for (const dns_type_row& row : query_types) {
            if (row.type == type)
                return row.name;
        }
    }
    // The next unnamed type on the same thread overwrites this text, so a caller must use it
    // before calling again. The longest int needs 14 bytes with its prefix and closing zero.
    thread_local char text[16];
    std::snprintf(text, sizeof text, "T_%d", type);
    return text;
}

int net_dns_item(const item_request& request, item_result& result)
{
    return resolve_dns_item(request, result, true);
}

int net_dns_record_item(const item_request& request, item_result& result)
{
    return resolve_dns_item(request, result, false);
}
