/*
 * Runs json_check_syntax over tables of texts and compares both its return value and its error
 * text. An accepted text returns the number of bytes up to and including the closing brace of the
 * top-level object; a rejected one returns 0 and fills in a message. Both tables go through
 * check(), which decides from the expected length what the error must hold. The later tests cover
 * a null error pointer, a very long message and the nesting limit.
 */
#include "qrnjson/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row. The shortest accepted text, {}, has length 2, so 0 is free to mean rejected;
// accepted rows leave error empty and it is not read.
struct syntax_case {
    std::string text;
    std::size_t length;  // 0: rejected
    std::string error;   // the validator's message when rejected
};

void check(const syntax_case& c)
{
    // The marker shows that a successful call leaves the caller's string alone; an empty start
    // value could not tell that from being cleared.
    std::string error = "untouched";
    EXPECT_EQ(json_check_syntax(c.text.c_str(), &error), c.length) << c.text;
    if (c.length == 0)
        EXPECT_EQ(error, c.error) << c.text;
    else
        EXPECT_EQ(error, "untouched") << c.text;
}

TEST(JsonCheckSyntax, AcceptsValidObjects)
{
    // Lengths count bytes, not characters: in the row with \xc3\xa9 that one letter counts as two,
    // giving 14 in all. The \x80\xff value there is not valid UTF-8 and is still accepted.
    const syntax_case cases[] = {
        {"{}", 2, ""},
        {" \t\r\n{ } \r\n\t", 7, ""},  // leading white space counts, trailing does not
        {"{\"a\":0.5}", 9, ""},
        {"{\"a\":-0}", 8, ""},
        {"{\"a\":1.}", 8, ""},
        {"{\"a\":0}", 7, ""},
        {"{\"a\":-12.50e+3,\"b\":1E9,\"c\":2e-1,\"d\":3E+0}", 41, ""},
        {"{\"a\":true,\"b\":false,\"c\":null}", 29, ""},
        {"{\"a\":[],\"b\":[ ],\"c\":[1,\"x\",[{}],{\"d\":[null]}]}", 46, ""},
        {"{\"a\":\"\\\"\\/\\\\\\b\\f\\n\\r\\t\\u00e9\\uABCD\"}", 36, ""},
        {"{\"caf\xc3\xa9\":\"\x80\xff\"}", 14, ""},
        {"{ \"a\" : 1 , \"b\" :\n[ 2 , 3 ] }", 29, ""},
        {"{\"a\":{\"a\":{\"a\":{}}}}", 20, ""},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(JsonCheckSyntax, RejectsWithExactMessages)
{
    // The quoted tail starts at the offending token, after white space has been skipped: {"a":1,
    // 2} reports '2}'. A bad number or escape is quoted from its own first character, as in
    // '-01}', but a bad exponent from where its digits should begin. Text that ends before a
    // value, inside a string or in an exponent gets a message without a tail, while a cut literal
    // or escape is still quoted.
    const syntax_case cases[] = {
        {"[1]", 0, "invalid object format, expected opening character '{' at: '[1]'"},
        {"", 0, "invalid object format, expected opening character '{' at: ''"},
        {"  x", 0, "invalid object format, expected opening character '{' at: 'x'"},
        {"{1:2}", 0, "invalid object name at: '1:2}'"},
        {"{\"a\":1,}", 0, "invalid object name at: '}'"},
        {"{\"a\":1, 2}", 0, "invalid object name at: '2}'"},
        {"{", 0, "invalid object name at: ''"},
        {"{\"a\" 1}", 0, "invalid object name/value separator at: '1}'"},
        {"{\"a\":1 \"b\":2}", 0,
         "invalid object format, expected closing character '}' at: '\"b\":2}'"},
        {"{\"a\":1.2.3}", 0, "invalid object format, expected closing character '}' at: '.3}'"},
        {"{\"a\":truex}", 0, "invalid object format, expected closing character '}' at: 'x}'"},
        {"{\"a\":1", 0, "invalid object format, expected closing character '}' at: ''"},
        {"{\"a\":", 0, "unexpected end of object value"},
        {"{\"a\": \n", 0, "unexpected end of object value"},
        {"{\"a\":[1,", 0, "unexpected end of object value"},
        {"{\"a\":tru}", 0, "invalid literal value at: 'tru}'"},
        {"{\"a\":nul", 0, "invalid literal value at: 'nul'"},
        {"{\"a\":False}", 0, "invalid JSON object value starting character at: 'False}'"},
        {"{\"a\":.5}", 0, "invalid JSON object value starting character at: '.5}'"},
        {"{\"a\":[1,]}", 0, "invalid JSON object value starting character at: ']}'"},
        {"{\"a\":[1 2]}", 0, "invalid array format, expected closing character ']' at: '2]}'"},
        {"{\"a\":[1}", 0, "invalid array format, expected closing character ']' at: '}'"},
        {"{\"a\":\"abc", 0, "unexpected end of string data"},
        {"{\"ab", 0, "unexpected end of string data"},
        {"{\"a\":\"x\\", 0, "invalid escape sequence in string at: '\\'"},
        {"{\"a\":\"\\u12G4\"}", 0, "invalid escape sequence in string at: '\\u12G4\"}'"},
        {"{\"a\":\"\\u12\"}", 0, "invalid escape sequence in string at: '\\u12\"}'"},
        {"{\"a\":\"\\u1", 0, "invalid escape sequence in string at: '\\u1'"},
        {"{\"a\":\"\\x\"}", 0, "invalid escape sequence in string data at: '\\x\"}'"},
        {"{\"a\":\"\\U00e9\"}", 0, "invalid escape sequence in string data at: '\\U00e9\"}'"},
        {"{\"a\":\"\t\"}", 0, "invalid control character in string data at: '\t\"}'"},
        {"{\"a\x01\":1}", 0, "invalid control character in string data at: '\x01\":1}'"},
        {"{\"a\":\"x\x7f\"}", 0, "invalid control character in string data at: '\x7f\"}'"},
        {"{\"a\":01}", 0, "invalid numeric value format at: '01}'"},
        {"{\"a\":-01}", 0, "invalid numeric value format at: '-01}'"},
        {"{\"a\":-}", 0, "invalid numeric value format at: '-}'"},
        {"{\"a\":-.5}", 0, "invalid numeric value format at: '-.5}'"},
        {"{\"a\":1e}", 0, "invalid power value of number in E notation at: '}'"},
        {"{\"a\":1E+x}", 0, "invalid power value of number in E notation at: 'x}'"},
        {"{\"a\":1e", 0, "unexpected end of numeric value"},
        {"{\"a\":1e-", 0, "unexpected end of numeric value"},
        {"{\"a\":1.5E+", 0, "unexpected end of numeric value"},
        {"{} x", 0, "invalid character following JSON object at: 'x'"},
        {"{}{}", 0, "invalid character following JSON object at: '{}'"},
        {"{\"a\":1}\n,", 0, "invalid character following JSON object at: ','"},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(JsonCheckSyntax, ErrorTextIsOptional)
{
    EXPECT_EQ(json_check_syntax("{\"a\":01}", nullptr), 0u);
    EXPECT_EQ(json_check_syntax("{\"a\":1}", nullptr), 7u);
}

TEST(JsonCheckSyntax, ErrorCarriesTheWholeRestOfTheText)
{
    // At 10001 bytes, a message cut to some smaller maximum would fail the comparison.
    const std::string rest = "x" + std::string(10000, 'y');
    std::string error;
    EXPECT_EQ(json_check_syntax(("{\"a\":" + rest).c_str(), &error), 0u);
    EXPECT_EQ(error, "invalid JSON object value starting character at: '" + rest + "'");
}

// Deep nesting must not exhaust the stack; the limit is well above anything
// the protocol sends.
TEST(JsonCheckSyntax, NestingIsBounded)
{
    // Builds an object with the given number of containers in all, counting the outer one; arrays
    // come at odd i and objects at even i. nested(3) gives {"a":[{"b":1}]}.
    auto nested = [](int levels) {
        std::string text = "{\"a\":";
        for (int i = 1; i < levels; ++i)
            text += i % 2 ? "[" : "{\"b\":";
        text += "1";
        for (int i = levels - 1; i >= 1; --i)
            text += i % 2 ? "]" : "}";
        return text + "}";
    };
    // 64 is the deepest accepted level, with arrays and objects sharing one count.
    const std::string ok = nested(64);
    EXPECT_EQ(json_check_syntax(ok.c_str(), nullptr), ok.size());

    std::string error;
    EXPECT_EQ(json_check_syntax(nested(65).c_str(), &error), 0u);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("too deeply nested JSON object or array at: '", 0), 0u) << error;

    // The brackets are never closed, so getting the nesting message shows that the depth check
    // stops the descent before the end of the text is reached.
    const std::string hostile = "{\"a\":" + std::string(1000000, '[');
    EXPECT_EQ(json_check_syntax(hostile.c_str(), &error), 0u);
    EXPECT_EQ(error.rfind("too deeply nested JSON object or array at: '[", 0), 0u);
}

}  // namespace
