/*
 * Exercises a JSON reader that works in place: a json_span is a pair of pointers to the opening
 * and closing bracket inside the caller's text, so that text has to outlive the span.
 * json_span_open validates a whole text, json_span_open_member and json_span_open_brackets narrow
 * down to nested parts, and json_span_next_element steps through them. Values are decoded into a
 * buffer of the caller by json_span_get_value and json_copy_string. Failures show in the return
 * value, and some also set a last error kept per thread; tests preset that error to see which
 * calls leave it alone.
 */
#include "qrnjson/json.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Opens the text or fails the test.
json_span open_text(const char* text)
{
    json_span span;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. A
    // failure is recorded, but the caller goes on.
    EXPECT_EQ(json_span_open(text, &span), SUCCEED) << text << ": " << json_last_error();
    return span;
}

TEST(JsonSpan, OpensTheTopLevelObject)
{
    const char* text = " \r\n\t{\"a\":[1,{}]} \n";
    json_span span;
    ASSERT_EQ(json_span_open(text, &span), SUCCEED);
    // Four white space characters come first. The object takes 12 characters, offsets 4 to 15, and
    // end points at the closing bracket itself, not past it.
    EXPECT_EQ(span.start, text + 4);
    EXPECT_EQ(span.end, text + 15);
    EXPECT_EQ(*span.end, '}');

    const json_span empty = open_text("{}");
    EXPECT_EQ(json_span_next_element(&empty, nullptr), nullptr);
}

TEST(JsonSpan, EmptyTextFailsWithoutAMessage)
{
    for (const char* text : {"", " \t\r\n"}) {
        // Shows that empty input neither sets nor clears the message, so a caller has to rely on
        // the return value.
        json_set_last_error("untouched");
        json_span span;
        EXPECT_EQ(json_span_open(text, &span), FAIL);
        EXPECT_STREQ(json_last_error(), "untouched");
    }
}

TEST(JsonSpan, InvalidTextCarriesTheValidatorMessage)
{
    // The message quotes the text from the place of the error to its end, as in 'tru}'. When the
    // text simply stops there is nothing to quote.
    const std::pair<const char*, const char*> cases[] = {
        {"[1]",
         "cannot parse as a valid JSON object: invalid object format, expected opening "
         "character '{' at: '[1]'"},
        {"  {\"a\":tru}",
         "cannot parse as a valid JSON object: invalid literal value at: 'tru}'"},
        {"{\"a\":\"", "cannot parse as a valid JSON object: unexpected end of string data"},
    };
    for (auto [text, message] : cases) {
        json_span span;
        EXPECT_EQ(json_span_open(text, &span), FAIL);
        EXPECT_STREQ(json_last_error(), message);
    }
}

TEST(JsonSpan, LastErrorIsCutAt254Characters)
{
    // The 400 letters after the value are quoted in the message and push it past the buffer.
    const std::string text = "{\"a\":1 " + std::string(400, 'x') + "}";
    json_span span;
    ASSERT_EQ(json_span_open(text.c_str(), &span), FAIL);
    const std::string error = json_last_error();
    // JSON_ERROR_SIZE includes the terminator.
    EXPECT_EQ(error.size(), JSON_ERROR_SIZE - 1);
    // A search from the back limited to position 0 finds a match only at the very start, so this
    // is a prefix test.
    EXPECT_EQ(error.rfind("cannot parse as a valid JSON object: invalid object format, "
                          "expected closing character '}' at: 'xxx",
                          0),
              0u);
}

TEST(JsonSpan, LastErrorBelongsToTheThread)
{
    json_set_last_error("main thread");
    std::string seen_before, seen_after;
    std::thread other([&] {
        seen_before = json_last_error();
        json_span span;
        json_span_open("[]", &span);
        seen_after = json_last_error();
    });
    // The strings are written by the other thread and may be read only after the join.
    other.join();
    // A new thread starts with an empty message, whatever the main thread has set.
    EXPECT_EQ(seen_before, "");
    EXPECT_NE(seen_after, "");
    EXPECT_STREQ(json_last_error(), "main thread");
}

// size is the size told to the function, not that of the real array, so small values show the
// cutting.
struct value_case {
    const char* text;
    const char* name;
    std::size_t size;
    int result;
    const char* value;  // destination after the call
    const char* error;  // last error after the call, or none if untouched
};

TEST(JsonSpan, GetValueByKind)
{
    // A number is copied as text up to the first character that is not a digit: 1.75 gives "1" and
    // -2e10 gives "-2". Size 3 leaves room for two characters of 12345. A null succeeds with empty
    // text; true and false fail with a message, arrays and objects without one. Of two equal names
    // the first wins, names inside nested objects are skipped, and escapes in a name are decoded
    // before comparing.
    const value_case cases[] = {
        {"{\"a\":\"text\"}", "a", 2048, SUCCEED, "text", nullptr},
        {"{\"a\":\"\"}", "a", 2048, SUCCEED, "", nullptr},
        {"{\"a\":123}", "a", 2048, SUCCEED, "123", nullptr},
        {"{\"a\":-45}", "a", 2048, SUCCEED, "-45", nullptr},
        {"{\"a\":1.75}", "a", 2048, SUCCEED, "1", nullptr},
        {"{\"a\":-2e10}", "a", 2048, SUCCEED, "-2", nullptr},
        {"{\"a\":12345}", "a", 3, SUCCEED, "12", nullptr},
        {"{\"a\":null}", "a", 2048, SUCCEED, "", nullptr},
        {"{\"a\":\"abcdef\"}", "a", 4, SUCCEED, "abc", nullptr},
        {"{\"a\":true}", "a", 2048, FAIL, "before", "Invalid type of JSON value \"true}\""},
        {"{\"a\":false,\"b\":1}", "a", 2048, FAIL, "before",
         "Invalid type of JSON value \"false,\"b\":1}\""},
        {"{\"a\":[1]}", "a", 2048, FAIL, "before", nullptr},
        {"{\"a\":{}}", "a", 2048, FAIL, "before", nullptr},
        {"{\"a\":1}", "b", 2048, FAIL, "before", "Can't find pair with name \"b\""},
        {"{\"a\":1}", "A", 2048, FAIL, "before", "Can't find pair with name \"A\""},
        {"{\"a\":1,\"a\":2}", "a", 2048, SUCCEED, "1", nullptr},
        {"{ \"x\" : [1, \"a,}\"] , \"a\" :\t\"v\" }", "a", 2048, SUCCEED, "v", nullptr},
        {"{\"o\":{\"a\":1},\"a\":2}", "a", 2048, SUCCEED, "2", nullptr},
        {"{\"x\\\"y\":\"q\"}", "x\"y", 2048, SUCCEED, "q", nullptr},
    };
    for (const auto& c : cases) {
        const json_span span = open_text(c.text);
        json_set_last_error("untouched");
        // A failed lookup must leave this text in place.
        char destination[2048] = "before";
        EXPECT_EQ(json_span_get_value(&span, c.name, destination, c.size), c.result) << c.text;
        EXPECT_STREQ(destination, c.value) << c.text;
        EXPECT_STREQ(json_last_error(), c.error != nullptr ? c.error : "untouched") << c.text;
    }
}

TEST(JsonSpan, LongNamesAreComparedCutTo2047Bytes)
{
    const std::string name2047(2047, 'n');
    // Once cut, the first name equals name2047, so it is found before the pair that matches
    // exactly.
    const std::string text = "{\"" + name2047 + "tail\":\"long\",\"" + name2047 + "\":\"exact\"}";
    const json_span span = open_text(text.c_str());
    char destination[16];
    ASSERT_EQ(json_span_get_value(&span, name2047.c_str(), destination, sizeof(destination)),
              SUCCEED);
    EXPECT_STREQ(destination, "long");
    // The name asked for is not cut: its 2051 bytes match neither pair.
    EXPECT_EQ(json_span_get_value(&span, (name2047 + "tail").c_str(), destination,
                                  sizeof(destination)),
              FAIL);
}

// Positions of every element of the span, as offsets from the text.
std::vector<std::ptrdiff_t> element_offsets(const char* text, const json_span& span)
{
    std::vector<std::ptrdiff_t> offsets;
    // A null position asks for the first element, and each result is passed back in to get the
    // next.
    for (const char* p = json_span_next_element(&span, nullptr); p != nullptr;
         p = json_span_next_element(&span, p))
        offsets.push_back(p - text);
    return offsets;
}

TEST(JsonSpan, NextElementWalksArraysAndObjects)
{
    struct walk_case {
        const char* text;
        std::vector<std::ptrdiff_t> offsets;
    };
    // In an object the position is that of the name's opening quote. In the third case the commas
    // at 21, inside the nested array, and the one within the string start no new element, which
    // leaves 2, 10 and 27.
    const walk_case cases[] = {
        {"{}", {}},
        {"{\"a\":1}", {1}},
        {"{ \"a\":1 ,\n\"b\":{\"c\":[2,3]}, \"d\":\"x,]}\\\"\"}", {2, 10, 27}},
        // The element itself is handed back; after the last one comes none.
        {"{\"a\":[],\"b\":[[]]}", {1, 8}},
    };
    for (const auto& c : cases) {
        const json_span span = open_text(c.text);
        EXPECT_EQ(element_offsets(c.text, span), c.offsets) << c.text;
    }

    const char* text = "{\"list\":[ 1, \"two\" ,{\"k\":[3]},[4,5],null ]}";
    json_span object = open_text(text);
    json_span list;
    ASSERT_EQ(json_span_open_member(&object, "list", &list), SUCCEED);
    EXPECT_EQ(list.start, text + 8);
    EXPECT_EQ(list.end, text + 41);
    // Here the position is the first character of each value, with blanks before it skipped.
    EXPECT_EQ(element_offsets(text, list), (std::vector<std::ptrdiff_t>{10, 13, 20, 30, 36}));
}

TEST(JsonSpan, WhiteSpaceOnlyArrayIsNotEmpty)
{
    const char* text = "{\"data\":[ ]}";
    const json_span object = open_text(text);
    json_span data;
    ASSERT_EQ(json_span_open_member(&object, "data", &data), SUCCEED);
    const char* first = json_span_next_element(&data, nullptr);
    // The blank is skipped and the closing bracket itself is handed back, where "{}" gives null. A
    // loop over such an array therefore runs once, and opening that position is what fails.
    ASSERT_EQ(first, data.end);
    json_span element;
    EXPECT_EQ(json_span_open_brackets(first, &element), FAIL);
    EXPECT_STREQ(json_last_error(), "Can't open JSON object or array \"]}\"");
    // Stepping on from the closing bracket ends the walk.
    EXPECT_EQ(json_span_next_element(&data, first), nullptr);
}

TEST(JsonSpan, OpenBrackets)
{
    struct bracket_case {
        const char* text;
        std::ptrdiff_t end;  // offset of the closing bracket, -1 for failure
    };
    // Text after the matching bracket is ignored. Brackets inside strings do not count, and an
    // escaped quote does not end a string: in the fourth case the bracket at 4 is still text and
    // the one at 6 closes.
    const bracket_case cases[] = {
        {"{}", 1},
        {"[]tail", 1},
        {"{\"a\":[1,{\"b\":\"]}\"}]} ,", 19},
        {"[\"\\\"]\"]", 6},
        {"[[1],{}]", 7},
        {"{]", -1},
        {"[}", -1},
        {"[[}]", 3},  // only the outermost pair is compared
        {"{\"a\":1", -1},
        {"[\"abc\\", -1},
        {"[\"abc]", -1},
        {"x{}", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        json_span span;
        const int result = json_span_open_brackets(c.text, &span);
        if (c.end < 0) {
            EXPECT_EQ(result, FAIL) << c.text;
            // The message quotes at most 64 characters of the text.
            EXPECT_EQ(json_last_error(),
                      "Can't open JSON object or array \"" + std::string(c.text).substr(0, 64) +
                          "\"");
        } else {
            ASSERT_EQ(result, SUCCEED) << c.text;
            EXPECT_EQ(span.start, c.text);
            EXPECT_EQ(span.end, c.text + c.end) << c.text;
        }
    }
}

TEST(JsonSpan, OpenMemberNeedsAnObjectOrArray)
{
    const json_span object = open_text("{\"n\":1,\"o\":{\"x\":2},\"s\":\"{}\"}");
    json_span member;
    ASSERT_EQ(json_span_open_member(&object, "o", &member), SUCCEED);
    char value[8];
    ASSERT_EQ(json_span_get_value(&member, "x", value, sizeof(value)), SUCCEED);
    EXPECT_STREQ(value, "2");

    EXPECT_EQ(json_span_open_member(&object, "n", &member), FAIL);
    // The quoted text starts at the member's value and runs on to the end of the whole document,
    // not just of the member.
    EXPECT_STREQ(json_last_error(), "Can't open JSON object or array \"1,\"o\":{\"x\":2},\"s\":\"{}\"}\"");
    // The string holds brackets, but the value begins with a quote and so cannot be opened.
    EXPECT_EQ(json_span_open_member(&object, "s", &member), FAIL);
    EXPECT_EQ(json_span_open_member(&object, "missing", &member), FAIL);
    EXPECT_STREQ(json_last_error(), "Can't find pair with name \"missing\"");
}

TEST(JsonCopyString, DecodesEscapes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\"plain\"", "plain"},
        {"\"\\\"\\/\\\\\"", "\"/\\"},
        {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {"\"caf\\u00e9\"", "caf\xe9"},
        {"\"caf\\u00E9\"", "caf\xe9"},
        {"\"\\u12aB\"", "\xab"},  // only the last two digits count
        {"\"\\u0041\\u0001\"", "A\x01"},
        {"\"\xc3\xa9\"", "\xc3\xa9"},
        {"\"\"", ""},
    };
    for (auto [text, decoded] : cases) {
        char destination[64];
        const char* after = json_copy_string(text, destination, sizeof(destination));
        // The returned pointer is just past the closing quote.
        EXPECT_EQ(after, text + std::string(text).size()) << text;
        EXPECT_STREQ(destination, decoded) << text;
    }
}

TEST(JsonCopyString, FullDestinationStillFindsTheEnd)
{
    struct cut_case {
        const char* text;
        std::size_t size;
        const char* copied;
    };
    // The size includes the terminator, so 1 leaves room for no character at all. After the buffer
    // is full the scan still has to honour escapes: with size 3 the escaped quote behind ab is not
    // copied, yet it must not be taken for the end.
    const cut_case cases[] = {
        {"\"ab\\\"cd\",1", 3, "ab"},
        {"\"ab\\\"cd\",1", 4, "ab\""},
        {"\"\\u00e9\\u00e9x\"z", 2, "\xe9"},
        {"\"abc\"", 1, ""},
    };
    for (const auto& c : cases) {
        char destination[16];
        const char* after = json_copy_string(c.text, destination, c.size);
        ASSERT_NE(after, nullptr) << c.text;
        EXPECT_EQ(*(after - 1), '"') << c.text;
        // No quote may follow, or the scan stopped at one inside the string.
        EXPECT_EQ(std::string(after).find_first_of('"'), std::string::npos) << c.text;
        EXPECT_STREQ(destination, c.copied) << c.text;
    }
}

TEST(JsonCopyString, CutOffStringsFail)
{
    for (const char* text : {"\"abc", "\"ab\\", "\"ab\\\"", "\"\\u00", "\""}) {
        char destination[16];
        EXPECT_EQ(json_copy_string(text, destination, sizeof(destination)), nullptr) << text;
    }
    // Without an opening quote the call fails before it writes anything.
    char destination[16] = "kept";
    EXPECT_EQ(json_copy_string("abc\"", destination, sizeof(destination)), nullptr);
    EXPECT_STREQ(destination, "kept");
}

TEST(JsonCopyString, UnknownEscapeIsDroppedAndReported)
{
    char destination[16];
    testing::internal::CaptureStderr();
    // Only the backslash and the letter after it are dropped. The q disappears and b stays; the u
    // disappears because 12x4 is not four hex digits, and those four characters are then copied as
    // plain text.
    const char* text = "\"a\\qb\\u12x4\"";
    const char* after = json_copy_string(text, destination, sizeof(destination));
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, text + 12);
    EXPECT_STREQ(destination, "ab12x4");
    EXPECT_NE(output.find("ERROR [file:"), std::string::npos) << output;
    EXPECT_NE(output.find("] Something impossible has just happened.\n"), std::string::npos)
        << output;
}

TEST(JsonRoundTrip, EveryByteWrittenReadsBackUnchanged)
{
    std::string value;
    // Starts at 1 because a zero byte would end the C string.
    for (int byte = 1; byte < 256; ++byte)
        value += static_cast<char>(byte);

    json_writer j;
    json_writer_init(&j, 4096);
    json_writer_open_object(&j, "o");
    // The same bytes serve as name and as value, so both ways of writing are covered.
    json_writer_add_string(&j, value.c_str(), value.c_str(), JSON_KIND_STRING);
    // The largest 64-bit value; it is read back as digits, so no conversion can overflow.
    json_writer_add_uint64(&j, "n", 18446744073709551615ULL);

    // The object was never closed explicitly, yet the buffer already has to be complete JSON at
    // this point.
    const json_span top = open_text(j.buffer);
    json_span inner;
    ASSERT_EQ(json_span_open_member(&top, "o", &inner), SUCCEED);
    char read[512];
    ASSERT_EQ(json_span_get_value(&inner, value.c_str(), read, sizeof(read)), SUCCEED);
    EXPECT_EQ(std::string(read), value);
    ASSERT_EQ(json_span_get_value(&inner, "n", read, sizeof(read)), SUCCEED);
    EXPECT_STREQ(read, "18446744073709551615");
}

TEST(JsonSpan, ActiveChecksReplyWalk)
{
    const char* reply =
        "{\n\t\"response\":\"success\",\n\t\"data\":[\n"
        "\t\t{\"key\":\"log[C:\\\\app.log]\",\"delay\":30,\"lastlogsize\":0,\"mtime\":0},\n"
        "\t\t{\"key\":\"agent.ping\",\"key_orig\":\"agent.ping\",\"delay\":60,\"lastlogsize\":0}],\n"
        "\t\"regexp\":[{\"name\":\"errors\",\"expression\":\"err|fail\",\"expression_type\":0,"
        "\"exp_delimiter\":\",\",\"case_sensitive\":1}]}";
    const json_span top = open_text(reply);
    // One buffer serves every lookup, so a value to be kept is copied into a string before the
    // next call.
    char value[2048];
    ASSERT_EQ(json_span_get_value(&top, "response", value, sizeof(value)), SUCCEED);
    EXPECT_STREQ(value, "success");

    json_span data;
    ASSERT_EQ(json_span_open_member(&top, "data", &data), SUCCEED);
    std::vector<std::string> keys, delays;
    for (const char* p = json_span_next_element(&data, nullptr); p != nullptr;
         p = json_span_next_element(&data, p)) {
        json_span item;
        // Each element becomes a span of its own, which confines the lookups of key and delay to
        // that one check.
        ASSERT_EQ(json_span_open_brackets(p, &item), SUCCEED);
        ASSERT_EQ(json_span_get_value(&item, "key", value, sizeof(value)), SUCCEED);
        keys.emplace_back(value);
        ASSERT_EQ(json_span_get_value(&item, "delay", value, sizeof(value)), SUCCEED);
        delays.emplace_back(value);
    }
    // The reply holds two backslashes in the path, an escape that decodes to one.
    EXPECT_EQ(keys, (std::vector<std::string>{"log[C:\\app.log]", "agent.ping"}));
    EXPECT_EQ(delays, (std::vector<std::string>{"30", "60"}));

    json_span regexps;
    ASSERT_EQ(json_span_open_member(&top, "regexp", &regexps), SUCCEED);
    json_span rule;
    // The array has a single rule, so its first element is opened without a loop.
    ASSERT_EQ(json_span_open_brackets(json_span_next_element(&regexps, nullptr), &rule), SUCCEED);
    ASSERT_EQ(json_span_get_value(&rule, "exp_delimiter", value, sizeof(value)), SUCCEED);
    // The comma is the value here and must not be taken for the separator between two pairs.
    EXPECT_STREQ(value, ",");
}

}  // namespace
