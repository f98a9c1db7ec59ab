// Record text of every type, over answers Wine's resolver cannot give (it
// mis-parses several types and never reports record sections), through a
// fake DnsQuery_W.

#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/dns_api_win.h"
#include "libs/qrnsysinfo/common/item_request_helpers.h"
#include "support/api_override.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// These globals link the tests with the fakes, which as plain C callbacks have no fixture pointer:
// a test sets the answer and its status, the handler's call passes through the fakes, and the test
// then reads what was asked and how often a list was freed.
DNS_RECORDW* answer = nullptr;
DNS_STATUS answer_status = 0;
std::wstring asked_name;
WORD asked_type = 0;
int frees = 0;

// Hands out whatever chain the test has prepared, whatever name and type were asked for; filtering
// the records is thus left to the item under test. The pointer is stored even when the status
// reports a failure.
DNS_STATUS WINAPI fake_query(PCWSTR name, WORD type, DWORD, PIP4_ARRAY, PDNS_RECORD* out, PVOID*)
{
    asked_name = name;
    asked_type = type;
    *out = reinterpret_cast<PDNS_RECORD>(answer);
    return answer_status;
}

// Only counts: the records belong to the fixture's deque or to the test's stack, so releasing them
// here would be wrong.
void WINAPI fake_free(PVOID, DNS_FREE_TYPE)
{
    ++frees;
}

class DnsRecords : public ::testing::Test {
protected:
    // asked_name and asked_type keep their values from the test before, so they mean something
    // only after a query.
    void SetUp() override
    {
        answer = nullptr;
        answer_status = 0;
        frees = 0;
    }

    // A record of the answer section, chained after the previous one.
    DNS_RECORDW& add(const wchar_t* name, WORD type, DWORD section = DnsSectionAnswer)
    {
        // Value-initialised, so pNext is null and the newest record ends the chain. A deque keeps
        // references to its elements valid when it grows at the end, which both the pNext links
        // and the reference returned here rely on.
        records_.emplace_back();
        DNS_RECORDW& r = records_.back();
        r.pName = const_cast<PWSTR>(name);
        r.wType = type;
        r.Flags.S.Section = section;
        if (records_.size() > 1)
            records_[records_.size() - 2].pNext = &r;
        // Publishing the chain is part of adding to it: a test that adds nothing leaves the fake
        // answering with a null list.
        answer = &records_.front();
        return r;
    }

    handler_run record(const char* type, const char* zone = "quorin.test")
    {
        return run_handler(net_dns_record_item, "net.dns.record", {"", std::string(zone), std::string(type)});
    }

    // The table is looked up before it is saved, so that the real functions
    // come back afterwards.
    bool looked_up_ = dns_api_missing() == nullptr;
    // Must stay declared after looked_up_, since members are initialised in the order of their
    // declaration.
    scoped_override<dns_api_table> api_{dns_api, dns_api_table{fake_query, fake_free}};
    std::deque<DNS_RECORDW> records_;
};

TEST_F(DnsRecords, EveryTypeOfTheTable)
{
    // Each row names the type to ask for, the type number of the record that comes back, and the
    // expected line: the name padded to 20 characters, a space, the type padded to 8, then each
    // value after a space of its own.
    struct {
        const char* type;
        WORD number;
        void (*fill)(DNS_RECORDW&);
        const char* text;
    } cases[] = {
        {"A", DNS_TYPE_A, [](DNS_RECORDW& r) { r.Data.A.IpAddress = 0x0302017F; },
         "name.quorin.test     A        127.1.2.3"},
        {"NS", DNS_TYPE_NS, [](DNS_RECORDW& r) { r.Data.NS.pNameHost = const_cast<PWSTR>(L"ns.q"); },
         "name.quorin.test     NS       ns.q"},
        {"MD", DNS_TYPE_MD, [](DNS_RECORDW& r) { r.Data.MD.pNameHost = const_cast<PWSTR>(L"md.q"); },
         "name.quorin.test     MD       md.q"},
        {"MF", DNS_TYPE_MF, [](DNS_RECORDW& r) { r.Data.MF.pNameHost = const_cast<PWSTR>(L"mf.q"); },
         "name.quorin.test     MF       mf.q"},
        {"MG", DNS_TYPE_MG, [](DNS_RECORDW& r) { r.Data.MG.pNameHost = const_cast<PWSTR>(L"mg.q"); },
         "name.quorin.test     MG       mg.q"},
        {"MR", DNS_TYPE_MR, [](DNS_RECORDW& r) { r.Data.MR.pNameHost = const_cast<PWSTR>(L"mr.q"); },
         "name.quorin.test     MR       mr.q"},
        {"SOA", DNS_TYPE_SOA,
         [](DNS_RECORDW& r) {
             r.Data.SOA.pNamePrimaryServer = const_cast<PWSTR>(L"ns.q");
             r.Data.SOA.pNameAdministrator = const_cast<PWSTR>(L"admin.q");
             r.Data.SOA.dwSerialNo = 4294967295u;
             r.Data.SOA.dwRefresh = 1;
             r.Data.SOA.dwRetry = 2;
             r.Data.SOA.dwExpire = 3;
             r.Data.SOA.dwDefaultTtl = 4;
         },
         "name.quorin.test     SOA      ns.q admin.q 4294967295 1 2 3 4"},
        {"NULL", DNS_TYPE_NULL, [](DNS_RECORDW& r) { r.Data.Null.dwByteCount = 12; },
         "name.quorin.test     NULL     len:12"},
        {"MINFO", DNS_TYPE_MINFO,
         [](DNS_RECORDW& r) {
             r.Data.MINFO.pNameMailbox = const_cast<PWSTR>(L"boss.q");
             r.Data.MINFO.pNameErrorsMailbox = const_cast<PWSTR>(L"errors.q");
         },
         "name.quorin.test     MINFO    boss.q errors.q"},
        {"MX", DNS_TYPE_MX,
         [](DNS_RECORDW& r) {
             r.Data.MX.wPreference = 65535;
             r.Data.MX.pNameExchange = const_cast<PWSTR>(L"mail.q");
         },
         "name.quorin.test     MX       65535 mail.q"},
        {"SRV", DNS_TYPE_SRV,
         [](DNS_RECORDW& r) {
             r.Data.SRV.wPriority = 1;
             r.Data.SRV.wWeight = 2;
             r.Data.SRV.wPort = 389;
             r.Data.SRV.pNameTarget = const_cast<PWSTR>(L"ldap.q");
         },
         "name.quorin.test     SRV      1 2 389 ldap.q"},
        {"ANY", DNS_TYPE_WKS, [](DNS_RECORDW&) {}, "name.quorin.test     WKS     "},
        {"ANY", DNS_TYPE_AAAA, [](DNS_RECORDW&) {}, "name.quorin.test     T_28    "},
    };
    for (auto& c : cases) {
        // Drops the previous row's record, so that add() starts a new chain of one instead of
        // linking to it.
        records_.clear();
        DNS_RECORDW& r = add(L"name.quorin.test", c.number);
        c.fill(r);
        auto run = record(c.type);
        ASSERT_EQ(run.rc, 0) << c.type;
        EXPECT_EQ(run.result.text_value, c.text) << c.type;
        // The last two rows ask for ANY, which is 255 on the wire, while their records carry a
        // concrete type. They show that the printed type comes from the record, and that a number
        // without a name is printed as T_ and the number.
        EXPECT_EQ(asked_type, static_cast<WORD>(c.number == DNS_TYPE_WKS || c.number == DNS_TYPE_AAAA ? 255 : c.number));
    }
}

// Records whose data holds several strings: the data union ends in a
// one-element array, so the record is allocated with room for more.
struct multi_string_record {
    DNS_RECORDW record;
    PWSTR more[3];
};

TEST_F(DnsRecords, StringsOfTxtAndHinfo)
{
    multi_string_record txt{};
    txt.record.pName = const_cast<PWSTR>(L"t");
    txt.record.wType = DNS_TYPE_TEXT;
    txt.record.Flags.S.Section = DnsSectionAnswer;
    txt.record.Data.TXT.dwStringCount = 3;
    txt.record.Data.TXT.pStringArray[0] = const_cast<PWSTR>(L"one");
    // Going through a pointer reaches the entries after the single one that the structure
    // declares.
    PWSTR* array = txt.record.Data.TXT.pStringArray;
    array[1] = const_cast<PWSTR>(L"two words");
    array[2] = const_cast<PWSTR>(L"caf\u00e9");
    answer = &txt.record;
    auto run = record("TXT");
    ASSERT_EQ(run.rc, 0);
    // TXT strings are joined by spaces within one pair of quotes, whereas HINFO below quotes each
    // string; the UTF-16 text comes out as UTF-8.
    EXPECT_EQ(run.result.text_value, "t                    TXT      \"one two words caf\xc3\xa9\"");

    txt.record.wType = DNS_TYPE_HINFO;
    // HINFO and TXT data share one layout in the union, so the strings set above are still in
    // place; a count of 2 leaves the third unread.
    txt.record.Data.HINFO.dwStringCount = 2;
    run = record("HINFO");
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.result.text_value, "t                    HINFO    \"one\" \"two words\"");

    txt.record.wType = DNS_TYPE_TEXT;
    // The string pointers are still set, so the empty pair of quotes shows that the count alone
    // decides what is printed.
    txt.record.Data.TXT.dwStringCount = 0;
    EXPECT_EQ(record("TXT").result.text_value, "t                    TXT      \"\"");
}

TEST_F(DnsRecords, OnlyAnswerSectionRecordsArePrinted)
{
    // The address is in network byte order, so on a little-endian machine 0x0100007F is stored as
    // 7F 00 00 01, which is 127.0.0.1.
    add(L"a.q", DNS_TYPE_A).Data.A.IpAddress = 0x0100007F;
    add(L"q", DNS_TYPE_NS, DnsSectionAuthority).Data.NS.pNameHost = const_cast<PWSTR>(L"ns.q");
    // An answer record after an authority record: the item has to skip foreign sections, not stop
    // at the first one.
    add(L"b.q", DNS_TYPE_A).Data.A.IpAddress = 0x0200007F;
    add(L"ns.q", DNS_TYPE_A, DnsSectionAddtional).Data.A.IpAddress = 0x0300007F;
    auto run = record("A");
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.result.text_value, "a.q                  A        127.0.0.1\nb.q                  A        127.0.0.2");
    // One call releases the whole list, not one call for each record.
    EXPECT_EQ(frees, 1);
}

TEST_F(DnsRecords, AuthorityOnlyAnswerIsEmpty)
{
    add(L"q", DNS_TYPE_SOA, DnsSectionAuthority);
    auto run = record("MX");
    ASSERT_EQ(run.rc, 0);
    // An answer without printable records is an empty value, not a failure.
    EXPECT_EQ(run.result.text_value, "");
}

TEST_F(DnsRecords, ARecordWithoutANameFailsTheItem)
{
    add(L"a.q", DNS_TYPE_A);
    // The first record could be printed, yet the nameless one fails the whole item; the list must
    // still be freed on that path.
    add(nullptr, DNS_TYPE_A);
    EXPECT_EQ(record("A").rc, 1);
    EXPECT_EQ(frees, 1);
}

TEST_F(DnsRecords, LongAnswerIsCutAt2047CharactersLessTheLast)
{
    for (int i = 0; i < 100; ++i)
        add(L"many.quorin.test", DNS_TYPE_A).Data.A.IpAddress = 0x0100007F;
    auto run = record("A");
    ASSERT_EQ(run.rc, 0);
    // Each line takes 40 characters with its line feed, so 100 lines make far more than fits. The
    // cut at 2047 keeps 51 lines (2040) and 7 characters of the next, and the last character is
    // then dropped as a final line feed would be.
    EXPECT_EQ(run.result.text_value.size(), 2046u);
    EXPECT_EQ(run.result.text_value.substr(0, 47), "many.quorin.test     A        127.0.0.1\nmany.qu");
}

TEST_F(DnsRecords, FailedQueries)
{
    answer_status = DNS_ERROR_RCODE_NAME_ERROR;
    EXPECT_EQ(record("A").rc, 1);
    // The same failed query is an error for net.dns.record but a valid value of 0 for net.dns.
    auto short_answer = run_handler(net_dns_item, "net.dns", {"", "x", "A"});
    ASSERT_EQ(short_answer.rc, 0);
    EXPECT_EQ(short_answer.result.uint_value, 0u);
    EXPECT_EQ(frees, 0);  // nothing to free after a failure

    answer_status = 0;
    add(L"x", DNS_TYPE_A);
    short_answer = run_handler(net_dns_item, "net.dns", {"", "x", "A"});
    EXPECT_EQ(short_answer.result.uint_value, 1u);
    EXPECT_EQ(frees, 1);
}

TEST_F(DnsRecords, DefaultsAndZoneText)
{
    add(L"localhost", DNS_TYPE_SOA);
    // Without parameters the zone is localhost and the type SOA.
    run_handler(net_dns_item, "net.dns", {});
    EXPECT_EQ(asked_name, L"localhost");
    EXPECT_EQ(asked_type, DNS_TYPE_SOA);
    // The first parameter has no influence on the query, an empty type counts as a missing one,
    // and the UTF-8 zone reaches the API as UTF-16.
    run_handler(net_dns_item, "net.dns", {"ignored", "\xc3\xbc.quorin.test", ""});
    EXPECT_EQ(asked_name, L"\u00fc.quorin.test");
    EXPECT_EQ(asked_type, DNS_TYPE_SOA);
}

}  // namespace
