// The value buffer against a scripted server: uploads, the answers and what
// they do to the buffer.

#include "value_buffer_fixture.h"

#include "support/active_server_win.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using action = scripted_server::action;
using kind = scripted_server::kind;

TEST_F(ValueBuffer, HalfPersistentBufferIsUploadedWithoutWaiting)
{
    scoped_override send(agent_config.buffer_send, 3600);
    start(10);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(store(key_of(i), true), SUCCEED);

    scripted_server server({{kind::reply, SUCCESS_REPLY}});
    EXPECT_EQ(send_buffer("127.0.0.1", server.port), SUCCEED);
    server.join();
    EXPECT_EQ(buffer().count, 0);
    EXPECT_EQ(buffer().persistent_count, 0);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_NE(server.requests[0].find("\"key\":\"k4\""), std::string::npos);
}

TEST_F(ValueBuffer, ValuesWaitForBufferSendSeconds)
{
    scoped_override send(agent_config.buffer_send, 5);
    start(100);
    buffer().lastsent = static_cast<std::int32_t>(std::time(nullptr));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(store(key_of(i)), SUCCEED);
    EXPECT_EQ(buffer().count, 10);
    EXPECT_EQ(buffer().error_since, 0) << "no upload may have been tried";

    // Five seconds after the last upload the next call sends them.
    buffer().lastsent -= 5;
    scripted_server server({{kind::reply, SUCCESS_REPLY}});
    EXPECT_EQ(send_buffer("127.0.0.1", server.port), SUCCEED);
    server.join();
    EXPECT_EQ(buffer().count, 0);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_NE(server.requests[0].find("\"key\":\"k9\""), std::string::npos);
}

TEST_F(ValueBuffer, ServerAnswersAndWhatTheyDoToTheBuffer)
{
    struct test_case {
        const char* name;
        action answer;
        bool emptied;
        const char* logged;
    };
    const test_case cases[] = {
        {"success", {kind::reply, SUCCESS_REPLY}, true, "OK"},
        {"failed is still a delivered upload", {kind::reply, R"({"response":"failed"})"}, true,
         "NOT OK"},
        {"not JSON", {kind::reply, "garbage"}, true, "NOT OK"},
        {"closed without a reply", {kind::close, ""}, false, "started to fail ([recv] "},
    };
    for (const test_case& c : cases) {
        log_capture log("value_buffer_answers");
        scoped_override send(agent_config.buffer_send, 1);
        start(10);
        ASSERT_EQ(store("a"), SUCCEED);
        buffer().lastsent -= 1;
        scripted_server server({c.answer});
        const int rc = send_buffer("127.0.0.1", server.port);
        server.join();
        EXPECT_EQ(rc, c.emptied ? SUCCEED : FAIL) << c.name;
        EXPECT_EQ(buffer().count, c.emptied ? 0 : 1) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
        free_active_metrics();
    }
}

TEST_F(ValueBuffer, FailureStreakIsLoggedOnceAndItsEnd)
{
    log_capture log("value_buffer_streak");
    scoped_override send(agent_config.buffer_send, 1);
    start(10);
    ASSERT_EQ(store("a"), SUCCEED);
    buffer().lastsent -= 1;

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send_buffer("127.0.0.1", server_port), FAIL);
    EXPECT_EQ(buffer().count, 1);
    const std::string failing = "active check data upload to [127.0.0.1:" +
                                std::to_string(server_port) + "] started to fail ([connect] ";
    EXPECT_EQ(log.count(failing), 1u) << log.text();
    EXPECT_EQ(log.count("send value error: [connect] "), 3u);

    scripted_server server({{kind::reply, SUCCESS_REPLY}});
    EXPECT_EQ(send_buffer("127.0.0.1", server.port), SUCCEED);
    server.join();
    EXPECT_EQ(buffer().count, 0);
    EXPECT_EQ(buffer().error_since, 0);
    EXPECT_EQ(log.count("] is working again"), 1u);
}

}  // namespace
