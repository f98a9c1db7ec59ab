/*
 * Drives the timestamp code from a scripted counter and wall clock and checks the exact stamps
 * that come out. The fixture resets the shared script and installs both callbacks before a test,
 * then puts the system clock source back. A test fills the script, and next() takes one stamp from
 * it, using up one counter reading while the counter works. The last test runs outside the
 * fixture, on the real clock.
 */
#include "qrncommon/timespec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Readings handed out one per call.
struct scripted_clock {
    std::vector<std::int64_t> counters;
    // Read through at(), so a stamp that asks for more readings than the test listed throws
    // instead of reading past the end.
    std::size_t next = 0;
    // 10 MHz, so one tick is 100 ns.
    std::int64_t frequency = 10000000;
    bool counter_works = true;
    std::int64_t wall_seconds = 1700000000;
    int wall_ms = 0;
};
scripted_clock script;

bool scripted_counter(std::int64_t* counter, std::int64_t* frequency)
{
    if (!script.counter_works)
        return false;
    *counter = script.counters.at(script.next++);
    *frequency = script.frequency;
    return true;
}

void scripted_wall(std::int64_t* seconds, int* milliseconds)
{
    *seconds = script.wall_seconds;
    *milliseconds = script.wall_ms;
}

class Timespec : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the source is installed, so no reading or wall time left by an earlier test
        // can reach this one.
        script = scripted_clock{};
        set_clock_source({scripted_counter, scripted_wall});
    }
    void TearDown() override { set_clock_source(system_clock_source()); }

    static qrn_timespec next()
    {
        qrn_timespec ts;
        get_timespec(&ts);
        return ts;
    }
};

}  // namespace

TEST_F(Timespec, CounterSecondsAreShiftedToTheWallClockOnce)
{
    // 5.25 s of counter when the wall clock says 1700000000.250.
    script.wall_ms = 250;
    // The readings are 10000001 ticks apart, which is 1.0000001 s: .250000000 becomes 1.250000100.
    script.counters = {52500000, 62500001};
    qrn_timespec first = next();
    EXPECT_EQ(first.sec, 1700000000);
    EXPECT_EQ(first.ns, 250000000);
    script.wall_seconds = 1800000000;  // later wall-clock changes are not seen
    qrn_timespec second = next();
    EXPECT_EQ(second.sec, 1700000001);
    EXPECT_EQ(second.ns, 250000100);
}

TEST_F(Timespec, RepeatedReadingsStepOneNanosecondEach)
{
    // The fifth reading is one tick later, so the stamp jumps from 3 to 100 ns and the steps of
    // one start again from there.
    script.counters = {10000000, 10000000, 10000000, 10000000, 10000001, 10000001};
    const std::pair<int, int> expected[] = {
        {1700000000, 0}, {1700000000, 1}, {1700000000, 2}, {1700000000, 3},
        {1700000000, 100}, {1700000000, 101}};
    for (auto [sec, ns] : expected) {
        qrn_timespec ts = next();
        EXPECT_EQ(ts.sec, sec);
        EXPECT_EQ(ts.ns, ns);
    }
}

TEST_F(Timespec, CorrectionCarriesIntoTheSeconds)
{
    // 1.9999999 s read 101 times: 999999900 ns, then +1 each, the last carries.
    // The first reading, at 1 s, ties the counter to the wall clock.
    script.counters.assign(102, 19999999);
    script.counters[0] = 10000000;
    qrn_timespec ts = next();
    ASSERT_EQ(ts.sec, 1700000000);
    for (int i = 0; i < 100; ++i) {
        ts = next();
        ASSERT_EQ(ts.sec, 1700000000);
        ASSERT_EQ(ts.ns, 999999900 + i);
    }
    ts = next();
    EXPECT_EQ(ts.sec, 1700000001);
    EXPECT_EQ(ts.ns, 0);
}

TEST_F(Timespec, StampsAgreeWithTheWallClockBelowTheSecond)
{
    // The counter's fraction (.75) differs from the wall clock's (.250): the
    // stamps follow the wall clock, not a mix of the two.
    script.wall_ms = 250;
    // 5000000 ticks apart is 0.5 s, so .250 becomes .750. The second reading's own fraction is .25
    // and must not show.
    script.counters = {57500000, 62500000};
    qrn_timespec first = next();
    EXPECT_EQ(first.sec, 1700000000);
    EXPECT_EQ(first.ns, 250000000);
    qrn_timespec second = next();
    EXPECT_EQ(second.sec, 1700000000);
    EXPECT_EQ(second.ns, 750000000);
}

TEST_F(Timespec, ReadingWithinHandedOutCorrectionsDoesNotRepeatAStamp)
{
    script.frequency = 1000000000;
    // The fourth reading is really at 1 ns, but 1 and 2 are already given out, so it gets 3. The
    // fifth, at 5, is past that and stands as it is.
    script.counters = {1000000000, 1000000000, 1000000000, 1000000001, 1000000005, 1000000005};
    const int expected_ns[] = {0, 1, 2, 3, 5, 6};
    for (int ns : expected_ns) {
        qrn_timespec ts = next();
        EXPECT_EQ(ts.sec, 1700000000);
        EXPECT_EQ(ts.ns, ns);
    }
}

TEST_F(Timespec, WithoutTheCounterMillisecondsBecomeNanoseconds)
{
    script.counter_works = false;
    script.wall_ms = 123;
    qrn_timespec ts = next();
    EXPECT_EQ(ts.sec, 1700000000);
    EXPECT_EQ(ts.ns, 123000000);
}

TEST_F(Timespec, DoublesAndNtpEpoch)
{
    // Without the counter the wall clock is read on each call, so the change of wall_seconds below
    // takes effect.
    script.counter_works = false;
    script.wall_ms = 500;
    EXPECT_DOUBLE_EQ(time_now(), 1700000000.5);
    script.wall_seconds = 1700000001;
    EXPECT_DOUBLE_EQ(time_now_ntp(), 1700000001.5 + 2208988800.0);
}

TEST(TimespecSystem, SuccessiveStampsIncrease)
{
    qrn_timespec a;
    qrn_timespec b;
    get_timespec(&a);
    for (int i = 0; i < 1000; ++i) {
        get_timespec(&b);
        // Strictly later than the stamp just before it; an equal stamp fails too.
        ASSERT_TRUE(b.sec > a.sec || (b.sec == a.sec && b.ns > a.ns)) << i;
        ASSERT_GE(b.ns, 0);
        ASSERT_LE(b.ns, 999999999);
        a = b;
    }
}
