/*
 * Answers the network items from the IPv4 tables of IP Helper: interface counters, discovery, a
 * readable list, and whether a TCP port is listening. Tables are fetched into byte buffers by
 * fetch_table; the interface items take just the index from a table row and read the current entry
 * with refresh_row, leaving out interfaces that have gone. Library calls go through the shared
 * iphlp_api table, so iphlp_api_missing must have returned null before a member is called. A
 * handler returns 0 with the result set, or 1 without setting it.
 */
#include "qrnsysinfo/win32/net.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrncommon/wide.h"
#include "qrncommon/numbers.h"
#include "qrncommon/str.h"
#include "qrnjson/json.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/win32/system.h"
#include "qrnsysinfo/win32/win32_items.h"
#include "threads/symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

iphlp_api_table iphlp_api;

namespace {
// Ties each member of iphlp_api to the function name looked up in the library. A new member needs
// its row here as well, or it is neither loaded nor reported as missing.
api_rows iphlp_rows{"iphlpapi.dll",
                    api_source::system32,
                    {api_entry("GetIfTable", iphlp_api.GetIfTable),
                     api_entry("GetIpAddrTable", iphlp_api.GetIpAddrTable),
                     api_entry("GetTcpTable", iphlp_api.GetTcpTable),
                     api_entry("GetIfEntry", iphlp_api.GetIfEntry)}};
}  // namespace

void reset_iphlp_api()
{
    iphlp_rows.reset();
}

const char* iphlp_api_missing()
{
    return iphlp_rows.missing();
}

namespace {

// The tables change while we read them (a busy host's TCP table grows by
// hundreds of rows between the size query and the fetch), so the buffer gets
// some room beyond the size reported, and the size is asked again a few times.
constexpr int TABLE_ATTEMPTS = 5;
// An eighth of the reported size is added: a report of 8000 bytes leads to a buffer of 9000.
constexpr ULONG TABLE_HEADROOM_DIVISOR = 8;

// A table of IP Helper, in a buffer of at least `T`'s size; false when the
// call fails (logged at debug level).
template <typename T, typename Call>
bool fetch_table(const char* name, Call call, std::vector<unsigned char>& buffer)
{
    // iphlpapi.dll is loaded on first use.
    if (iphlp_api_missing() != nullptr)
        return false;
    // Starting with a whole T keeps the row count readable even when the table has no rows.
    buffer.assign(sizeof(T), 0);
    ULONG size = sizeof(T);
    DWORD code = call(reinterpret_cast<T*>(buffer.data()), &size);
    for (int attempt = 1; attempt < TABLE_ATTEMPTS && code == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        // The larger of the report and the last buffer is the base, so each retry grows even if
        // the table has shrunk meanwhile. After a 9000-byte buffer and a report of 8500, the next
        // one is 9000 + 1062 = 10062 bytes.
        size = std::max<ULONG>(size, static_cast<ULONG>(buffer.size())) +
               size / TABLE_HEADROOM_DIVISOR;
        buffer.assign(size, 0);
        code = call(reinterpret_cast<T*>(buffer.data()), &size);
    }
    // Also reached when the last attempt still found the buffer too small; that counts as a
    // failure like any other code.
    if (code != NO_ERROR) {
        qrn_log(LVL_DEBUG, "%s failed with error: %s", name, system_error_text(code));
        return false;
    }
    return true;
}

// Owns the raw bytes of both tables. The accessors only reinterpret them, so they may be called
// only after fetch_both has succeeded, and their references last no longer than this object's
// buffers.
struct interface_tables {
    std::vector<unsigned char> if_buffer;
    std::vector<unsigned char> ip_buffer;

    const MIB_IFTABLE& interfaces() const
    {
        return *reinterpret_cast<const MIB_IFTABLE*>(if_buffer.data());
    }
    const MIB_IPADDRTABLE& addresses() const
    {
        return *reinterpret_cast<const MIB_IPADDRTABLE*>(ip_buffer.data());
    }
};

bool fetch_interfaces(std::vector<unsigned char>& buffer)
{
    return fetch_table<MIB_IFTABLE>(
        "GetIfTable", [](MIB_IFTABLE* t, ULONG* s) { return iphlp_api.GetIfTable(t, s, FALSE); },
        buffer);
}

// Both tables are needed: if the addresses cannot be read, the interfaces are not asked for and
// the whole fetch fails.
bool fetch_both(interface_tables& tables)
{
    return fetch_table<MIB_IPADDRTABLE>(
               "GetIpAddrTable",
               [](MIB_IPADDRTABLE* t, ULONG* s) { return iphlp_api.GetIpAddrTable(t, s, FALSE); },
               tables.ip_buffer) &&
           fetch_interfaces(tables.if_buffer);
}

// The row's current entry; false (logged) when the interface is gone.
bool refresh_row(DWORD index, MIB_IFROW& row)
{
    // GetIfEntry picks the interface by dwIndex, so the index is set after the row is cleared and
    // before the call.
    row = MIB_IFROW{};
    row.dwIndex = index;
    if (iphlp_api_missing() != nullptr)
        return false;
    if (const DWORD code = iphlp_api.GetIfEntry(&row); code != NO_ERROR) {
        qrn_log(LVL_DEBUG, "GetIfEntry failed with error: %s", system_error_text(code));
        return false;
    }
    return true;
}

// Takes the address in network byte order, as the table holds it. The text is copied at once
// because inet_ntoa reuses its buffer on the next call; 16 bytes hold the longest form, 15
// characters and the terminator.
std::string dotted(DWORD address)
{
    in_addr in{};
    in.s_addr = address;
    char text[16];
    copy_bounded(text, inet_ntoa(in), sizeof(text));
    return text;
}

// Finds an interface by its exact, case-sensitive description or by one of its IPv4 addresses in
// dotted form. The first match in table order wins. row is reused for each candidate, so it is
// meaningful only when true is returned.
bool find_interface_row(const char* name, MIB_IFROW& row)
{
    interface_tables tables;
    if (!fetch_both(tables))
        return false;
    const MIB_IFTABLE& interfaces = tables.interfaces();
    const MIB_IPADDRTABLE& addresses = tables.addresses();
    for (DWORD i = 0; i < interfaces.dwNumEntries; ++i) {
        if (!refresh_row(interfaces.table[i].dwIndex, row))
            continue;
        if (interface_description(row) == name)
            return true;
        for (DWORD a = 0; a < addresses.dwNumEntries; ++a) {
            if (addresses.table[a].dwIndex == row.dwIndex && dotted(addresses.table[a].dwAddr) == name)
                return true;
        }
    }
    return false;
}

// Shared body of the three traffic items: parameter 0 names the interface and is required,
// parameter 1 is the counter mode and may be absent.
int net_if_item(const item_request& request, item_result& result, if_direction direction)
{
    if (request.param_count() > 2)
        return 1;
    const char* name = request_param(request, 0);
    if (param_is_empty(name))
        return 1;
    MIB_IFROW row;
    if (!find_interface_row(name, row))
        return 1;
    std::uint32_t value = 0;
    if (!interface_counter(row, direction, request_param(request, 1), value))
        return 1;
    set_result_uint64(result, value);
    return 0;
}

// The cases are the interface type numbers of the IP Helper headers, for example 6 for Ethernet; a
// type not listed is still shown, as "unknown".
const char* type_name(DWORD type)
{
    switch (type) {
    case 1: return "Other";
    case 6: return "Ethernet";
    case 9: return "Token Ring";
    case 23: return "PPP";
    case 24: return "Software Loopback";
    case 37: return "ATM";
    case 71: return "IEEE 802.11 Wireless";
    case 131: return "Tunnel type encapsulation";
    case 144: return "IEEE 1394 Firewire";
    default: return "unknown";
    }
}

const char* admin_status_name(DWORD status)
{
    switch (status) {
    case 0: return "disabled";
    case 1: return "enabled";
    default: return "unknown";
    }
}

// The code page of descriptions is chosen once, by the system's version.
UINT description_code_page()
{
    // A static initialised by a lambda runs once, even with several threads calling. If the
    // version cannot be had, the ANSI page is used.
    static const UINT page = [] {
        const OSVERSIONINFOEXW* version = get_os_version();
        return version != nullptr && version->dwMajorVersion >= 6 ? CP_OEMCP : CP_ACP;
    }();
    return page;
}

}  // namespace

std::string interface_description(const MIB_IFROW& row)
{
    // The reported length is capped at the array's size, and strnlen then stops at the first null
    // byte, so neither a long length nor a counted terminator gets into the text.
    const DWORD length = row.dwDescrLen < MAXLEN_IFDESCR ? row.dwDescrLen : MAXLEN_IFDESCR;
    const auto* bytes = reinterpret_cast<const char*>(row.bDescr);
    const std::string text(bytes, strnlen(bytes, length));
    wchar_t* wide = description_code_page() == CP_OEMCP ? oem_to_wide(text.c_str())
                                                         : ansi_to_wide(text.c_str());
    std::string utf8 = wstring_to_utf8(wide);
    // The wide text is allocated by the conversion and must be freed here, after the UTF-8 copy is
    // made.
    qrn_free(wide);
    return utf8;
}

bool interface_counter(const MIB_IFROW& row, if_direction direction, const char* mode,
                       std::uint32_t& value)
{
    // Total satisfies both conditions, so each mode below adds the two sides without a case of its
    // own.
    const bool in = direction != if_direction::out;
    const bool out = direction != if_direction::in;
    std::uint32_t sum = 0;
    if (param_is_empty(mode) || std::strcmp(mode, "bytes") == 0) {
        // The sum wraps at 2^32: 4000000000 bytes in and 500000000 out give 205032704.
        sum = (in ? row.dwInOctets : 0) + (out ? row.dwOutOctets : 0);
    } else if (std::strcmp(mode, "packets") == 0) {
        sum = (in ? row.dwInUcastPkts + row.dwInNUcastPkts : 0) +
              (out ? row.dwOutUcastPkts + row.dwOutNUcastPkts : 0);
    } else if (std::strcmp(mode, "errors") == 0) {
        sum = (in ? row.dwInErrors : 0) + (out ? row.dwOutErrors : 0);
    } else if (std::strcmp(mode, "dropped") == 0) {
        // The incoming side also counts packets of unknown protocols; the row has no outgoing
        // counterpart.
        sum = (in ? row.dwInDiscards + row.dwInUnknownProtos : 0) + (out ? row.dwOutDiscards : 0);
    } else {
        // value stays untouched for an unknown mode, and the item becomes not supported.
        return false;
    }
    value = sum;
    return true;
}

int net_if_in_item(const item_request& request, item_result& result)
{
    return net_if_item(request, result, if_direction::in);
}

int net_if_out_item(const item_request& request, item_result& result)
{
    return net_if_item(request, result, if_direction::out);
}

int net_if_total_item(const item_request& request, item_result& result)
{
    return net_if_item(request, result, if_direction::total);
}

// Builds a "data" array with one object per interface, each holding its description under
// {#IFNAME}. That is the same text find_interface_row compares with, so a discovered name can be
// used as the parameter of the traffic items. No interfaces gives an empty array, not a failure.
int net_if_discovery_item(const item_request&, item_result& result)
{
    std::vector<unsigned char> buffer;
    if (!fetch_interfaces(buffer))
        return 1;
    const auto& interfaces = *reinterpret_cast<const MIB_IFTABLE*>(buffer.data());

    json_writer json;
    json_writer_init(&json, JSON_STATIC_SIZE);
    json_writer_open_array(&json, "data");
    for (DWORD i = 0; i < interfaces.dwNumEntries; ++i) {
        MIB_IFROW row;
        if (!refresh_row(interfaces.table[i].dwIndex, row))
            continue;
        json_writer_open_object(&json, nullptr);
        json_writer_add_string(&json, "{#IFNAME}", interface_description(row).c_str(),
                               JSON_KIND_STRING);
        json_writer_close_level(&json);
    }
    json_writer_close_level(&json);
    set_result_string(result, json.buffer);
    json_writer_release(&json);
    return 0;
}

// Writes one line per interface: type, administrative status, address and description. The first
// two are padded to 25 and 8 characters to line up in columns.
int net_if_list_item(const item_request&, item_result& result)
{
    interface_tables tables;
    if (!fetch_both(tables))
        return 1;
    const MIB_IFTABLE& interfaces = tables.interfaces();
    const MIB_IPADDRTABLE& addresses = tables.addresses();
    std::string text;
    text.reserve(512);
    for (DWORD i = 0; i < interfaces.dwNumEntries; ++i) {
        MIB_IFROW row;
        if (!refresh_row(interfaces.table[i].dwIndex, row))
            continue;
        char line[128];
        std::snprintf(line, sizeof(line), "%-25s %-8s", type_name(row.dwType),
                      admin_status_name(row.dwAdminStatus));
        text += line;
        // Only the first address in table order is shown for an interface that has several; a dash
        // stands for none.
        const MIB_IPADDRROW* address = nullptr;
        for (DWORD a = 0; a < addresses.dwNumEntries && address == nullptr; ++a) {
            if (addresses.table[a].dwIndex == row.dwIndex)
                address = &addresses.table[a];
        }
        if (address != nullptr) {
            std::snprintf(line, sizeof(line), " %-15s", dotted(address->dwAddr).c_str());
            text += line;
        } else {
            text += " -";
        }
        text += " " + interface_description(row) + "\n";
    }
    set_result_text(result, std::move(text));
    return 0;
}

// The result is 1 if an IPv4 socket listens on the port and 0 if none does; 0 is a valid answer,
// distinct from a failed table fetch. The local address is not compared, so a listener on any one
// of them counts.
int net_tcp_listen_item(const item_request& request, item_result& result)
{
    if (request.param_count() != 1)
        return 1;
    const char* port_text = request_param(request, 0);
    unsigned short port = 0;
    if (port_text == nullptr ||
        parse_uint_range(port_text, std::strlen(port_text), &port, sizeof(port), 0, 65535) != SUCCEED)
        return 1;

    std::vector<unsigned char> buffer;
    if (!fetch_table<MIB_TCPTABLE>(
            "GetTcpTable", [](MIB_TCPTABLE* t, ULONG* s) { return iphlp_api.GetTcpTable(t, s, TRUE); },
            buffer))
        return 1;
    const auto& table = *reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
    std::uint64_t listening = 0;
    for (DWORD i = 0; i < table.dwNumEntries && listening == 0; ++i) {
        // The port sits in the low 16 bits in network byte order, so the cast drops the upper half
        // before the swap. Port 80 (0x0050) reads as 0x5000 on a little-endian machine, and ntohs
        // turns it back.
        if (table.table[i].dwState == MIB_TCP_STATE_LISTEN &&
            ntohs(static_cast<u_short>(table.table[i].dwLocalPort)) == port)
            listening = 1;
    }
    set_result_uint64(result, listening);
    return 0;
}
