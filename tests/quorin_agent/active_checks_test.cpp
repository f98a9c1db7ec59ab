// The active check list: the request, the parsing of the reply and its
// member rules, the update rules of add_check, the due times and one
// processing pass.

#include "quorin_agent/active_checks.h"

#include "active_checks_fixture.h"

#include "qrncommon/common.h"
#include "quorin_agent/agent_config.h"
#include "qrnsysinfo/item.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

TEST_F(ActiveChecks, ElementMemberRules)
{
    struct test_case {
        const char* name;
        const char* element;
        // The expected summary lines; none means that the element was dropped.
        std::vector<std::string> entries;
        const char* warning;  // the tag named in the warning, or none
    };
    // A missing key_orig falls back to key without a warning, and a missing mtime warns but keeps
    // the entry. Without a usable key, delay or lastlogsize the element is dropped, yet the reply
    // as a whole still succeeds. A delay that is text but no number becomes 0. The 21-digit
    // lastlogsize is worth only 1 and is refused for its length, while 18446744073709551616 is
    // 2^64, one more than 64 bits can hold.
    const test_case cases[] = {
        {"all members", R"({"key":"k[1]","key_orig":"k[{$M}]","delay":30,"lastlogsize":0,"mtime":0})",
         {"k[{$M}]|k[1]|30|active"}, nullptr},
        {"key_orig missing", R"({"key":"k","delay":30,"lastlogsize":0,"mtime":0})",
         {"k|k|30|active"}, nullptr},
        {"key_orig empty", R"({"key":"k","key_orig":"","delay":30,"lastlogsize":0,"mtime":0})",
         {"k|k|30|active"}, nullptr},
        {"delay as text", R"({"key":"k","delay":"45","lastlogsize":0,"mtime":0})",
         {"k|k|45|active"}, nullptr},
        {"delay not a number", R"({"key":"k","delay":"often","lastlogsize":0,"mtime":0})",
         {"k|k|0|active"}, nullptr},
        {"mtime missing", R"({"key":"k","delay":30,"lastlogsize":0})", {"k|k|30|active"}, "mtime"},
        {"key missing", R"({"delay":30,"lastlogsize":0,"mtime":0})", {}, "key"},
        {"key empty", R"({"key":"","delay":30,"lastlogsize":0,"mtime":0})", {}, "key"},
        {"delay missing", R"({"key":"k","lastlogsize":0,"mtime":0})", {}, "delay"},
        {"delay empty", R"({"key":"k","delay":"","lastlogsize":0,"mtime":0})", {}, "delay"},
        {"lastlogsize missing", R"({"key":"k","delay":30,"mtime":0})", {}, "lastlogsize"},
        {"lastlogsize negative", R"({"key":"k","delay":30,"lastlogsize":-1,"mtime":0})", {},
         "lastlogsize"},
        {"lastlogsize with a letter", R"({"key":"k","delay":30,"lastlogsize":"12a","mtime":0})",
         {}, "lastlogsize"},
        {"lastlogsize of 21 digits",
         R"({"key":"k","delay":30,"lastlogsize":"000000000000000000001","mtime":0})", {},
         "lastlogsize"},
        {"lastlogsize past 64 bits",
         R"({"key":"k","delay":30,"lastlogsize":"18446744073709551616","mtime":0})", {},
         "lastlogsize"},
    };
    for (const test_case& c : cases) {
        // Entries from the previous case would otherwise remain in the list, disabled, and show up
        // in the summary.
        free_active_metrics();
        init_active_metrics();
        // A capture for each case keeps the warnings of one case from satisfying the check of
        // another.
        log_capture log("active_members");
        EXPECT_EQ(parse(list_of(c.element)), SUCCEED) << c.name;
        EXPECT_EQ(summary(), c.entries) << c.name;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(std::string("cannot retrieve value of tag \"") + c.warning + "\""))
                << c.name;
        } else {
            EXPECT_FALSE(log.contains("cannot retrieve value of tag")) << c.name;
        }
    }
}

TEST_F(ActiveChecks, LargestLastlogsizeIsKept)
{
    // 2^64 - 1 is the largest value that fits. It is sent as text, a form the parser accepts for
    // numbers.
    ASSERT_EQ(parse(list_of(R"({"key":"log[a]","delay":1,"lastlogsize":"18446744073709551615","mtime":7})")),
              SUCCEED);
    ASSERT_NE(find("log[a]"), nullptr);
    EXPECT_EQ(find("log[a]")->lastlogsize, 18446744073709551615ull);
    EXPECT_EQ(find("log[a]")->mtime, 7);
    // The entry arrives with a position, so there is nothing to skip; an entry added with
    // lastlogsize 0 gets 1 here.
    EXPECT_EQ(find("log[a]")->skip_existing, 0);
}

TEST_F(ActiveChecks, RepliesThatAreNotAList)
{
    struct test_case {
        const char* name;
        const char* reply;
        int rc;
        std::vector<std::string> entries;  // after a list holding a and b
        const char* logged;
    };
    // A bad reply disables entries but does not remove them, so their positions are not lost.
    // Elements are applied one by one with no rollback: when b is listed before a broken element,
    // b is active again, a stays disabled and the call still returns FAIL.
    const test_case cases[] = {
        {"empty data disables every entry", R"({"response":"success","data":[]})", SUCCEED,
         {"a|a|1|disabled", "b|b|1|disabled"}, nullptr},
        {"not success, with info", R"({"response":"failed","info":"host [x] not found"})", FAIL,
         {"a|a|1|disabled", "b|b|1|disabled"}, "no active checks on server [srv:10051]: host [x] not found"},
        {"not success, no info", R"({"response":"failed"})", FAIL,
         {"a|a|1|disabled", "b|b|1|disabled"}, "no active checks on server"},
        {"not JSON", "this is not JSON", FAIL, {"a|a|1|disabled", "b|b|1|disabled"},
         "cannot parse list of active checks: cannot parse as a valid JSON object"},
        {"no response", R"({"data":[]})", FAIL, {"a|a|1|disabled", "b|b|1|disabled"},
         "cannot parse list of active checks: Can't find pair with name \"response\""},
        {"no data", R"({"response":"success"})", FAIL, {"a|a|1|disabled", "b|b|1|disabled"},
         "cannot parse list of active checks: Can't find pair with name \"data\""},
        {"data not an array", R"({"response":"success","data":{"key":"a"}})", FAIL,
         {"a|a|1|disabled", "b|b|1|disabled"}, "cannot parse list of active checks: "},
        {"data an empty object", R"({"response":"success","data":{}})", FAIL,
         {"a|a|1|disabled", "b|b|1|disabled"}, "cannot parse list of active checks: "},
        {"an element that is an array",
         R"({"response":"success","data":[{"key":"b","delay":1,"lastlogsize":0,"mtime":0},["a"]]})",
         FAIL, {"a|a|1|disabled", "b|b|1|active"}, "cannot parse list of active checks: "},
        {"entries before a bad element stay active",
         R"({"response":"success","data":[{"key":"b","delay":1,"lastlogsize":0,"mtime":0},"a"]})",
         FAIL, {"a|a|1|disabled", "b|b|1|active"}, "cannot parse list of active checks: "},
    };
    const std::string both = list_of(R"({"key":"a","delay":1,"lastlogsize":0,"mtime":0},)"
                                     R"({"key":"b","delay":1,"lastlogsize":0,"mtime":0})");
    for (const test_case& c : cases) {
        free_active_metrics();
        init_active_metrics();
        // Each case starts with a and b active. This parse comes before the capture, so only
        // messages about the tested reply are looked at.
        ASSERT_EQ(parse(both), SUCCEED);
        log_capture log("active_replies");
        EXPECT_EQ(parse(c.reply), c.rc) << c.name;
        EXPECT_EQ(summary(), c.entries) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
        }
    }
}

TEST_F(ActiveChecks, GlobalExpressions)
{
    // The first two expressions are good and cover the loose forms: an empty name, an empty
    // delimiter, a type sent as text and a delimiter of two characters. The third has an empty
    // expression and the fourth has no delimiter, so both are dropped with a warning.
    const std::string reply = R"({"response":"success","data":[],"regexp":[)"
        R"({"name":"errors","expression":"ERROR|FATAL","expression_type":3,"exp_delimiter":"","case_sensitive":0},)"
        R"({"name":"","expression":"a,b","expression_type":"1","exp_delimiter":",x","case_sensitive":1},)"
        R"({"name":"bad","expression":"","expression_type":0,"exp_delimiter":",","case_sensitive":1},)"
        R"({"name":"bad","expression":"x","expression_type":0,"case_sensitive":1}]})";
    log_capture log("active_regexp");
    ASSERT_EQ(parse(reply), SUCCEED);
    // A reference to the live list, so it must not be read after the next parse changes that list.
    const std::vector<received_regexp>& r = active_state().regexps;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "errors");
    EXPECT_EQ(r[0].expression, "ERROR|FATAL");
    EXPECT_EQ(r[0].expression_type, 3);
    // An empty delimiter is valid and is stored as a null character, unlike a missing one. From
    // ",x" only the comma is kept.
    EXPECT_EQ(r[0].exp_delimiter, '\0');
    EXPECT_EQ(r[0].case_sensitive, 0);
    EXPECT_EQ(r[1].name, "");
    EXPECT_EQ(r[1].exp_delimiter, ',');
    EXPECT_EQ(r[1].expression_type, 1);
    EXPECT_TRUE(log.contains("cannot retrieve value of tag \"expression\""));
    EXPECT_TRUE(log.contains("cannot retrieve value of tag \"exp_delimiter\""));

    // An expression that is not an object spoils the list; a "regexp" that
    // is not an array is no expressions at all.
    EXPECT_EQ(parse(R"({"response":"success","data":[],"regexp":[["x"]]})"), FAIL);
    ASSERT_EQ(parse(R"({"response":"success","data":[],"regexp":{"name":"x"}})"), SUCCEED);
    EXPECT_TRUE(active_state().regexps.empty());
    // Fills the list again, so that the next step has something to clear.
    ASSERT_EQ(parse(reply), SUCCEED);

    // A later list without "regexp" leaves none.
    ASSERT_EQ(parse(R"({"response":"success","data":[]})"), SUCCEED);
    EXPECT_TRUE(active_state().regexps.empty());
}

TEST_F(ActiveChecks, UpdateRulesOfAddCheck)
{
    // The arguments are key, key_orig, interval, lastlogsize and mtime.
    add_check("web[a]", "web[{$A}]", 60, 0, 0);
    add_check("log[f]", "log[f]", 30, 500, 9);
    // These references stay valid because both entries already exist and each later call updates
    // one in place. Adding a new entry could move the vector and leave them dangling.
    active_metric& web = metrics()[0];
    active_metric& log = metrics()[1];
    EXPECT_EQ(web.skip_existing, 1);
    EXPECT_EQ(log.skip_existing, 0);
    EXPECT_EQ(web.nextcheck, 0);

    // Same interval: the schedule stays.
    web.nextcheck = 1000;
    add_check("web[a]", "web[{$A}]", 60, 0, 0);
    EXPECT_EQ(web.nextcheck, 1000);
    // A new interval makes it due at once.
    add_check("web[a]", "web[{$A}]", 30, 0, 0);
    EXPECT_EQ(web.nextcheck, 0);
    EXPECT_EQ(web.refresh, 30);

    // Same key: the server's position is not taken over.
    log.lastlogsize = 800;
    // These values differ from what the server sends next, so the checks can tell a kept field
    // from an overwritten one. Only the state is expected to change, back to active.
    log.error_count = 2;
    log.nextcheck = 1000;
    log.state = METRIC_NOTSUPPORTED;
    add_check("log[f]", "log[f]", 30, 100, 1);
    EXPECT_EQ(log.lastlogsize, 800u);
    EXPECT_EQ(log.error_count, 2);
    EXPECT_EQ(log.nextcheck, 1000);
    EXPECT_EQ(log.state, METRIC_ACTIVE);

    // A changed key starts over from the server's position.
    log.logfiles.resize(1);
    // Leftovers of reading the old file. They would be wrong for another one, so the change of key
    // has to clear them.
    log.logfiles[0].filename = "f.1";
    log.logfile_count = 1;
    log.in_big_record = 1;
    log.file_id_mode = 2;
    // Entries are matched by key_orig, so this is still the second entry although its key turns
    // from log[f] into log[g]. That happens when a macro in the key gets a new value.
    add_check("log[g]", "log[f]", 30, 100, 1);
    EXPECT_EQ(log.key, "log[g]");
    EXPECT_EQ(log.lastlogsize, 100u);
    EXPECT_EQ(log.mtime, 1);
    EXPECT_EQ(log.error_count, 0);
    EXPECT_EQ(log.in_big_record, 0);
    EXPECT_EQ(log.file_id_mode, 0);
    EXPECT_EQ(log.logfile_count, 0);
    EXPECT_TRUE(log.logfiles.empty());
    EXPECT_EQ(log.skip_existing, 0) << "left as it was";
    EXPECT_EQ(log.nextcheck, 1000) << "the interval did not change";
    // The four repeated calls were all updates, so no entry was added.
    EXPECT_EQ(metrics().size(), 2u);
}

TEST_F(ActiveChecks, EarliestDueTimeOfActiveEntries)
{
    // FAIL also stands for a list with no active entry, so callers have to test for it before
    // using the result as a time.
    EXPECT_EQ(get_min_nextcheck(), FAIL);
    add_check("a", "a", 10, 0, 0);
    add_check("b", "b", 10, 0, 0);
    add_check("c", "c", 10, 0, 0);
    metrics()[0].nextcheck = 300;
    metrics()[1].nextcheck = 100;
    metrics()[2].nextcheck = 200;
    EXPECT_EQ(get_min_nextcheck(), 100);
    // An entry that is not active must not wake the agent, so the minimum moves from 100 to 200.
    metrics()[1].state = METRIC_NOTSUPPORTED;
    EXPECT_EQ(get_min_nextcheck(), 200);
    disable_all_metrics();
    EXPECT_EQ(get_min_nextcheck(), FAIL);
}

TEST_F(ActiveChecks, ProcessingPass)
{
    log_capture log("active_pass");
    scoped_override send(agent_config.buffer_send, 3600);  // nothing is uploaded during the pass
    ASSERT_EQ(parse(list_of(
                  R"({"key":"agent.ping","key_orig":"ping.orig","delay":10,"lastlogsize":0,"mtime":0},)"
                  R"({"key":"no.such.item","delay":10,"lastlogsize":0,"mtime":0},)"
                  R"({"key":"agent.version","delay":10,"lastlogsize":0,"mtime":0},)"
                  R"({"key":"logrt[C:\\x.log,,,0]","delay":10,"lastlogsize":77,"mtime":5},)"
                  R"({"key":"eventlog[System]","delay":10,"lastlogsize":12,"mtime":0})")),
              SUCCEED);
    metrics()[2].nextcheck = static_cast<std::int32_t>(std::time(nullptr)) + 1000;  // not due

    const std::int32_t before = static_cast<std::int32_t>(std::time(nullptr));
    process_active_checks("127.0.0.1", refusing_port());

    const value_buffer& b = active_state().buffer;
    ASSERT_EQ(b.count, 4);
    EXPECT_EQ(b.elements[0].key, "ping.orig");
    EXPECT_EQ(b.elements[0].value, "1");
    EXPECT_EQ(b.elements[0].host, "unit");
    EXPECT_EQ(b.elements[1].key, "no.such.item");
    EXPECT_EQ(b.elements[1].value, "QRN_NOTSUPPORTED");
    EXPECT_EQ(b.elements[2].key, "logrt[C:\\x.log,,,0]");  // maxlines 0: not supported
    EXPECT_EQ(b.elements[2].value, "QRN_NOTSUPPORTED");
    EXPECT_EQ(b.elements[2].lastlogsize, 77u);
    EXPECT_EQ(b.elements[2].mtime, 5);
    EXPECT_EQ(b.elements[2].persistent, 0);
    EXPECT_EQ(b.elements[3].key, "eventlog[System]");
    EXPECT_EQ(b.elements[3].lastlogsize, 12u);
    EXPECT_EQ(b.elements[3].mtime, 0);

    EXPECT_EQ(summary(), (std::vector<std::string>{
                             "ping.orig|agent.ping|10|active",
                             "no.such.item|no.such.item|10|disabled",
                             "agent.version|agent.version|10|active",
                             "logrt[C:\\x.log,,,0]|logrt[C:\\x.log,,,0]|10|disabled",
                             "eventlog[System]|eventlog[System]|10|disabled",
                         }));
    EXPECT_GE(metrics()[0].nextcheck, before + 10);
    EXPECT_TRUE(log.contains("active check \"no.such.item\" is not supported"));

    // The disabled item is not evaluated again until a list brings it back.
    process_active_checks("127.0.0.1", refusing_port());
    EXPECT_EQ(active_state().buffer.count, 4);
    // A new interval also makes it due at once.
    ASSERT_EQ(parse(list_of(R"({"key":"no.such.item","delay":11,"lastlogsize":0,"mtime":0})")),
              SUCCEED);
    EXPECT_EQ(find("no.such.item")->state, METRIC_ACTIVE);
    EXPECT_EQ(find("no.such.item")->nextcheck, 0);
    EXPECT_EQ(find("ping.orig")->state, METRIC_NOTSUPPORTED);
    process_active_checks("127.0.0.1", refusing_port());
    EXPECT_EQ(active_state().buffer.count, 5);
}

TEST_F(ActiveChecks, IntervalOfZeroDoesNotMakeTheItemDueAgainAtOnce)
{
    scoped_override send(agent_config.buffer_send, 3600);
    ASSERT_EQ(parse(list_of(R"({"key":"agent.ping","delay":0,"lastlogsize":0,"mtime":0})")),
              SUCCEED);
    const std::int32_t before = static_cast<std::int32_t>(std::time(nullptr));
    process_active_checks("127.0.0.1", refusing_port());
    EXPECT_GT(get_min_nextcheck(), before);
}

// --- The request ---

TEST_F(ActiveChecks, RequestText)
{
    struct test_case {
        const char* name;
        void (*configure)();
        const char* request;
    };
    const test_case cases[] = {
        {"defaults", [] {}, "{\n\t\"request\":\"active checks\",\n\t\"host\":\"unit\"}"},
        {"first ListenIP address and a port other than 10050",
         [] {
             agent_config.listen_ip = "127.0.0.1,::1";
             agent_config.listen_port = 10055;
         },
         "{\n\t\"request\":\"active checks\",\n\t\"host\":\"unit\",\n\t\"ip\":\"127.0.0.1\",\n\t\"port\":10055}"},
        {"HostMetadata wins over HostMetadataItem",
         [] {
             agent_config.host_metadata = "Linux \"db\"";
             agent_config.host_metadata_item = "agent.version";
         },
         "{\n\t\"request\":\"active checks\",\n\t\"host\":\"unit\",\n\t\"host_metadata\":\"Linux \\\"db\\\"\"}"},
        {"HostMetadataItem value",
         [] { agent_config.host_metadata_item = "agent.version"; },
         "{\n\t\"request\":\"active checks\",\n\t\"host\":\"unit\",\n\t\"host_metadata\":\"2.2.9rc1\"}"},
        {"HostMetadataItem that fails is left out",
         [] { agent_config.host_metadata_item = "no.such.item"; },
         "{\n\t\"request\":\"active checks\",\n\t\"host\":\"unit\"}"},
    };
    for (const test_case& c : cases) {
        scoped_override saved(agent_config);
        c.configure();
        EXPECT_EQ(build_active_checks_request(), c.request) << c.name;
    }
}

TEST_F(ActiveChecks, HostMetadataItemMustBeShortUtf8)
{
    // agent.hostname returns Hostname, which lets the test choose the value.
    scoped_override item(agent_config.host_metadata_item, "agent.hostname");
    {
        log_capture log("active_metadata_utf8");
        scoped_override hostname(item_config.hostname, "bad\xff");
        EXPECT_EQ(build_active_checks_request().find("host_metadata"), std::string::npos);
        EXPECT_TRUE(log.contains("cannot get host metadata using \"agent.hostname\" item specified "
                                 "by \"HostMetadataItem\" configuration parameter: returned value "
                                 "is not an UTF-8 string"));
    }
    {
        log_capture log("active_metadata_long");
        std::string long_name;
        for (int i = 0; i < 300; ++i)
            long_name += "\xc3\xa9";  // two bytes each
        scoped_override hostname(item_config.hostname, long_name);
        const std::string request = build_active_checks_request();
        const std::string expected = "\"host_metadata\":\"" + long_name.substr(0, 510) + "\"}";
        EXPECT_EQ(request.substr(request.size() - expected.size()), expected);
        EXPECT_TRUE(log.contains("the returned value of \"agent.hostname\" item specified by "
                                 "\"HostMetadataItem\" configuration parameter is too long, using "
                                 "first 255 characters"));
    }
    {
        log_capture log("active_metadata_exact");
        scoped_override hostname(item_config.hostname, std::string(255, 'x'));
        EXPECT_NE(build_active_checks_request().find("\"host_metadata\":\"" + std::string(255, 'x') + "\""),
                  std::string::npos);
        EXPECT_FALSE(log.contains("too long"));
    }
}

}  // namespace
