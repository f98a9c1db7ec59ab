/*
 * Asks the Windows resolver for DNS records and turns an answer into text lines. Both public
 * functions go through query(), which has the library loaded, converts the zone name and hands the
 * record list to an owner that frees it. dns_query_succeeds needs only the status, while
 * dns_query_answer walks the list and lets answer_text collect a line for each answer record.
 * Resolver calls go through the dns_api table, so replaced entries take effect.
 */
#include "qrnsysinfo/common/dns.h"

#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnsysinfo/common/dns_api_win.h"
#include "threads/symbols.h"

#include <winsock2.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

dns_api_table dns_api;

namespace {
api_rows dns_rows{"dnsapi.dll",
                  api_source::system32,
                  {api_entry("DnsQuery_W", dns_api.DnsQuery_W), api_entry("DnsFree", dns_api.DnsFree)}};
}  // namespace

void reset_dns_api()
{
    dns_rows.reset();
}

const char* dns_api_missing()
{
    return dns_rows.missing();
}

namespace {

// A resolver's answer, freed through the table so that a test's fake sees it.
void free_record_list(DNS_RECORDW* list)
{
    dns_api.DnsFree(list, DnsFreeRecordList);
}
using unique_record_list = unique_any<null_is_invalid<DNS_RECORDW*, &free_record_list>>;

// Returns 0 with the list owned by records, or a non-zero status with records empty, so callers
// test the status before walking the list. A function that cannot be loaded counts as a failed
// query and keeps the null entry from being called.
DNS_STATUS query(const char* zone, int type, unique_record_list& records)
{
    DNS_RECORDW* list = nullptr;
    if (dns_api_missing() != nullptr) {
        records.reset();
        return ERROR_PROC_NOT_FOUND;
    }
    DNS_STATUS status =
        dns_api.DnsQuery_W(utf8_to_wstring(zone).c_str(), static_cast<WORD>(type), DNS_QUERY_STANDARD,
                           nullptr, reinterpret_cast<PDNS_RECORD*>(&list), nullptr);
    records.reset(status == 0 ? list : nullptr);
    return status;
}

// The answer text, cut at DNS_ANSWER_MAX characters.
class answer_text {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (text_.size() >= DNS_ANSWER_MAX)
            return;
        char line[DNS_ANSWER_MAX + 1];
        va_list args;
        va_start(args, format);
        // vsnprintf returns the full length even when it had to cut, so the append takes the
        // smaller of that and the room left: with 2040 characters held, a piece of 20 adds only 7.
        int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n > 0)
            text_.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), DNS_ANSWER_MAX - text_.size()));
    }
    std::string& text() { return text_; }

private:
    std::string text_;
};

// A null name becomes an empty string, since %s must not be given a null pointer.
std::string utf8(const wchar_t* wide)
{
    return wide != nullptr ? wstring_to_utf8(wide) : std::string();
}

void add_record_data(answer_text& out, const DNS_RECORDW& r)
{
    switch (r.wType) {
    case DNS_TYPE_A: {
        in_addr address;
        address.s_addr = r.Data.A.IpAddress;
        out.add(" %s", inet_ntoa(address));
        break;
    }
    // These types all hold a single host name in the same layout, so the PTR member of the union
    // serves for each.
    case DNS_TYPE_NS:
    case DNS_TYPE_CNAME:
    case DNS_TYPE_MB:
    case DNS_TYPE_PTR:
    case DNS_TYPE_MD:
    case DNS_TYPE_MG:
    case DNS_TYPE_MF:
    case DNS_TYPE_MR:
        out.add(" %s", utf8(r.Data.PTR.pNameHost).c_str());
        break;
    case DNS_TYPE_SOA:
        out.add(" %s %s %lu %lu %lu %lu %lu", utf8(r.Data.SOA.pNamePrimaryServer).c_str(),
                utf8(r.Data.SOA.pNameAdministrator).c_str(), r.Data.SOA.dwSerialNo,
                r.Data.SOA.dwRefresh, r.Data.SOA.dwRetry, r.Data.SOA.dwExpire,
                r.Data.SOA.dwDefaultTtl);
        break;
    case DNS_TYPE_NULL:
        out.add(" len:%lu", r.Data.Null.dwByteCount);
        break;
    case DNS_TYPE_HINFO:
        for (DWORD i = 0; i < r.Data.HINFO.dwStringCount; ++i)
            out.add(" \"%s\"", utf8(r.Data.HINFO.pStringArray[i]).c_str());
        break;
    case DNS_TYPE_MINFO:
        out.add(" %s %s", utf8(r.Data.MINFO.pNameMailbox).c_str(),
                utf8(r.Data.MINFO.pNameErrorsMailbox).c_str());
        break;
    case DNS_TYPE_MX:
        out.add(" %hu %s", r.Data.MX.wPreference, utf8(r.Data.MX.pNameExchange).c_str());
        break;
    // The strings share one pair of quotes, joined by single spaces: a and b print as "a b", where
    // HINFO prints "a" "b".
    case DNS_TYPE_TEXT: {
        std::string joined;
        for (DWORD i = 0; i < r.Data.TXT.dwStringCount; ++i) {
            joined += utf8(r.Data.TXT.pStringArray[i]);
            joined += ' ';
        }
        if (!joined.empty())
            joined.pop_back();
        out.add(" \"%s\"", joined.c_str());
        break;
    }
    case DNS_TYPE_SRV:
        out.add(" %hu %hu %hu %s", r.Data.SRV.wPriority, r.Data.SRV.wWeight, r.Data.SRV.wPort,
                utf8(r.Data.SRV.pNameTarget).c_str());
        break;
    // Other types add no data; their line keeps just the name and type columns.
    default:
        break;
    }
}

}  // namespace

bool dns_query_succeeds(const char* zone, int type)
{
    unique_record_list records;
    return query(zone, type, records) == 0;
}

bool dns_query_answer(const char* zone, int type, std::string& text)
{
    unique_record_list records;
    if (query(zone, type, records) != 0)
        return false;
    answer_text out;
    for (const DNS_RECORDW* r = records.get(); r != nullptr; r = r->pNext) {
        // The list can also hold authority and additional records, which are not part of the
        // printed answer.
        if (r->Flags.S.Section != DnsSectionAnswer)
            continue;
        if (r->pName == nullptr)
            return false;
        out.add("%-20s", utf8(r->pName).c_str());
        out.add(" %-8s", dns_type_name(r->wType));
        add_record_data(out, *r);
        out.add("\n");
    }
    text = std::move(out.text());
    // An answer without printable records leaves the text empty and still succeeds.
    if (!text.empty())
        text.pop_back();
    return true;
}
