#include "item_call.h"

#include "support/api_override.h"
#include "qrnsysinfo/win32/net.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The real functions are in the table before any test saves or wraps one.
struct iphlp_looked_up : testing::Environment {
    void SetUp() override { ASSERT_EQ(iphlp_api_missing(), nullptr); }
};
testing::Environment* const looked_up = testing::AddGlobalTestEnvironment(new iphlp_looked_up);

// Wine's loopback carries this machine's own traffic, so its counters are
// compared against themselves here; the black-box tests compare them with
// Linux's. Error, discard and unknown-protocol counters are 0 under Wine: the
// arithmetic of every mode is checked on a made-up row.
MIB_IFROW sample_row()
{
    // The values differ from one another, so a sum that picks a wrong field shows. The bytes are
    // chosen to overflow: 0xFFFFFFF0 + 0x20 is 2^32 + 0x10, which leaves 0x10. Incoming drops are
    // discards plus unknown protocols, 11 + 13 = 24, and with the 17 outgoing ones they make 41.
    MIB_IFROW row{};
    row.dwInOctets = 0xFFFFFFF0u;
    row.dwOutOctets = 0x20u;
    row.dwInUcastPkts = 100;
    row.dwInNUcastPkts = 7;
    row.dwOutUcastPkts = 50;
    row.dwOutNUcastPkts = 3;
    row.dwInErrors = 4;
    row.dwOutErrors = 5;
    row.dwInDiscards = 11;
    row.dwInUnknownProtos = 13;
    row.dwOutDiscards = 17;
    return row;
}

struct counter_case {
    if_direction direction;
    const char* mode;
    // False for a mode that must be refused; the value column is then not used.
    bool valid;
    std::uint32_t value;
};

const counter_case counter_cases[] = {
    {if_direction::in, nullptr, true, 0xFFFFFFF0u},
    {if_direction::in, "", true, 0xFFFFFFF0u},
    {if_direction::out, "bytes", true, 0x20u},
    // Sums wrap at 32 bits like the counters.
    {if_direction::total, "bytes", true, 0x10u},
    {if_direction::in, "packets", true, 107},
    {if_direction::out, "packets", true, 53},
    {if_direction::total, "packets", true, 160},
    {if_direction::in, "errors", true, 4},
    {if_direction::out, "errors", true, 5},
    {if_direction::total, "errors", true, 9},
    {if_direction::in, "dropped", true, 24},
    {if_direction::out, "dropped", true, 17},
    {if_direction::total, "dropped", true, 41},
    {if_direction::total, "Bytes", false, 0},
    {if_direction::in, "overruns", false, 0},
};

TEST(NetIfCounters, EveryModeOfEveryDirection)
{
    const MIB_IFROW row = sample_row();
    for (const auto& c : counter_cases) {
        SCOPED_TRACE(c.mode ? c.mode : "(none)");
        // A marker that no case expects: a refused mode must return false and leave the caller's
        // value as it was.
        std::uint32_t value = 12345;
        EXPECT_EQ(interface_counter(row, c.direction, c.mode, value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 12345u);
    }
}

std::string discovery()
{
    item_result result;
    EXPECT_EQ(call_item(net_if_discovery_item, "net.if.discovery", result), 0);
    return result.string_value;
}

TEST(NetIf, LoopbackByDescriptionAndByAddress)
{
    ASSERT_THAT(discovery(), ::testing::HasSubstr("\"{#IFNAME}\":\"lo\""));
    // The order of the two requests matters. The name is read first, so with a counter that grows
    // in between, the later reading by address can only be equal or larger.
    item_result by_name, by_address;
    ASSERT_EQ(call_item(net_if_in_item, "net.if.in[lo,packets]", by_name), 0);
    ASSERT_EQ(call_item(net_if_in_item, "net.if.in[127.0.0.1,packets]", by_address), 0);
    // Other tests use the loopback meanwhile: the counter only grows.
    EXPECT_LE(by_name.uint_value, by_address.uint_value);
    EXPECT_GT(by_name.uint_value, 0u);
    item_result result;
    EXPECT_NE(call_item(net_if_in_item, "net.if.in[LO]", result), 0);
    EXPECT_NE(call_item(net_if_in_item, "net.if.in[]", result), 0);
    EXPECT_NE(call_item(net_if_out_item, "net.if.out[lo,bytes,x]", result), 0);
    EXPECT_NE(call_item(net_if_total_item, "net.if.total[lo,octets]", result), 0);
    EXPECT_NE(call_item(net_if_in_item, "net.if.in[127.0.0.2]", result), 0);
}

// Answers ERROR_INSUFFICIENT_BUFFER `times` times over, as a table that grows
// between the calls does: each time it asks for the real size and some room
// (the machine's own TCP table changes meanwhile).
struct growing {
    // Refusals still to give, shared by the three tables. It goes on falling below 0 once they are
    // used up, so it has to be set again before each request.
    static inline int times = 0;
    static inline decltype(&::GetIfTable) real_if = nullptr;
    static inline decltype(&::GetIpAddrTable) real_ip = nullptr;
    static inline decltype(&::GetTcpTable) real_tcp = nullptr;

    template <typename T, typename Real>
    static DWORD answer(T* table, PULONG size, BOOL order, Real real)
    {
        if (times-- > 0) {
            // The real function gets no buffer here and only reports the size it needs now. The
            // caller's own buffer is left alone, even if it was large enough.
            ULONG real_size = 0;
            real(nullptr, &real_size, order);
            *size = real_size + 4096;
            return ERROR_INSUFFICIENT_BUFFER;
        }
        return real(table, size, order);
    }
    static DWORD WINAPI if_table(PMIB_IFTABLE t, PULONG s, BOOL o) { return answer(t, s, o, real_if); }
    static DWORD WINAPI ip_table(PMIB_IPADDRTABLE t, PULONG s, BOOL o) { return answer(t, s, o, real_ip); }
    static DWORD WINAPI tcp_table(PMIB_TCPTABLE t, PULONG s, BOOL o) { return answer(t, s, o, real_tcp); }
};

TEST(NetIfTables, GrowAFewTimesThenGiveUpCleanly)
{
    using g = growing;
    // The real pointers must be saved before the overrides go in. Saved afterwards, they would
    // point to the fakes, and answer() would call itself without end.
    g::real_if = iphlp_api.GetIfTable;
    g::real_ip = iphlp_api.GetIpAddrTable;
    g::real_tcp = iphlp_api.GetTcpTable;
    scoped_override if_table(iphlp_api.GetIfTable, &g::if_table);
    scoped_override ip_table(iphlp_api.GetIpAddrTable, &g::ip_table);
    scoped_override tcp_table(iphlp_api.GetTcpTable, &g::tcp_table);
    // The comma sets the counter to 0 before discovery() runs, so the reference text comes through
    // the same fakes but without a refusal.
    const std::string expected = (g::times = 0, discovery());
    for (int times : {1, 2, 3}) {
        SCOPED_TRACE(times);
        g::times = times;
        EXPECT_EQ(discovery(), expected);
        item_result result;
        // The request before has used up the refusals, so each handler gets its own full count.
        g::times = times;
        EXPECT_EQ(call_item(net_if_list_item, "net.if.list", result), 0);
        g::times = times;
        EXPECT_EQ(call_item(net_tcp_listen_item, "net.tcp.listen[1]", result), 0);
        g::times = times;
        EXPECT_EQ(call_item(net_if_in_item, "net.if.in[lo]", result), 0);
    }
    // Three refusals in a row must still be survived, five must not: the handlers have to stop
    // asking at some point and return an error, with nothing stored in the result.
    for (int times : {5, 40}) {
        item_result result;
        g::times = times;
        EXPECT_NE(call_item(net_if_discovery_item, "net.if.discovery", result), 0);
        g::times = times;
        EXPECT_NE(call_item(net_tcp_listen_item, "net.tcp.listen[1]", result), 0);
        EXPECT_EQ(result.kinds, 0u);
    }
}

TEST(NetIfTables, AnyOtherErrorFailsTheItem)
{
    for (auto code : {ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER}) {
        item_result result;
        // The first argument is the number of the first call that fails; from 1 on, every call
        // does.
        fault_plan plan = fault_plan::persistent(1, code);
        {
            // The inner block ends this fault before the next one starts, so the address table is
            // then the only one that fails. Otherwise the discovery at the end could not succeed.
            fault_injection<&iphlp_api, &iphlp_api_table::GetIfTable> fail(plan);
            EXPECT_NE(call_item(net_if_discovery_item, "net.if.discovery", result), 0);
            EXPECT_NE(call_item(net_if_list_item, "net.if.list", result), 0);
            EXPECT_NE(call_item(net_if_in_item, "net.if.in[lo]", result), 0);
        }
        fault_plan ip_plan = fault_plan::persistent(1, code);
        fault_injection<&iphlp_api, &iphlp_api_table::GetIpAddrTable> fail_ip(ip_plan);
        EXPECT_NE(call_item(net_if_list_item, "net.if.list", result), 0);
        EXPECT_NE(call_item(net_if_total_item, "net.if.total[lo]", result), 0);
        // Discovery needs only the interface table.
        EXPECT_EQ(call_item(net_if_discovery_item, "net.if.discovery", result), 0);
    }
}

// An interface that goes away between the table and its entry is left out,
// and one that is found neither way fails the item.
TEST(NetIfTables, InterfaceThatDisappearsIsSkipped)
{
    ASSERT_THAT(discovery(), ::testing::HasSubstr("lo"));
    // The table still lists the interfaces here, but no entry can be read. Lists come out empty
    // and still succeed, while a request for one interface has nothing to answer with and fails.
    fault_plan plan = fault_plan::persistent(1, ERROR_INVALID_DATA);
    fault_injection<&iphlp_api, &iphlp_api_table::GetIfEntry> fail(plan);
    EXPECT_EQ(discovery(), "{\n\t\"data\":[]}");
    item_result result;
    EXPECT_NE(call_item(net_if_in_item, "net.if.in[lo]", result), 0);
    ASSERT_EQ(call_item(net_if_list_item, "net.if.list", result), 0);
    EXPECT_EQ(result.text_value, "");
    EXPECT_EQ(result.kinds, RESULT_TEXT);
}

// A tunnel that comes up between two requests: one more row in the table,
// with an entry of its own.
struct added_tunnel {
    // Ties the added row to its entry: table() puts it in the row, and entry() recognises it
    // there.
    static constexpr DWORD index = 0x7777;
    static inline decltype(&::GetIfTable) real_table = nullptr;
    static inline decltype(&::GetIfEntry) real_entry = nullptr;

    static DWORD WINAPI table(PMIB_IFTABLE t, PULONG size, BOOL order)
    {
        ULONG needed = 0;
        real_table(nullptr, &needed, order);
        needed += sizeof(MIB_IFROW);
        // The size asked for is that of the real table plus one row. A buffer that passes this
        // check has space behind the real rows for the one added below.
        if (*size < needed) {
            *size = needed;
            return ERROR_INSUFFICIENT_BUFFER;
        }
        if (const DWORD code = real_table(t, size, order); code != NO_ERROR)
            return code;
        // Only the index is filled in. Name, type and counters are zero in the table, so a handler
        // that finds the tunnel by name must have asked for its entry.
        t->table[t->dwNumEntries] = MIB_IFROW{};
        t->table[t->dwNumEntries++].dwIndex = index;
        return NO_ERROR;
    }

    static DWORD WINAPI entry(PMIB_IFROW row)
    {
        // Real interfaces keep their real entries, so they stay in the lists in front of the
        // tunnel.
        if (row->dwIndex != index)
            return real_entry(row);
        *row = MIB_IFROW{};
        row->dwIndex = index;
        // With this type and status net.if.list prints "Tunnel type encapsulation enabled" before
        // the name, as the test below expects.
        row->dwType = 131;
        row->dwAdminStatus = 1;
        const char name[] = "qrn tunnel";
        std::memcpy(row->bDescr, name, sizeof(name));
        // The length counts the closing zero: 10 characters and 1 make 11. The zero must not turn
        // up in the names that the items return.
        row->dwDescrLen = sizeof(name);
        row->dwInOctets = 1000;
        row->dwOutOctets = 24;
        row->dwInDiscards = 3;
        row->dwInUnknownProtos = 2;
        return NO_ERROR;
    }
};

TEST(NetIfTables, InterfaceThatAppearsBetweenRequests)
{
    item_result result;
    EXPECT_THAT(discovery(), ::testing::Not(::testing::HasSubstr("qrn tunnel")));
    EXPECT_NE(call_item(net_if_in_item, "net.if.in[qrn tunnel]", result), 0);
    {
        added_tunnel::real_table = iphlp_api.GetIfTable;
        added_tunnel::real_entry = iphlp_api.GetIfEntry;
        scoped_override table(iphlp_api.GetIfTable, &added_tunnel::table);
        scoped_override entry(iphlp_api.GetIfEntry, &added_tunnel::entry);
        EXPECT_THAT(discovery(), ::testing::EndsWith("{\n\t\t\t\"{#IFNAME}\":\"qrn tunnel\"}]}"));
        ASSERT_EQ(call_item(net_if_in_item, "net.if.in[qrn tunnel]", result), 0);
        EXPECT_EQ(result.uint_value, 1000u);
        // Total is 1000 + 24 = 1024 bytes. The incoming drops below are 3 + 2 = 5, and the
        // outgoing ones stay 0 because the entry sets none.
        ASSERT_EQ(call_item(net_if_total_item, "net.if.total[qrn tunnel]", result), 0);
        EXPECT_EQ(result.uint_value, 1024u);
        ASSERT_EQ(call_item(net_if_in_item, "net.if.in[qrn tunnel,dropped]", result), 0);
        EXPECT_EQ(result.uint_value, 5u);
        ASSERT_EQ(call_item(net_if_out_item, "net.if.out[qrn tunnel,dropped]", result), 0);
        EXPECT_EQ(result.uint_value, 0u);
        ASSERT_EQ(call_item(net_if_list_item, "net.if.list", result), 0);
        EXPECT_THAT(result.text_value,
                    ::testing::EndsWith("\nTunnel type encapsulation enabled  - qrn tunnel\n"));
    }
    // With the overrides gone the tunnel must be gone too, which shows that no request answers
    // from an interface list kept from an earlier one.
    EXPECT_THAT(discovery(), ::testing::Not(::testing::HasSubstr("qrn tunnel")));
    EXPECT_NE(call_item(net_if_in_item, "net.if.in[qrn tunnel]", result), 0);
}

TEST(NetTcpListen, PortsOfOurOwnListener)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one and the test cannot collide with another
    // listener. getsockname then tells which port it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int size = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    const unsigned port = ntohs(address.sin_port);
    const std::string key = "net.tcp.listen[" + std::to_string(port) + "]";
    item_result result;
    ASSERT_EQ(call_item(net_tcp_listen_item, key.c_str(), result), 0);
    EXPECT_EQ(result.uint_value, 0u) << "bound, not yet listening";
    ASSERT_EQ(listen(s, 1), 0);
    ASSERT_EQ(call_item(net_tcp_listen_item, key.c_str(), result), 0);
    EXPECT_EQ(result.uint_value, 1u);
    closesocket(s);
    WSACleanup();

    // Ports end at 65535, and the whole parameter must be a number: "8o" is refused and not read
    // as 8. Port 0 is accepted, as the last check shows.
    for (const char* bad : {"net.tcp.listen", "net.tcp.listen[]", "net.tcp.listen[65536]",
                            "net.tcp.listen[-1]", "net.tcp.listen[80,x]", "net.tcp.listen[8o]"})
        EXPECT_NE(call_item(net_tcp_listen_item, bad, result), 0) << bad;
    EXPECT_EQ(call_item(net_tcp_listen_item, "net.tcp.listen[0]", result), 0);
}

}  // namespace
