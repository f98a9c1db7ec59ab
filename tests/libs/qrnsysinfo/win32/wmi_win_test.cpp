/*
 * Checks how a WMI value becomes an item result, and how wmi.get answers real queries. The
 * conversion tests build a VARIANT by hand and pass it through run, which converts it and then
 * frees what it holds. The query tests go through call_item to the WMI service, so they need a
 * working root\cimv2 namespace. In both groups a failure must leave the result with no kind set.
 */
#include "item_call.h"

#include "qrnsysinfo/win32/wmi.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

// Wine's WMI returns texts, integers and Booleans; the other variant kinds a
// Windows host can return (floats, dates, arrays, objects, one-byte and
// 64-bit integers) are built here.
struct variant_case {
    const char* what;
    VARIANT (*make)();
    int code;
    std::uint32_t kind;
    std::string text;  // the value as text, or the error
};

VARIANT make_i4_negative()
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = -5;
    return v;
}

template <VARTYPE Type, typename T, T VARIANT::*Field>
VARIANT make(T value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = Type;
    v.*Field = value;
    return v;
}

// Returns the code as text: "0" for converted, "1" for no conversion. The VARIANT is passed as a
// shallow copy, so clearing it here frees the string or array that the caller's copy also points
// to; the caller must neither clear nor read its own afterwards.
std::string run(VARIANT v, item_result& result, std::string& error)
{
    const int code = convert_wmi_value(v, result, error);
    VariantClear(&v);
    return std::to_string(code);
}

TEST(WmiConvert, IntegersBecomeUnsigned)
{
    item_result r;
    std::string e;
    VARIANT v = make_i4_negative();
    EXPECT_EQ(run(v, r, e), "0");
    EXPECT_EQ(r.kinds, RESULT_UINT64);
    // The sign is extended to 64 bits before the value is taken as unsigned: 2^64 - 5.
    EXPECT_EQ(r.uint_value, 18446744073709551611ull);

    // Each value fits its type without a sign, so it must come back unchanged. 4000000000 is past
    // the signed 32-bit range: read as signed it would be -294967296 and come out as a huge 64-bit
    // number.
    const std::pair<VARTYPE, std::uint64_t> cases[] = {
        {VT_UI1, 200}, {VT_I1, 100}, {VT_UI2, 65535}, {VT_I2, 300}, {VT_UI4, 4000000000u},
        {VT_INT, 7},   {VT_UINT, 8}};
    for (const auto& [type, value] : cases) {
        VARIANT x;
        VariantInit(&x);
        V_VT(&x) = type;
        // Each type has its own member in the union, and the value must be written through the one
        // that matches the tag.
        switch (type) {
        case VT_UI1: V_UI1(&x) = static_cast<BYTE>(value); break;
        case VT_I1: V_I1(&x) = static_cast<CHAR>(value); break;
        case VT_UI2: V_UI2(&x) = static_cast<USHORT>(value); break;
        case VT_I2: V_I2(&x) = static_cast<SHORT>(value); break;
        case VT_UI4: V_UI4(&x) = static_cast<ULONG>(value); break;
        case VT_INT: V_INT(&x) = static_cast<INT>(value); break;
        default: V_UINT(&x) = static_cast<UINT>(value); break;
        }
        item_result rx;
        EXPECT_EQ(run(x, rx, e), "0") << type;
        EXPECT_EQ(rx.uint_value, value) << type;
    }
    VARIANT big;
    VariantInit(&big);
    V_VT(&big) = VT_UI8;
    // Close to the top of the range on purpose: a detour through double would round it to 2^64.
    V_UI8(&big) = 0xFFFFFFFFFFFFFFF0ull;
    item_result rb;
    EXPECT_EQ(run(big, rb, e), "0");
    EXPECT_EQ(rb.uint_value, 0xFFFFFFFFFFFFFFF0ull);
}

TEST(WmiConvert, FloatsTextsBooleansDates)
{
    std::string e;
    VARIANT f;
    VariantInit(&f);
    V_VT(&f) = VT_R4;
    V_R4(&f) = 1.5f;
    item_result rf;
    EXPECT_EQ(run(f, rf, e), "0");
    EXPECT_EQ(rf.kinds, RESULT_DOUBLE);
    // 1.5 is exact in both float and double, so widening changes nothing and plain equality holds.
    EXPECT_EQ(rf.double_value, 1.5);

    for (VARIANT_BOOL b : {VARIANT_TRUE, VARIANT_FALSE}) {
        VARIANT x;
        VariantInit(&x);
        V_VT(&x) = VT_BOOL;
        V_BOOL(&x) = b;
        item_result rx;
        EXPECT_EQ(run(x, rx, e), "0");
        EXPECT_EQ(rx.kinds, RESULT_TEXT);
        EXPECT_EQ(rx.text_value, b ? "True" : "False");
    }

    VARIANT s;
    VariantInit(&s);
    V_VT(&s) = VT_BSTR;
    // The string belongs to the VARIANT from here on, and run frees it. Its last letter is one
    // UTF-16 unit and becomes two bytes in UTF-8, C3 A9.
    V_BSTR(&s) = SysAllocString(L"caf\u00e9");
    item_result rs;
    EXPECT_EQ(run(s, rs, e), "0");
    EXPECT_EQ(rs.kinds, RESULT_TEXT);
    EXPECT_EQ(rs.text_value, "caf\xc3\xa9");

    // A value of several lines stays whole.
    VARIANT lines;
    VariantInit(&lines);
    V_VT(&lines) = VT_BSTR;
    V_BSTR(&lines) = SysAllocString(L"first\r\nsecond\n");
    item_result rl;
    EXPECT_EQ(run(lines, rl, e), "0");
    EXPECT_EQ(rl.kinds, RESULT_TEXT);
    EXPECT_EQ(rl.text_value, "first\r\nsecond\n");

    VARIANT d;
    VariantInit(&d);
    V_VT(&d) = VT_DATE;
    V_DATE(&d) = 2.0;  // 1 January 1900
    item_result rd;
    EXPECT_EQ(run(d, rd, e), "0");
    EXPECT_EQ(rd.kinds, RESULT_TEXT);
    // Only the year is checked, because the layout of a date text depends on the locale.
    EXPECT_THAT(rd.text_value, ::testing::HasSubstr("1900"));
}

TEST(WmiConvert, ValuesWithoutAConversion)
{
    // A value that is absent gives code 1 without an error text, unlike the arrays and objects
    // below, which say why.
    for (VARTYPE type : {VT_EMPTY, VT_NULL}) {
        VARIANT x;
        VariantInit(&x);
        V_VT(&x) = type;
        item_result r;
        std::string e;
        EXPECT_EQ(run(x, r, e), "1");
        EXPECT_EQ(e, "");
        EXPECT_EQ(r.kinds, 0u);
    }

    VARIANT a;
    VariantInit(&a);
    // VT_ARRAY is a flag added to the element type, so an array of strings must not be taken for a
    // string.
    V_VT(&a) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&a) = SafeArrayCreateVector(VT_BSTR, 0, 2);
    item_result ra;
    std::string ea;
    EXPECT_EQ(run(a, ra, ea), "1");
    EXPECT_EQ(ea, "cannot convert WMI array result");
    EXPECT_EQ(ra.kinds, 0u);

    // An object reference has no text form.
    VARIANT o;
    VariantInit(&o);
    V_VT(&o) = VT_UNKNOWN;
    // Clearing a null reference releases nothing. The 13 in the message is the numeric value of
    // VT_UNKNOWN.
    V_UNKNOWN(&o) = nullptr;
    item_result ro;
    std::string eo;
    EXPECT_EQ(run(o, ro, eo), "1");
    EXPECT_EQ(eo, "cannot convert WMI result of type 13 to VT_BSTR");
    EXPECT_EQ(ro.kinds, 0u);
}

int wmi(const char* key, item_result& result)
{
    return call_item(wmi_get_item, key, result);
}

// One query for each kind of value: text, integer and Boolean. The checks are loose where the
// answer depends on the host.
TEST(WmiGet, QueriesOfWinesCimv2)
{
    item_result caption, count, boolean;
    ASSERT_EQ(wmi("wmi.get[root\\cimv2,select Caption from Win32_OperatingSystem]", caption), 0);
    EXPECT_EQ(caption.kinds, RESULT_TEXT);
    EXPECT_THAT(caption.text_value, ::testing::StartsWith("Microsoft Windows"));
    ASSERT_EQ(wmi("wmi.get[root\\cimv2,select NumberOfLogicalProcessors from Win32_Processor]", count), 0);
    EXPECT_EQ(count.kinds, RESULT_UINT64);
    EXPECT_GE(count.uint_value, 1u);
    ASSERT_EQ(wmi("wmi.get[root\\cimv2,select AcceptStop from Win32_Service where Name='RpcSs']", boolean), 0);
    EXPECT_THAT(boolean.text_value, ::testing::AnyOf("True", "False"));
}

// Covers too few and too many parameters, an unknown namespace, a malformed query, an unknown
// class, and a valid query that matches no row, which counts as a failure too.
TEST(WmiGet, FailuresLeaveTheResultEmpty)
{
    const char* keys[] = {
        "wmi.get[root\\cimv2]",
        "wmi.get[root\\cimv2,select Caption from Win32_OperatingSystem,x]",
        "wmi.get[root\\nosuchspace,select Caption from Win32_OperatingSystem]",
        "wmi.get[root\\cimv2,selec Caption frm]",
        "wmi.get[root\\cimv2,select Caption from Win32_NoSuchClass]",
        "wmi.get[root\\cimv2,select Name from Win32_Service where Name='qrn-none']",
    };
    for (const char* key : keys) {
        item_result result;
        EXPECT_NE(wmi(key, result), 0) << key;
        EXPECT_EQ(result.kinds, 0u) << key;
    }
}

// Each listener thread joins the apartment on its own first request.
TEST(WmiGet, RequestsFromOtherThreads)
{
    // -1 shows a thread that never stored its code. Each thread writes only its own element and
    // the array is read after the joins, so no lock is needed.
    int codes[3] = {-1, -1, -1};
    std::thread threads[3];
    for (int i = 0; i < 3; ++i)
        threads[i] = std::thread([&codes, i] {
            // i is captured by value, since the loop goes on changing it while the threads run.
            item_result result;
            codes[i] = wmi("wmi.get[root\\cimv2,select Caption from Win32_OperatingSystem]", result);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_THAT(codes, ::testing::Each(0));
}

}  // namespace
