// The channel reader against the stand-in channel interface: positions and
// their corrections, record ids with gaps, rendering and formatting
// failures, the audit keywords, and every call failing in turn.

#include "quorin_agent/active_checks.h"
#include "quorin_agent/eventlog6.h"
#include "quorin_agent/eventlog_checks.h"

#include "active_fixtures.h"
#include "eventlog_fixtures.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"
#include "support/api_override.h"
#include "support/ports.h"
#include "wevtapi_standin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ChannelReader : public standin_channel_test {};

// Reads one cycle from position; the record ids handed back. One record
// serves the whole cycle, as in the item, so what an event leaves in it
// must not show in the next.
struct cycle_result {
    // Both codes start as FAIL, so last_rc still reads FAIL when the cycle could not be
    // initialised and no event was asked for.
    int init_rc = FAIL;
    int last_rc = FAIL;
    std::vector<std::uint64_t> ids;
    std::vector<event_record> records;
    // The range the cycle found: the oldest record id and one past the newest, so ids 100 to 109
    // give 100 and 110.
    std::uint64_t first_id = 0, last_id = 0;
};

// The position is read and written: on return it holds whatever the reader left there. The limit
// on events lets a test stop in the middle of a channel.
cycle_result read_cycle(const char* channel, std::uint64_t* position, unsigned char skip = 0,
                        int most = 100)
{
    cycle_result r;
    eventlog6_cycle cycle;
    r.init_rc = initialize_eventlog6(channel, position, cycle);
    // Copied before the result is looked at, because finalize_eventlog6 ends the cycle before the
    // caller sees the values.
    r.first_id = cycle.first_id;
    r.last_id = cycle.last_id;
    if (r.init_rc == SUCCEED) {
        event_record record;
        for (int i = 0; i < most; ++i) {
            r.last_rc = process_eventlog6(channel, position, cycle, record, skip);
            // Skipping applies to the first call of a cycle. Left set, it would make later calls
            // skip as well.
            skip = 0;
            // Success without a message is how the reader says that there is nothing further to
            // read, so it ends the loop just as a failure does.
            if (r.last_rc != SUCCEED || !record.message)
                break;
            // The reader has already moved the position to the event it handed back, so the
            // position serves as that event's record id.
            r.ids.push_back(*position);
            r.records.push_back(record);
        }
    }
    // Also reached when initialisation failed, since some handles may have been opened by then.
    // The tests that count open handles depend on it.
    finalize_eventlog6(cycle);
    return r;
}

// Gives a braced list a type to compare with. The parentheses of the call also keep the commas of
// the list from splitting the arguments of EXPECT_EQ.
std::vector<std::uint64_t> ids(std::initializer_list<std::uint64_t> list)
{
    return list;
}

std::string ten_events()
{
    std::string text;
    // Record ids 100 to 109 carry event ids 10 to 19, so mixing up the two numbers shows in a
    // test.
    for (int id = 100; id < 110; ++id)
        text += standin_event("App", id, id - 90, 4, "event " + std::to_string(id));
    return text;
}

// Covers the plain case: a position of 0 lies before the oldest record, so one cycle reads the
// whole channel and a second one finds nothing.
TEST_F(ChannelReader, ReadsEveryEventAfterThePositionOnce)
{
    write_events(ten_events());
    std::uint64_t position = 0;
    cycle_result r = read_cycle("App", &position);
    EXPECT_EQ(r.init_rc, SUCCEED);
    EXPECT_EQ(r.last_rc, SUCCEED);
    EXPECT_EQ(r.first_id, 100u);
    EXPECT_EQ(r.last_id, 110u);
    EXPECT_EQ(r.ids, ids({100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(*r.records[0].message, "event 100");
    EXPECT_EQ(r.records[0].event_id, 10u);
    EXPECT_EQ(r.records[0].source, "ProvA");
    // The fixture writes 1700000000 plus the record id as the time of an event, here with record
    // id 100.
    EXPECT_EQ(r.records[0].timestamp, 1700000100u);
    EXPECT_EQ(r.records[0].severity, 4);
    EXPECT_EQ(position, 109u);

    // Nothing new: no event, the position stays.
    EXPECT_TRUE(read_cycle("App", &position).ids.empty());
    EXPECT_EQ(position, 109u);
    EXPECT_EQ(standin_open_handles(), 0);
}

// With records 100 to 109 the channel ends at 110. A position of 110 or 500 is therefore too big
// and becomes 99, one before the oldest, and everything is read again. Position 104 goes on at
// 105, while 7 needs no correction and simply finds 100 first. Skipping moves straight to 109
// without handing an event back.
TEST_F(ChannelReader, PositionCorrections)
{
    write_events(ten_events());
    struct {
        std::uint64_t position;
        unsigned char skip;
        std::uint64_t first_read;  // 0: none
        std::uint64_t after;
        const char* log_line;
    } cases[] = {
        {0, 1, 0, 109, "skipping existing data: lastlogsize:109"},
        {500, 0, 100, 109, "lastlogsize is too big. It is set to:99"},
        {110, 0, 100, 109, "lastlogsize is too big. It is set to:99"},
        {104, 0, 105, 109, nullptr},
        {7, 0, 100, 109, nullptr},  // older than the oldest: from the oldest on
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that a line logged by an earlier case cannot satisfy a
        // later one.
        log_capture log("channel_corrections");
        std::uint64_t position = c.position;
        cycle_result r = read_cycle("App", &position, c.skip);
        EXPECT_EQ(r.last_rc, SUCCEED) << c.position;
        // Calling front() on an empty vector is undefined, hence the test for empty; 0 is free to
        // mean "none" because the ids here start at 100.
        EXPECT_EQ(r.ids.empty() ? 0 : r.ids.front(), c.first_read) << c.position;
        EXPECT_EQ(position, c.after) << c.position;
        if (c.log_line) {
            EXPECT_TRUE(log.contains(c.log_line)) << c.position << log.text();
        }
    }
}

TEST_F(ChannelReader, GapsInRecordIdsEndTheCycleAtTheLastEventRead)
{
    // 3 records whose ids span 100 to 300: the oldest id plus the count (103)
    // is not where the channel ends.
    write_events(standin_event("App", 100, 1, 4, "a") + standin_event("App", 105, 2, 4, "b") +
                 standin_event("App", 300, 3, 4, "c"));
    log_capture log("channel_gaps");
    std::uint64_t position = 0;
    cycle_result r = read_cycle("App", &position);
    EXPECT_EQ(r.ids, ids({100, 105, 300}));
    EXPECT_EQ(r.last_rc, SUCCEED);
    // The end comes from the newest record's own id, 300 + 1, and not from the number of records.
    EXPECT_EQ(r.last_id, 301u);
    // After record 100 the reader expects 101. Finding 105 is logged and accepted as the next
    // event, not treated as an error.
    EXPECT_TRUE(log.contains("Overwriting expected EventRecordID:101 with the real "
                             "EventRecordID:105 in eventlog 'App'"));

    // The next cycles neither fail nor start over at the oldest event.
    for (int i = 0; i < 2; ++i) {
        // Position 300 lies below the end of 301 and so counts as valid. Were the end taken as
        // 103, 300 would look too big and the whole channel would be sent again.
        r = read_cycle("App", &position);
        EXPECT_EQ(r.last_rc, SUCCEED);
        EXPECT_TRUE(r.ids.empty());
        EXPECT_EQ(position, 300u);
    }
    // Skipping on such a channel goes to its newest event.
    position = 0;
    // The result is dropped on purpose, as the position is what this step is about.
    read_cycle("App", &position, 1);
    EXPECT_EQ(position, 300u);

    // Newer events after the gap come in order.
    append_events(standin_event("App", 301, 4, 4, "d") + standin_event("App", 400, 5, 4, "e"));
    // Appending changes the size of the file, which makes the interface read it again. The jump
    // from 301 to 400 is a second gap, crossed in the same way as the first.
    EXPECT_EQ(read_cycle("App", &position).ids, ids({301, 400}));
}

TEST_F(ChannelReader, QueryRunningOutBeforeTheEndKeepsThePosition)
{
    write_events(ten_events());
    std::uint64_t position = 103;
    // EvtNext calls: the first event of the channel, the newest, then the
    // cycle's own; the cycle's second one finds nothing more.
    fault_plan plan = fault_plan::persistent(4, ERROR_NO_MORE_ITEMS);
    // Replaces the one entry EvtNext of the call table while this object lives; the other entries
    // keep working.
    fault_injection<&wevtapi_api, &wevtapi_api_table::EvtNext> injected(plan);
    cycle_result r = read_cycle("App", &position);
    EXPECT_EQ(r.ids, ids({104}));
    // Running out of events is not a failure. The position stays at the last event handed back, so
    // a later cycle can go on with 105.
    EXPECT_EQ(r.last_rc, SUCCEED);
    EXPECT_EQ(position, 104u);
    EXPECT_EQ(standin_open_handles(), 0);
}

// Records 2 and 4 cannot be rendered, but they end differently. Record 2 has a readable one behind
// it and is passed over, while nothing follows record 4.
TEST_F(ChannelReader, AnEventThatCannotBeRenderedIsSkipped)
{
    write_events(standin_event("App", 1, 1, 4, "a") +
                 standin_event("App", 2, 2, 4, "b", "render=fail") +
                 standin_event("App", 3, 3, 4, "c") +
                 standin_event("App", 4, 4, 4, "d", "render=fail"));
    log_capture log("channel_render");
    std::uint64_t position = 0;
    cycle_result r = read_cycle("App", &position);
    EXPECT_EQ(r.ids, ids({1, 3}));
    // The newest cannot be read: the reader fails without moving past 3.
    EXPECT_EQ(r.last_rc, FAIL);
    // The position stays before the unreadable record, so the next cycle meets it again.
    EXPECT_EQ(position, 3u);
    EXPECT_TRUE(log.contains("EvtRender failed: "));
}

// Format errors 15029, 15030 and 15031 still leave a usable text, which is kept. Error 15027 and a
// provider without metadata leave none, and the fallback sentence takes its place. The ten records
// are read in one cycle through one event_record, so what one of them leaves behind would show in
// the next.
TEST_F(ChannelReader, MessagesAndTheirFallback)
{
    const std::string long_provider(300, 'P');  // more than the first render buffer
    // A message of 70000 characters has to come back whole, and the short one after it must not
    // carry any of its text.
    const std::string big(70000, 'x');
    write_events("nopublisher NoMeta\n" + standin_event("App", 1, 11, 4, "plain") +
                 standin_event("App", 2, 12, 4, "partial", "format=15029") +
                 standin_event("App", 3, 13, 4, "unresolved parameter", "format=15030") +
                 standin_event("App", 4, 14, 4, "too many inserts", "format=15031") +
                 standin_event("App", 5, 15, 4, "not found", "format=15027") +
                 standin_event("App", 6, 16, 4, "no metadata", "", "NoMeta") +
                 standin_event("App", 7, 17, 4, "long provider", "", long_provider) +
                 standin_event("App", 8, 18, 4, "line one\\nline two", "source=Classic") +
                 standin_event("App", 9, 19, 4, big) + standin_event("App", 10, 20, 4, "short"));
    std::uint64_t position = 0;
    cycle_result r = read_cycle("App", &position);
    ASSERT_EQ(r.records.size(), 10u);
    // Builds the sentence the reader gives when no text is found. The id in it is the event id,
    // not the record id: record 5 shows 15.
    const auto fallback = [](int id, const std::string& source) {
        return "The description for Event ID:" + std::to_string(id) + " in Source:'" + source +
               "' cannot be found. Either the component that raises this event is not installed"
               " on your local computer or the installation is corrupted. You can install or"
               " repair the component on the local computer. If the event originated on another"
               " computer, the display information had to be saved with the event.";
    };
    EXPECT_EQ(*r.records[0].message, "plain");
    EXPECT_EQ(*r.records[1].message, "partial");
    EXPECT_EQ(*r.records[2].message, "unresolved parameter");
    EXPECT_EQ(*r.records[3].message, "too many inserts");
    EXPECT_EQ(*r.records[4].message, fallback(15, "ProvA"));
    EXPECT_EQ(*r.records[5].message, fallback(16, "NoMeta"));
    EXPECT_EQ(*r.records[6].message, "long provider");
    EXPECT_EQ(r.records[6].source, long_provider);
    // The events file holds one event per line, so the text is written with a backslash and an "n"
    // and comes back with a real line break.
    EXPECT_EQ(*r.records[7].message, "line one\nline two");
    EXPECT_EQ(r.records[7].source, "ProvA");
    // The classic source name is kept apart from the provider, which is still reported as the
    // source.
    EXPECT_EQ(r.records[7].event_source_name, "Classic");
    EXPECT_FALSE(r.records[0].event_source_name);
    EXPECT_EQ(*r.records[8].message, big);
    // The record just before this one had a source name, so this shows that the name is cleared
    // when the next event has none.
    EXPECT_FALSE(r.records[8].event_source_name);
    EXPECT_EQ(*r.records[9].message, "short");
}

// Other bits of the mask are dropped: 0x8020000000000000 comes back as the bare success keyword,
// 0x0010000000000001 as the bare failure keyword, and 0xffff as 0. The second event also delivers
// its keywords as another variant type, which has to give the same kind of result.
TEST_F(ChannelReader, OnlyTheAuditKeywordsAreHandedBack)
{
    write_events(standin_event("App", 1, 1, 4, "a", "", "ProvA", "0x8020000000000000") +
                 standin_event("App", 2, 2, 4, "b", "keywords=uint64", "ProvA",
                               "0x0010000000000001") +
                 standin_event("App", 3, 3, 4, "c", "", "ProvA", "0x000000000000ffff"));
    std::uint64_t position = 0;
    cycle_result r = read_cycle("App", &position);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0].keywords, AUDIT_SUCCESS_KEYWORD);
    EXPECT_EQ(r.records[1].keywords, AUDIT_FAILURE_KEYWORD);
    EXPECT_EQ(r.records[2].keywords, 0u);
}

TEST_F(ChannelReader, EmptyAndMissingChannels)
{
    write_events("channel Empty\n");
    {
        log_capture log("channel_empty");
        // An empty channel reports the range 1 to 1, so 42 is too big and becomes 0, one before
        // the first id. The first record ever written is then not missed.
        std::uint64_t position = 42;
        cycle_result r = read_cycle("Empty", &position);
        EXPECT_EQ(r.init_rc, SUCCEED);
        EXPECT_EQ(r.first_id, 1u);
        EXPECT_EQ(r.last_id, 1u);
        EXPECT_EQ(position, 0u);
        EXPECT_TRUE(r.ids.empty());
        EXPECT_EQ(r.last_rc, SUCCEED);
        EXPECT_TRUE(log.contains("first EvtNext failed:"));
    }
    {
        log_capture log("channel_missing");
        std::uint64_t position = 5;
        EXPECT_EQ(read_cycle("NoSuch", &position).init_rc, FAIL);
        // A channel that cannot be opened says nothing about its records, so the stored position
        // must survive for the time it can be opened again.
        EXPECT_EQ(position, 5u);
        EXPECT_TRUE(log.contains("cannot open eventlog 'NoSuch':"));
        // Two lines are expected for the one failure, with the reason after a colon and without
        // it. Either kind of line end is accepted.
        EXPECT_TRUE(log.contains("cannot open eventlog 'NoSuch'\n") ||
                    log.contains("cannot open eventlog 'NoSuch'\r\n"));
    }
    {
        log_capture log("channel_unnamed");
        std::uint64_t position = 0;
        EXPECT_EQ(read_cycle("", &position).init_rc, FAIL);
        EXPECT_TRUE(log.contains("cannot open eventlog with empty name."));
    }
    EXPECT_EQ(standin_open_handles(), 0);
}

// Every call of the interface failing in turn: the cycle fails or reads
// less, but never moves the position backwards, never hands an event back
// twice and closes every handle it was given.
TEST_F(ChannelReader, EveryCallFailingInTurn)
{
    write_events(ten_events());
    // The plan is taken by reference because the injection works from that same object: assigning
    // a new plan arms the next failure without installing the injection again.
    auto run_with = [&](auto& injection_plan, const char* name) {
        // Moves a single failure along the calls of a cycle, from the first to the twelfth.
        // Numbers beyond the calls actually made leave the cycle undisturbed, and the same
        // conditions must hold then.
        for (unsigned nth = 1; nth <= 12; ++nth) {
            injection_plan = fault_plan::transient(nth, ERROR_ACCESS_DENIED);
            std::uint64_t position = 104;
            cycle_result r = read_cycle("App", &position, 0, 3);
            EXPECT_GE(position, 104u) << name << " " << nth;
            // Strictly rising ids rule out both a repeated event and a step back.
            for (std::size_t i = 1; i < r.ids.size(); ++i)
                EXPECT_LT(r.ids[i - 1], r.ids[i]) << name << " " << nth;
            if (!r.ids.empty()) {
                EXPECT_GT(r.ids.front(), 104u) << name << " " << nth;
            }
            EXPECT_EQ(standin_open_handles(), 0) << name << " " << nth;
        }
    };
    // Declared outside the blocks of the macro, so that it outlives every injection that refers to
    // it.
    fault_plan plan;
// The braces end the injection after its twelve runs, so the next entry is tested with this one
// working again.
#define EACH_CALL(entry)                                                                  \
    {                                                                                     \
        fault_injection<&wevtapi_api, &wevtapi_api_table::entry> injected(plan);          \
        run_with(plan, #entry);                                                           \
    }
    EACH_CALL(EvtOpenLog)
    EACH_CALL(EvtGetLogInfo)
    EACH_CALL(EvtCreateRenderContext)
    EACH_CALL(EvtQuery)
    EACH_CALL(EvtNext)
    EACH_CALL(EvtRender)
    EACH_CALL(EvtOpenPublisherMetadata)
    EACH_CALL(EvtFormatMessage)
#undef EACH_CALL
}

TEST_F(ChannelReader, AMissingFunctionIsNamed)
{
    // One empty entry is reported by its own name; with the whole table empty, the first entry is
    // the one named. TearDown restores the table afterwards.
    wevtapi_api.EvtFormatMessage = nullptr;
    EXPECT_STREQ(wevtapi_missing_function(), "EvtFormatMessage");
    wevtapi_api = {};
    EXPECT_STREQ(wevtapi_missing_function(), "EvtOpenLog") << "a library without functions";
}

// The eventlog[] branch over the channel reader (Wine reports Windows 6.1).
class ChannelItem : public standin_channel_test {
protected:
    // The overrides below are members and are constructed before SetUp runs, so the small buffer
    // size is already set when the metrics are initialised.
    void SetUp() override
    {
        standin_channel_test::SetUp();
        init_active_metrics();
    }
    // Undone in the opposite order, so the metrics are freed before the fixture beneath them is
    // taken down.
    void TearDown() override
    {
        free_active_metrics();
        standin_channel_test::TearDown();
    }

    // Nothing is uploaded during a check, and three persistent values at most.
    scoped_override<int> send_{agent_config.buffer_send, 3600};
    scoped_override<int> size_{agent_config.buffer_size, 6};
    // Returns a reference into a vector. Adding another entry may move the elements, so finish
    // with one reference before calling this again.
    active_metric& entry(const char* key, std::uint64_t position = 0)
    {
        add_check(key, key, 1, position, 0);
        return active_state().metrics.back();
    }
};

// Events 100, 101 and 102 fill the three persistent places and 103 is refused. The position stays
// at 102, so the next check begins with 103 again and no event is lost.
TEST_F(ChannelItem, ARefusedValueIsReadAgainNextTime)
{
    write_events(ten_events());
    active_metric& m = entry("eventlog[App]");
    EXPECT_EQ(process_eventlog_check(m, "127.0.0.1", refusing_port()), check_outcome::buffer_full);
    EXPECT_EQ(m.lastlogsize, 102u);
    // A full buffer is a passing condition and must not turn the item into an unsupported one.
    EXPECT_EQ(m.state, METRIC_ACTIVE);
    const value_buffer& b = active_state().buffer;
    ASSERT_EQ(b.persistent_count, 3);
    EXPECT_EQ(b.elements[2].lastlogsize, 102u);
    EXPECT_EQ(b.elements[2].value, "event 102");
    EXPECT_EQ(standin_open_handles(), 0);
}

// A missing function counts as a finished check, not as a full buffer: the item changes its state
// and one value reporting that is queued. Position 104 is kept in the metric and in the value, so
// reading can go on from there later.
TEST_F(ChannelItem, AMissingFunctionMakesTheItemNotSupported)
{
    write_events(ten_events());
    log_capture log("channel_item_missing");
    wevtapi_api.EvtRender = nullptr;
    active_metric& m = entry("eventlog[App]", 104);
    EXPECT_EQ(process_eventlog_check(m, "127.0.0.1", refusing_port()), check_outcome::done);
    EXPECT_EQ(m.state, METRIC_NOTSUPPORTED);
    EXPECT_EQ(m.lastlogsize, 104u);
    EXPECT_TRUE(log.contains("function EvtRender was not found in wevtapi.dll"));
    EXPECT_TRUE(log.contains("failed to process eventlog"));
    const value_buffer& b = active_state().buffer;
    ASSERT_EQ(b.count, 1);
    EXPECT_EQ(b.elements[0].value, "QRN_NOTSUPPORTED");
    EXPECT_EQ(b.elements[0].lastlogsize, 104u);
}

TEST_F(ChannelItem, ARefusedValueEndsThePassAndKeepsTheEntryDue)
{
    // Built-in items are registered for the whole process, and another test may have done it
    // already.
    if (find_item_key("agent.ping") == nullptr)
        register_builtin_items();
    write_events(ten_events());
    // Both references are dropped here, as the second entry may move the first. The metrics are
    // looked up again after the pass.
    entry("eventlog[App]");
    entry("agent.ping");
    process_active_checks("127.0.0.1", refusing_port());
    const std::vector<active_metric>& metrics = active_state().metrics;
    EXPECT_EQ(metrics[0].nextcheck, 0) << "still due";
    EXPECT_EQ(metrics[0].lastlogsize, 102u);
    EXPECT_EQ(metrics[1].nextcheck, 0) << "not looked at";
    // The three events alone: a value from agent.ping would have made it four.
    EXPECT_EQ(active_state().buffer.count, 3);
}

}  // namespace
