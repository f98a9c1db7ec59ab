/*
 * Checks the parts of the common items that need no server: local time formatting, DNS type names,
 * the text of a web request, and the parameter checks of the DNS and web handlers. Formatters are
 * called directly with fixed input, so the whole text can be compared. The handlers go through
 * run_handler, where a bad parameter has to give return code 1.
 */
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/dns.h"
#include "qrnsysinfo/common/http.h"
#include "qrnsysinfo/common/system.h"
#include "libs/qrnsysinfo/common/item_request_helpers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace {

// struct tm counts years from 1900 and months from 0, so 115 and 1 mean February 2015. Only the
// offset varies between calls.
local_time_reading reading(long offset)
{
    local_time_reading r;
    r.local.tm_year = 115;
    r.local.tm_mon = 1;
    r.local.tm_mday = 6;
    r.local.tm_hour = 16;
    r.local.tm_min = 30;
    r.local.tm_sec = 56;
    r.milliseconds = 7;
    r.offset_seconds = offset;
    return r;
}

TEST(LocalTime, TextAndOffset)
{
    EXPECT_EQ(format_local_time(reading(7200)), "2015-02-06,16:30:56.007,+02:00");
    EXPECT_EQ(format_local_time(reading(5 * 3600 + 1800)), "2015-02-06,16:30:56.007,+05:30");
    EXPECT_EQ(format_local_time(reading(-3 * 3600)), "2015-02-06,16:30:56.007,-03:00");
    // The offset is -12600 s. Sign and size have to be handled apart: rounding down would make
    // -3.5 hours start with -04.
    EXPECT_EQ(format_local_time(reading(-(3 * 3600 + 1800))), "2015-02-06,16:30:56.007,-03:30");
    EXPECT_EQ(format_local_time(reading(0)), "2015-02-06,16:30:56.007,+00:00");
}

TEST(LocalTime, Types)
{
    auto plain = run_handler(system_localtime_item, "system.localtime", {});
    auto utc = run_handler(system_localtime_item, "system.localtime", {"utc"});
    ASSERT_EQ(plain.rc, 0);
    ASSERT_EQ(utc.rc, 0);
    // The plain call ran first, so its value may be lower, by one second at most if the clock
    // ticked in between.
    EXPECT_LE(plain.result.uint_value, utc.result.uint_value);
    EXPECT_LE(utc.result.uint_value - plain.result.uint_value, 1u);
    EXPECT_NEAR(static_cast<double>(utc.result.uint_value), static_cast<double>(std::time(nullptr)), 2);

    auto local = run_handler(system_localtime_item, "system.localtime", {"local"});
    ASSERT_EQ(local.rc, 0);
    // The time cannot be known beforehand, so only the shape is checked, over the whole string.
    EXPECT_TRUE(std::regex_match(local.result.string_value,
                                 std::regex(R"(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d\.\d{3},[+-]\d\d:\d\d)")))
        << local.result.string_value;

    for (auto params : std::vector<std::vector<std::optional<std::string>>>{
             {"UTC"}, {"Local"}, {"gmt"}, {"utc", "x"}}) {
        EXPECT_EQ(run_handler(system_localtime_item, "system.localtime", params).rc, 1);
    }
}

TEST(DnsTypes, NamesBothWays)
{
    // Lookup by name ignores case but does not trim blanks. The two directions are not mirror
    // images: WKS has a name for printing but cannot be asked for, and ANY can be asked for but
    // prints as T_255.
    EXPECT_EQ(dns_type_by_name("mx"), 15);
    EXPECT_EQ(dns_type_by_name("Srv"), 33);
    EXPECT_EQ(dns_type_by_name("ANY"), 255);
    EXPECT_EQ(dns_type_by_name("AAAA"), -1);
    EXPECT_EQ(dns_type_by_name("WKS"), -1);
    EXPECT_EQ(dns_type_by_name("A "), -1);
    EXPECT_STREQ(dns_type_name(1), "A");
    EXPECT_STREQ(dns_type_name(11), "WKS");
    EXPECT_STREQ(dns_type_name(33), "SRV");
    EXPECT_STREQ(dns_type_name(255), "T_255");
    EXPECT_STREQ(dns_type_name(28), "T_28");
}

TEST(DnsParameters, ChecksBeforeAnyQuery)
{
    // The fourth and fifth parameters are numbers that must be at least 1, and 2147483648 is one
    // more than a signed 32-bit integer holds. A sixth parameter is refused.
    std::vector<std::vector<std::optional<std::string>>> cases = {
        {"", "x", "AAAA"}, {"", "x", "A", "0"}, {"", "x", "A", "1", "x"},
        {"", "x", "A", "2147483648"}, {"", "x", "A", "1", "0"}, {"", "x", "A", "1", "1", "x"},
    };
    for (auto handler : {net_dns_item, net_dns_record_item}) {
        for (auto& params : cases)
            EXPECT_EQ(run_handler(handler, "net.dns", params).rc, 1);
    }
}

TEST(WebRequest, Text)
{
    // A slash is put before the path unconditionally, which is why "/x" becomes "//x".
    EXPECT_EQ(build_web_request("example.com", ""),
              "GET / HTTP/1.1\r\nHost: example.com\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(build_web_request("h", "/x"), "GET //x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // Servers refuse an IPv6 literal without brackets.
    EXPECT_EQ(build_web_request("::1", "p"), "GET /p HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n");
    // A literal that already has brackets does not get a second pair.
    EXPECT_EQ(build_web_request("[::1]", "p"), "GET /p HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n");
    std::string long_path(3000, 'p');
    // A request that is too long is cut, not refused.
    EXPECT_EQ(build_web_request("h", long_path.c_str()).size(), WEB_REQUEST_SIZE - 1);
}

TEST(WebParameters, Failures)
{
    // The host is required, so missing, empty and absent all fail. The port must be a plain number
    // up to 65535, and a fourth parameter is one too many.
    std::vector<std::vector<std::optional<std::string>>> cases = {
        {}, {""}, {std::nullopt, "x"}, {"h", "", "65536"}, {"h", "", "8 0"}, {"h", "", "80", "x"},
    };
    for (auto handler : {web_page_get_item, web_page_perf_item}) {
        for (auto& params : cases)
            EXPECT_EQ(run_handler(handler, "web.page", params).rc, 1);
    }
}

}  // namespace
