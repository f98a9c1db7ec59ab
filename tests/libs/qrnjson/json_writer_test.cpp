#include "qrnjson/json.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string text_of(const json_writer& j)
{
    return std::string(j.buffer);
}

// One byte as the protocol writes it inside a string, spelled out rule by
// rule so that a wrong entry in the writer's table shows.
std::string escaped_byte(unsigned char c)
{
    switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '/': return "\\/";
    case '\\': return "\\\\";
    default: break;
    }
    if (c < 0x20 || c == 0x7f) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        return u;
    }
    return std::string(1, static_cast<char>(c));
}

TEST(JsonWriter, InitAloneIsAnEmptyObjectInTheStaticArea)
{
    json_writer j;
    json_writer_init(&j, 4096);
    EXPECT_EQ(text_of(j), "{}");
    EXPECT_EQ(j.buffer, j.static_area);
    EXPECT_EQ(j.capacity, 4096u);
    // size leaves out the NUL, offset 1 is the insertion point between the two braces, and level 1
    // is the top-level object itself.
    EXPECT_EQ(j.size, 2);
    EXPECT_EQ(j.offset, 1);
    EXPECT_EQ(j.level, 1);
    EXPECT_EQ(j.status, JSON_STATUS_EMPTY);
    json_writer_release(&j);
    EXPECT_EQ(j.buffer, nullptr);
}

TEST(JsonWriter, ActiveChecksRequestLayout)
{
    // A null pointer or a zero port means the member is not written at all, so the first row's
    // request ends right after host.
    struct request_case {
        const char* metadata;
        const char* ip;
        std::uint64_t port;
        const char* expected;
    };
    const request_case cases[] = {
        {nullptr, nullptr, 0,
         "{\n\t\"request\":\"active checks\",\n\t\"host\":\"Quorin server\"}"},
        {"Linux db 2", "10.0.0.5", 10055,
         "{\n\t\"request\":\"active checks\",\n\t\"host\":\"Quorin server\","
         "\n\t\"host_metadata\":\"Linux db 2\",\n\t\"ip\":\"10.0.0.5\",\n\t\"port\":10055}"},
    };
    for (const auto& c : cases) {
        json_writer j;
        json_writer_init(&j, 4096);
        json_writer_add_string(&j, "request", "active checks", JSON_KIND_STRING);
        json_writer_add_string(&j, "host", "Quorin server", JSON_KIND_STRING);
        if (c.metadata != nullptr)
            json_writer_add_string(&j, "host_metadata", c.metadata, JSON_KIND_STRING);
        if (c.ip != nullptr)
            json_writer_add_string(&j, "ip", c.ip, JSON_KIND_STRING);
        if (c.port != 0)
            json_writer_add_uint64(&j, "port", c.port);
        EXPECT_EQ(text_of(j), c.expected);
        EXPECT_EQ(j.size, static_cast<std::int32_t>(std::string(c.expected).size()));
        EXPECT_EQ(j.buffer, j.static_area);
        json_writer_release(&j);
    }
}

TEST(JsonWriter, AgentDataUploadLayout)
{
    json_writer j;
    json_writer_init(&j, 4096);
    json_writer_add_string(&j, "request", "agent data", JSON_KIND_STRING);
    json_writer_open_array(&j, "data");

    json_writer_open_object(&j, nullptr);
    json_writer_add_string(&j, "host", "h1", JSON_KIND_STRING);
    json_writer_add_string(&j, "key", "agent.ping", JSON_KIND_STRING);
    json_writer_add_string(&j, "value", "1", JSON_KIND_STRING);
    json_writer_add_uint64(&j, "clock", 1418650000);
    json_writer_add_uint64(&j, "ns", 123456789);
    // The level was 1 at the top, 2 in data and 3 in this object; closing returns to 2, so the
    // next object becomes the second element of data.
    ASSERT_EQ(json_writer_close_level(&j), SUCCEED);

    json_writer_open_object(&j, nullptr);
    json_writer_add_string(&j, "host", "h1", JSON_KIND_STRING);
    json_writer_add_string(&j, "key", "eventlog[System]", JSON_KIND_STRING);
    json_writer_add_string(&j, "value", "disk C:/ full", JSON_KIND_STRING);
    json_writer_add_uint64(&j, "lastlogsize", 1234);
    json_writer_add_uint64(&j, "timestamp", 1418649999);
    json_writer_add_string(&j, "source", "Disk", JSON_KIND_STRING);
    json_writer_add_uint64(&j, "severity", 2);
    json_writer_add_uint64(&j, "eventid", 11);
    json_writer_add_uint64(&j, "clock", 1418650001);
    json_writer_add_uint64(&j, "ns", 5);
    ASSERT_EQ(json_writer_close_level(&j), SUCCEED);

    // Closes data itself. Without this the last clock and ns would land inside the array instead
    // of beside it at the top level.
    ASSERT_EQ(json_writer_close_level(&j), SUCCEED);
    json_writer_add_uint64(&j, "clock", 1418650002);
    json_writer_add_uint64(&j, "ns", 0);

    // Each member starts a new line with one tab per open level, so those inside the data objects
    // have three. Closing brackets follow the last member directly, as in 5}].
    EXPECT_EQ(text_of(j),
              "{\n"
              "\t\"request\":\"agent data\",\n"
              "\t\"data\":[\n"
              "\t\t{\n"
              "\t\t\t\"host\":\"h1\",\n"
              "\t\t\t\"key\":\"agent.ping\",\n"
              "\t\t\t\"value\":\"1\",\n"
              "\t\t\t\"clock\":1418650000,\n"
              "\t\t\t\"ns\":123456789},\n"
              "\t\t{\n"
              "\t\t\t\"host\":\"h1\",\n"
              "\t\t\t\"key\":\"eventlog[System]\",\n"
              "\t\t\t\"value\":\"disk C:\\/ full\",\n"
              "\t\t\t\"lastlogsize\":1234,\n"
              "\t\t\t\"timestamp\":1418649999,\n"
              "\t\t\t\"source\":\"Disk\",\n"
              "\t\t\t\"severity\":2,\n"
              "\t\t\t\"eventid\":11,\n"
              "\t\t\t\"clock\":1418650001,\n"
              "\t\t\t\"ns\":5}],\n"
              "\t\"clock\":1418650002,\n"
              "\t\"ns\":0}");
    EXPECT_EQ(j.size, static_cast<std::int32_t>(std::string(j.buffer).size()));
    EXPECT_EQ(j.level, 1);
}

TEST(JsonWriter, EscapesValuesAndNames)
{
    struct escape_case {
        const char* value;
        const char* written;
    };
    const escape_case cases[] = {
        {"a\tb", "\"a\\tb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:/dir", "\"C:\\/dir\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"\x01", "\"\\u0001\""},
        {"\x1f\x7f", "\"\\u001f\\u007f\""},
        {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
        {"\x0b\x1b", "\"\\u000b\\u001b\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\x80\xff", "\"\x80\xff\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        json_writer j;
        json_writer_init(&j, 4096);
        json_writer_add_string(&j, "v", c.value, JSON_KIND_STRING);
        EXPECT_EQ(text_of(j), std::string("{\n\t\"v\":") + c.written + "}") << c.value;
        EXPECT_EQ(j.size, static_cast<std::int32_t>(std::string(j.buffer).size()));
    }

    json_writer j;
    json_writer_init(&j, 4096);
    json_writer_open_object(&j, "a/\"b\"");
    // Names are escaped like values. JSON_KIND_INT drops the quotes but not the escaping, so 1/2
    // comes out as 1\/2.
    json_writer_add_string(&j, "n\t", "1/2", JSON_KIND_INT);
    EXPECT_EQ(text_of(j), "{\n\t\"a\\/\\\"b\\\"\":{\n\t\t\"n\\t\":1\\/2}}");
}

// Every byte alone, at the ends of a text and between runs that are copied
// whole; the size the writer counted must be the size it wrote.
TEST(JsonWriter, EveryByteIsEscapedAloneAndBetweenRuns)
{
    const std::string run(300, 'x');
    for (int b = 1; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const std::string e = escaped_byte(static_cast<unsigned char>(b));
        const std::pair<std::string, std::string> cases[] = {
            {std::string(1, c), e},
            {c + run + c + c + "ab" + c, e + run + e + e + "ab" + e},
        };
        for (const auto& [value, written] : cases) {
            json_writer j;
            json_writer_init(&j, 4096);
            json_writer_add_string(&j, nullptr, value.c_str(), JSON_KIND_STRING);
            ASSERT_EQ(text_of(j), "{\"" + written + "\"}") << "byte " << b;
            ASSERT_EQ(j.size, static_cast<std::int32_t>(text_of(j).size())) << "byte " << b;
        }
    }
}

TEST(JsonWriter, MissingValueIsNullWhateverTheKind)
{
    json_writer j;
    json_writer_init(&j, 4096);
    json_writer_add_string(&j, "s", nullptr, JSON_KIND_STRING);
    json_writer_add_string(&j, "i", nullptr, JSON_KIND_INT);
    json_writer_open_array(&j, "a");
    // A null name leaves out the name and its colon, as an array element needs; a null value
    // becomes the bare word null, without quotes.
    json_writer_add_string(&j, nullptr, nullptr, JSON_KIND_STRING);
    json_writer_add_string(&j, nullptr, "x", JSON_KIND_STRING);
    EXPECT_EQ(text_of(j), "{\n\t\"s\":null,\n\t\"i\":null,\n\t\"a\":[null,\"x\"]}");
}

TEST(JsonWriter, ArrayElementsAndNestedObjects)
{
    json_writer j;
    json_writer_init(&j, 4096);
    json_writer_open_array(&j, "n");
    json_writer_add_uint64(&j, nullptr, 1);
    json_writer_add_uint64(&j, nullptr, 2);
    json_writer_close_level(&j);
    json_writer_open_array(&j, "o");
    json_writer_open_object(&j, nullptr);
    json_writer_close_level(&j);
    json_writer_open_object(&j, nullptr);
    json_writer_open_array(&j, nullptr);
    // Plain numbers share a line, while an object inside an array starts a new, indented one. Four
    // levels are still open here, yet the text is already balanced.
    EXPECT_EQ(text_of(j), "{\n\t\"n\":[1,2],\n\t\"o\":[\n\t\t{},\n\t\t{\n\t\t\t[]}]}");
    EXPECT_EQ(j.level, 4);
}

TEST(JsonWriter, Uint64WritesAllDigitsBare)
{
    // The last value is 2^64 - 1; passing it through a signed or narrower type would change the
    // digits.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {10050, "10050"}, {18446744073709551615ULL, "18446744073709551615"}};
    for (auto [value, digits] : cases) {
        json_writer j;
        json_writer_init(&j, 4096);
        json_writer_add_uint64(&j, "n", value);
        EXPECT_EQ(text_of(j), std::string("{\n\t\"n\":") + digits + "}");
    }
}

TEST(JsonWriter, ClosingTheTopLevelFailsAndChangesNothing)
{
    json_writer j;
    json_writer_init(&j, 4096);
    json_writer_open_object(&j, "a");
    json_writer_add_uint64(&j, "b", 1);
    EXPECT_EQ(json_writer_close_level(&j), SUCCEED);
    // Plants an older message, so the check below proves that the failing close replaced it.
    json_set_last_error("earlier");

    // The fields are saved along with the text because an offset moved by the failed close would
    // not show until the next member is added.
    const std::string before = text_of(j);
    const std::int32_t offset = j.offset, size = j.size, status = j.status;
    EXPECT_EQ(json_writer_close_level(&j), FAIL);
    EXPECT_STREQ(json_last_error(), "cannot close top level object");
    EXPECT_EQ(text_of(j), before);
    EXPECT_EQ(j.offset, offset);
    EXPECT_EQ(j.size, size);
    EXPECT_EQ(j.status, status);
    EXPECT_EQ(j.level, 1);

    // The document goes on after the failed close.
    json_writer_add_uint64(&j, "c", 2);
    EXPECT_EQ(text_of(j), "{\n\t\"a\":{\n\t\t\"b\":1},\n\t\"c\":2}");
}

// Appends numbered members until the text is at least `length` long, keeping
// a copy of what the text must be.
void fill_to(json_writer* j, std::string* expected, std::size_t length)
{
    // Static, so the numbering carries on across calls and a document filled in several steps gets
    // no repeated names.
    static int n = 0;
    while (expected->size() < length) {
        const std::string name = "m" + std::to_string(n++);
        const std::string value(50, 'x');
        json_writer_add_string(j, name.c_str(), value.c_str(), JSON_KIND_STRING);
        // Inserts before the last character, the closing brace. An empty document has size 2, so
        // its first member gets no comma: m0 adds 59 bytes, m1 adds 60.
        expected->insert(expected->size() - 1, (expected->size() > 2 ? ",\n\t\"" : "\n\t\"") +
                                                   name + "\":\"" + value + "\"");
    }
}

TEST(JsonWriter, OutgrowingTheStaticAreaMovesToTheHeapThenDoubles)
{
    json_writer j;
    json_writer_init(&j, 4096);
    std::string expected = "{}";

    // With members of about 60 bytes the text ends a little past 4000, which still leaves room for
    // the NUL within 4096.
    fill_to(&j, &expected, 4000);
    EXPECT_EQ(j.buffer, j.static_area);
    EXPECT_EQ(j.capacity, 4096u);

    // Passing 4095 bytes forces the move to the heap; the text comparison shows that the members
    // written earlier were carried over.
    fill_to(&j, &expected, 4200);
    EXPECT_NE(j.buffer, j.static_area);
    EXPECT_EQ(j.capacity, 8192u);
    EXPECT_EQ(text_of(j), expected);

    fill_to(&j, &expected, 9000);
    EXPECT_EQ(j.capacity, 16384u);
    EXPECT_EQ(text_of(j), expected);
    EXPECT_EQ(j.size, static_cast<std::int32_t>(expected.size()));

    json_writer_release(&j);
    EXPECT_EQ(j.buffer, nullptr);

    // A writer started again begins in the static area.
    json_writer_init(&j, 4096);
    std::string again = "{}";
    fill_to(&j, &again, 9000);
    // The buffer must really have left the static area here, or the check after the next init
    // would prove nothing.
    ASSERT_NE(j.buffer, j.static_area);
    json_writer_init(&j, 4096);
    EXPECT_EQ(j.buffer, j.static_area);
    EXPECT_EQ(text_of(j), "{}");
}

TEST(JsonWriter, CapacityRules)
{
    struct capacity_case {
        std::size_t initial;
        std::size_t text_length;  // after one member added to the empty document
        std::uint32_t capacity;
        bool in_static_area;
    };
    // The space needed is the text plus its NUL. 4096 bytes of text need 4097, so 4096 doubles to
    // 8192; 9000 bytes take two doublings within one insertion; 5000 bytes need 5001, so 5000
    // doubles to 10000.
    const capacity_case cases[] = {
        {0, 0, 4096, true},          // small requests always use the static area
        {4096, 4095, 4096, true},    // 4095 bytes and the NUL still fit
        {4096, 4096, 8192, false},
        {4096, 9000, 16384, false},  // doubled until the insertion fits
        {5000, 0, 5000, false},      // a larger first request gets exactly that
        {5000, 4999, 5000, false},
        {5000, 5000, 10000, false},
    };
    for (const auto& c : cases) {
        json_writer j;
        json_writer_init(&j, c.initial);
        // Length 0 checks the capacity straight after init. Any other length must be at least 10,
        // or the unsigned subtraction below would wrap.
        if (c.text_length > 0) {
            // {\n\t"v":"..."} is 10 bytes around the value.
            const std::string value(c.text_length - 10, 'y');
            json_writer_add_string(&j, "v", value.c_str(), JSON_KIND_STRING);
            EXPECT_EQ(std::string(j.buffer), "{\n\t\"v\":\"" + value + "\"}");
        }
        EXPECT_EQ(j.capacity, c.capacity) << c.initial << " " << c.text_length;
        EXPECT_EQ(j.buffer == j.static_area, c.in_static_area) << c.initial << " " << c.text_length;
    }
}

}  // namespace
