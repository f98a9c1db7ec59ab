// The value buffer: what a value replaces when the buffer is full, the
// persistent half, when an upload is due, the uploaded document and what the
// server's answers do to the buffer.

#include "quorin_agent/active_checks.h"
#include "quorin_agent/value_buffer.h"
#include "qrnjson/json.h"

#include "value_buffer_fixture.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

TEST_F(ValueBuffer, FullBufferReplacesTheOldestValueOfTheSameKey)
{
    // Uploads fail (nothing listens), so the full buffer keeps its values.
    start(100);
    // k70 to k99 are persistent: 30 of 100, below the limit of half, so none is refused.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(store(key_of(i), i >= 70), SUCCEED);
    ASSERT_EQ(buffer().persistent_count, 30);

    // The new value does not take over the old slot: the old k7 is dropped, the later elements
    // move up and the new one goes to the end.
    ASSERT_EQ(store(key_of(7), false, "new"), SUCCEED);

    std::vector<std::string> expected;
    // Expected order is k0 to k6, k8 to k99, then k7 last.
    for (int i = 0; i < 100; ++i) {
        if (i != 7)
            expected.push_back(key_of(i));
    }
    expected.push_back(key_of(7));
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(buffer().count, 100);
    EXPECT_EQ(buffer().persistent_count, 30);
    EXPECT_EQ(buffer().elements[99].value, "new");
    EXPECT_NE(buffer().error_since, 0) << "the upload was tried and failed";
}

TEST_F(ValueBuffer, ReplacementTable)
{
    // Buffer of 4 (half: 2) filled with the given keys; then one new value.
    struct test_case {
        const char* name;
        std::vector<std::pair<std::string, bool>> fill;  // key, persistent
        std::string key;
        bool persistent;
        std::vector<std::string> after;
        int persistent_after;
    };
    // In the first case a is persistent, so b is the oldest ordinary element and goes. In the
    // second, one persistent element is below the half of 2, so x is accepted; the oldest ordinary
    // element a goes, not the ordinary x. In the third, the first b goes although a is older, and
    // the second b stays. In the fourth, the persistent a goes and the count falls from 1 to 0.
    const test_case cases[] = {
        {"ordinary value, no element of its key: oldest ordinary element goes",
         {{"a", true}, {"b", false}, {"c", false}, {"d", true}}, "x", false,
         {"a", "c", "d", "x"}, 2},
        {"persistent value goes past an ordinary element of its key",
         {{"a", false}, {"b", true}, {"x", false}, {"d", false}}, "x", true,
         {"b", "x", "d", "x"}, 2},
        {"ordinary value replaces its own key even behind other ordinary ones",
         {{"a", false}, {"b", false}, {"c", false}, {"b", false}}, "b", false,
         {"a", "c", "b", "b"}, 0},
        // A log item's "not supported" answer replacing one of its own records.
        {"ordinary value replacing a persistent element of its key",
         {{"a", true}, {"b", false}, {"c", false}, {"d", false}}, "a", false,
         {"b", "c", "d", "a"}, 0},
    };
    for (const test_case& c : cases) {
        // Each case needs an empty buffer, hence the start() here and the free at the end of the
        // loop. The four fill values occupy it completely, so the fifth has to replace one.
        start(4);
        for (const auto& [key, persistent] : c.fill)
            ASSERT_EQ(store(key, persistent), SUCCEED) << c.name;
        EXPECT_EQ(store(c.key, c.persistent), SUCCEED) << c.name;
        EXPECT_EQ(keys(), c.after) << c.name;
        // The count has to follow both sides of a replacement: down when a persistent element
        // leaves, up when one enters.
        EXPECT_EQ(buffer().persistent_count, c.persistent_after) << c.name;
        EXPECT_EQ(buffer().count, 4) << c.name;
        free_active_metrics();
    }
}

// With a size of 10 the limit is 5 persistent values. The sixth is refused although five slots are
// still free, and the refusal leaves both counts as they were.
TEST_F(ValueBuffer, PersistentValuesTakeAtMostHalf)
{
    log_capture log("value_buffer_half");
    start(10);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(store(key_of(i), true), SUCCEED);
    EXPECT_EQ(store("refused", true), FAIL);
    EXPECT_EQ(buffer().count, 5);
    EXPECT_EQ(buffer().persistent_count, 5);
    EXPECT_TRUE(log.contains("buffer is full, cannot store persistent value"));
    // Ordinary values still fit.
    EXPECT_EQ(store("ordinary"), SUCCEED);
    EXPECT_EQ(buffer().count, 6);
}

TEST_F(ValueBuffer, EmptyBufferSendsNothing)
{
    start(4);
    // The port refuses connections, so an attempted upload would fail and set error_since. SUCCEED
    // with error_since still 0 shows that no connection was tried.
    EXPECT_EQ(send_buffer("127.0.0.1", server_port), SUCCEED);
    EXPECT_EQ(buffer().error_since, 0);
}

TEST_F(ValueBuffer, DocumentLayoutAndOptionalMembers)
{
    start(4);
    const std::uint64_t position = 18446744073709551615ull;
    const int mtime = 1400000000, timestamp = 1400000001, event_id = 4625;
    const std::uint16_t severity = 4;
    ASSERT_EQ(process_value("127.0.0.1", server_port, "h", "plain", "1", nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, 0),
              SUCCEED);
    ASSERT_EQ(process_value("127.0.0.1", server_port, "h", "eventlog[System]", "a \"b\"/c",
                            &position, &mtime, &timestamp, "Service Control Manager",
                            &severity, &event_id, 1),
              SUCCEED);
    // Zero values of the optional fields count as not set.
    const std::uint64_t zero = 0;
    const int zero_int = 0;
    ASSERT_EQ(process_value("127.0.0.1", server_port, "h", "zeros", "0", &zero, &zero_int,
                            &zero_int, nullptr, nullptr, &zero_int, 0),
              SUCCEED);
    value_buffer& b = buffer();
    b.elements[0].clock = 100;
    b.elements[0].ns = 1;
    b.elements[1].clock = 101;
    b.elements[1].ns = 2;
    b.elements[2].clock = 102;
    b.elements[2].ns = 3;

    json_writer j;
    build_agent_data(b, &j);
    const std::string document(j.buffer, static_cast<std::size_t>(j.size));
    const std::string expected_front =
        "{\n"
        "\t\"request\":\"agent data\",\n"
        "\t\"data\":[\n"
        "\t\t{\n"
        "\t\t\t\"host\":\"h\",\n"
        "\t\t\t\"key\":\"plain\",\n"
        "\t\t\t\"value\":\"1\",\n"
        "\t\t\t\"clock\":100,\n"
        "\t\t\t\"ns\":1},\n"
        "\t\t{\n"
        "\t\t\t\"host\":\"h\",\n"
        "\t\t\t\"key\":\"eventlog[System]\",\n"
        "\t\t\t\"value\":\"a \\\"b\\\"\\/c\",\n"
        "\t\t\t\"lastlogsize\":18446744073709551615,\n"
        "\t\t\t\"mtime\":1400000000,\n"
        "\t\t\t\"timestamp\":1400000001,\n"
        "\t\t\t\"source\":\"Service Control Manager\",\n"
        "\t\t\t\"severity\":4,\n"
        "\t\t\t\"eventid\":4625,\n"
        "\t\t\t\"clock\":101,\n"
        "\t\t\t\"ns\":2},\n"
        "\t\t{\n"
        "\t\t\t\"host\":\"h\",\n"
        "\t\t\t\"key\":\"zeros\",\n"
        "\t\t\t\"value\":\"0\",\n"
        "\t\t\t\"clock\":102,\n"
        "\t\t\t\"ns\":3}],\n"
        "\t\"clock\":";
    EXPECT_EQ(document.substr(0, expected_front.size()), expected_front);
    EXPECT_NE(document.find(",\n\t\"ns\":", expected_front.size()), std::string::npos);
    EXPECT_EQ(document.back(), '}');
}

// Values stored in quick succession could share a clock reading, yet no two may carry the same
// stamp.
TEST_F(ValueBuffer, ValuesCarryStrictlyIncreasingTimeStamps)
{
    start(50);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(store(key_of(i)), SUCCEED);
    for (int i = 1; i < 50; ++i) {
        const buffer_element& a = buffer().elements[static_cast<std::size_t>(i - 1)];
        const buffer_element& b = buffer().elements[static_cast<std::size_t>(i)];
        // Stamps compare by second first, and by nanosecond only within the same second.
        EXPECT_TRUE(a.clock < b.clock || (a.clock == b.clock && a.ns < b.ns)) << i;
    }
}

TEST_F(ValueBuffer, UploadTimeLimitGrowsWithTheValuesUpToAMinute)
{
    const struct {
        int timeout, count, limit;
    } cases[] = {{3, 30, 60}, {3, 5, 15}, {3, 1, 3}, {30, 2, 60}, {1, 60, 60}, {1, 59, 59}};
    for (const auto& c : cases) {
        scoped_override timeout(item_config.timeout, c.timeout);
        EXPECT_EQ(upload_time_limit(c.count), c.limit) << c.timeout << " x " << c.count;
    }
}

TEST(CheckResponse, OnlySuccessCounts)
{
    // The reply must be a JSON object whose response member is exactly the string "success".
    // Another case, an array around the word, the word under another name, bare text and an empty
    // reply all fail.
    const std::pair<const char*, int> cases[] = {
        {R"({"response":"success"})", SUCCEED},
        {R"({"response":"success","info":"processed: 3"})", SUCCEED},
        {R"({"response":"failed","info":"no such host"})", FAIL},
        {R"({"response":"Success"})", FAIL},
        {R"({"info":"success"})", FAIL},
        {R"({"response":["success"]})", FAIL},
        {"success", FAIL},
        {"", FAIL},
    };
    for (const auto& [reply, rc] : cases)
        EXPECT_EQ(check_response(reply), rc) << reply;
}

}  // namespace
