/*
 * Pins down the syntax of item keys layer by layer. split_item_key divides a key into its name and
 * the text in brackets, count_params and dup_param work on that text, and parse_item_request does
 * the whole job and fills an item_request. The larger tests run tables of inputs with malformed
 * keys beside valid ones. Counting and extraction are checked separately because they can
 * disagree: a list may count as well-formed while one of its parameters cannot be extracted and
 * comes out as nullopt.
 */
#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using params_t = std::vector<std::optional<std::string>>;

TEST(SplitItemKey, Forms)
{
    // kind is 0 for a malformed key, 1 for a bare name and 2 for a name with brackets. The closing
    // bracket has to be the last character, so key[x]y] is valid with the parameters x]y, but
    // key[a]x is not.
    struct {
        const char* key;
        int kind;
        const char* name;
        const char* params;
    } cases[] = {
        {"agent.ping", 1, "agent.ping", ""},
        {"system.cpu.load[all,avg1]", 2, "system.cpu.load", "all,avg1"},
        {"a_b-c.9[]", 2, "a_b-c.9", ""},
        {"key[x]y]", 2, "key", "x]y"},
        {"key[", 0, "", ""},
        {"key[a", 0, "", ""},
        {"[a]", 0, "", ""},
        {"", 0, "", ""},
        {"key[a]x", 0, "", ""},
        {"key ", 0, "", ""},
        {"key]", 0, "", ""},
        {"k\xc3\xa9y", 0, "", ""},
    };
    for (const auto& c : cases) {
        std::string name, params;
        const int kind = split_item_key(c.key, name, params);
        EXPECT_EQ(kind, c.kind) << c.key;
        // The outputs are compared only for a valid key; the empty strings in the other cases are
        // fillers.
        if (kind != 0) {
            EXPECT_EQ(name, c.name) << c.key;
            EXPECT_EQ(params, c.params) << c.key;
        }
    }
}

TEST(ParseParams, CountAndValues)
{
    // A count of 0 means a malformed list, while an empty list is one empty parameter. Leading
    // spaces are dropped, but an unquoted parameter keeps its trailing ones, so "c " stays as it
    // is. One outer pair of brackets is removed, along with spaces after commas inside it: [a,
    // b],c gives "a,b" and "c". Inside quotes \" becomes a plain quote, and a backslash before
    // another character stays.
    struct {
        const char* list;
        int count;
        params_t values;  // as copy_param extracts them
    } cases[] = {
        {"", 1, {""}},
        {",", 2, {"", ""}},
        {"a,,b", 3, {"a", "", "b"}},
        {"all,avg1", 2, {"all", "avg1"}},
        {" \"a b\" , c ", 2, {"a b", "c "}},
        {"\"a\\\"b\"", 1, {"a\"b"}},
        {"\"a\\b\"", 1, {"a\\b"}},
        {"\"a,b\",c", 2, {"a,b", "c"}},
        {"[a, b],c", 2, {"a,b", "c"}},
        {"[a,b", 0, {}},
        {"[]", 1, {""}},
        {"[ ] , x", 2, {"", "x"}},
        {"[a,[b,c]],d", 2, {"a,[b,c]", "d"}},
        {"[\"x y\", z]", 1, {"\"x y\",z"}},
        {"[a]x", 0, {}},
        {"\"a\"x", 0, {}},
        {"\"a\" ,b", 2, {"a", "b"}},
        {"\"open", 0, {}},
        {"a]", 1, {"a]"}},
        {"]", 1, {"]"}},
        {"a\"b", 1, {"a\"b"}},
        {"a[b", 1, {"a[b"}},
        {"x,[a],[b]", 3, {"x", "a", "b"}},
        // Counting accepts an escaped quote inside brackets, extraction does not.
        {"[\"a\\\"b\"]", 1, {std::nullopt}},
        {"c:\\windows\\win.ini,modify", 2, {"c:\\windows\\win.ini", "modify"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_params(c.list), c.count) << c.list;
        // Parameters are numbered from 1. Malformed lists have no values here, so only their count
        // is checked.
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(dup_param(c.list, static_cast<int>(i) + 1), c.values[i]) << c.list << " #" << i + 1;
    }
}

TEST(CopyParam, BufferAndMissingParameter)
{
    // Four bytes hold exactly three characters and the NUL, so "abc" just fits.
    char buf[4] = "zzz";
    EXPECT_EQ(copy_param("abc,de", 1, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(copy_param("abcd,de", 1, buf, sizeof(buf)), 1);  // no room for the NUL
    // A parameter that does not exist is an error and also leaves the buffer empty.
    EXPECT_EQ(copy_param("abc,de", 3, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(copy_param("abc", 0, buf, sizeof(buf)), 1);

    std::size_t length = 99;
    EXPECT_EQ(param_length("x, \"hello\"", 2, length), 0);
    // The length of hello without its quotes and without a NUL.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(param_length("x", 2, length), 1);
}

TEST(ParseItemRequest, Keys)
{
    // A parameter that counts but cannot be extracted does not fail the request: it is kept as
    // nullopt, so the positions of the others hold.
    struct {
        const char* key;
        int ret;
        const char* name;
        params_t params;
    } cases[] = {
        {"agent.ping", SUCCEED, "agent.ping", {}},
        {"agent.ping[]", SUCCEED, "agent.ping", {""}},
        {"net.if.in[MS TCP Loopback interface,bytes]", SUCCEED, "net.if.in",
         {"MS TCP Loopback interface", "bytes"}},
        {"k[ \"a b\" , c ]", SUCCEED, "k", {"a b", "c "}},
        {"k[[a, b],c]", SUCCEED, "k", {"a,b", "c"}},
        {"k[[\"a\\\"b\"]]", SUCCEED, "k", {std::nullopt}},
        {"k[[a]", FAIL, "", {}},
        {"k[a", FAIL, "", {}},
        {"[a]", FAIL, "", {}},
        {"k[a]b", FAIL, "", {}},
        {"k[\"a]", FAIL, "", {}},
    };
    for (const auto& c : cases) {
        item_request request;
        EXPECT_EQ(parse_item_request(c.key, request), c.ret) << c.key;
        if (c.ret == SUCCEED) {
            EXPECT_EQ(request.key, c.name) << c.key;
            EXPECT_EQ(request.params, c.params) << c.key;
        }
    }
}

TEST(RequestParam, IndexAndNone)
{
    item_request request;
    request_add_param(request, std::string("a"));
    request_add_param(request, std::nullopt);
    EXPECT_STREQ(request_param(request, 0), "a");
    // Indexes start at 0 here, unlike the numbers copy_param takes. A nullopt parameter and an
    // index out of range both give null, so the pointer alone does not tell them apart.
    EXPECT_EQ(request_param(request, 1), nullptr);
    EXPECT_EQ(request_param(request, 2), nullptr);
    EXPECT_EQ(request_param(request, -1), nullptr);
    request_free_params(request);
    EXPECT_EQ(request.param_count(), 0);
}

}  // namespace
