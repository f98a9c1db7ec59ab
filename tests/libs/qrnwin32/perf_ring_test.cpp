/*
 * Checks a fixed-size ring of samples that keeps a running sum and averages the newest values. A
 * ring is set up with its size by ring_init, then fed by ring_store, which overwrites the oldest
 * value once the ring is full. The averages are compared with sums worked out by hand or from a
 * plain vector, with most attention to wrapping, where both the running sum and the walk back from
 * the newest value can go wrong.
 */
#include "qrnwin32/perf_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Values go in oldest first, so the last of the list is the newest. Giving more values than `size`
// makes the ring wrap.
void fill(perf_ring& ring, int size, const std::vector<double>& values)
{
    ring_init(ring, size);
    for (double v : values)
        ring_store(ring, v);
}

struct average_case {
    const char* what;
    int size;
    std::vector<double> values;
    // Number of newest values to average; 0 means all that are held.
    int interval;
    double expected;
};

class RingAverage : public testing::TestWithParam<average_case> {};

TEST_P(RingAverage, NewestValues)
{
    const average_case& c = GetParam();
    perf_ring ring;
    fill(ring, c.size, c.values);
    EXPECT_DOUBLE_EQ(ring_average(ring, c.interval), c.expected) << c.what;
}

// In "walk back across slot 0", 5 and 6 replace 1 and 2, so the newest three are 6, 5 and, past
// the start of the array, 4: 15 / 3 = 5. An interval above the number held averages what is there,
// but one above the ring's size gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingAverage,
    testing::Values(
        average_case{"empty ring", 5, {}, 0, 0},
        average_case{"empty ring, interval", 5, {}, 3, 0},
        average_case{"partial ring, all held", 5, {1, 2, 3}, 0, 2},
        average_case{"partial ring, interval longer than held", 60, {4, 6}, 60, 5},
        average_case{"partial ring, newest two", 5, {1, 2, 3}, 2, 2.5},
        average_case{"full ring", 3, {1, 2, 3}, 3, 2},
        average_case{"wrapped: oldest overwritten", 3, {1, 2, 3, 10}, 0, 5},
        average_case{"wrapped: walk back across slot 0", 4, {1, 2, 3, 4, 5, 6}, 3, 5},
        average_case{"wrapped twice", 2, {1, 2, 3, 4, 5}, 2, 4.5},
        average_case{"interval longer than the ring", 3, {1, 2, 3}, 4, 0},
        average_case{"one slot", 1, {7, 9}, 1, 9}));

TEST(Ring, FullRingKeepsCountAndSumOfTheNewest)
{
    perf_ring ring;
    ring_init(ring, 900);
    for (int i = 1; i <= 901; ++i)
        ring_store(ring, i);
    EXPECT_EQ(ring_count(ring), 900);
    // Storing 901 pushes out the 1, leaving 2 to 901: 903 * 900 / 2 = 406350. The newest 60 are
    // 842 to 901, averaging 871.5.
    const double newest_900 = (2.0 + 901.0) * 900 / 2;
    EXPECT_DOUBLE_EQ(ring.sample_sum, newest_900);
    EXPECT_DOUBLE_EQ(ring_average(ring, 0), newest_900 / 900);
    EXPECT_DOUBLE_EQ(ring_average(ring, 60), (842.0 + 901.0) / 2);
}

TEST(Ring, ClearForgetsValuesAndKeepsTheMemory)
{
    perf_ring ring;
    fill(ring, 4, {5, 6, 7});
    // Compared again after the clear and a further store, to show that the buffer was not
    // reallocated.
    const double* memory = ring.samples.data();
    ring_clear(ring);
    EXPECT_EQ(ring_count(ring), 0);
    EXPECT_EQ(ring.next_sample, -1);
    EXPECT_DOUBLE_EQ(ring_average(ring, 0), 0);
    ring_store(ring, 3);
    EXPECT_EQ(ring.samples.data(), memory);
    EXPECT_DOUBLE_EQ(ring_average(ring, 4), 3);
}

TEST(Ring, ModesSelectTheirIntervals)
{
    // An absent or empty mode counts as avg1. avg15 maps to 0, the whole ring, and -1 marks an
    // unknown mode; the match is exact, so capitals or a trailing space are refused.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 60}, {"", 60}, {"avg1", 60}, {"avg5", 300}, {"avg15", 0},
        {"AVG1", -1}, {"avg2", -1}, {"avg15 ", -1}, {"1", -1}};
    for (const auto& [mode, interval] : cases)
        EXPECT_EQ(average_mode_interval(mode), interval) << (mode ? mode : "(absent)");
}

TEST(Ring, RunningSumMatchesTheHeldValuesAfterManyWraps)
{
    perf_ring ring;
    ring_init(ring, 7);
    std::vector<double> all;
    for (int i = 0; i < 1000; ++i) {
        // Uneven but repeatable values from 0 to 25 in steps of 0.25.
        const double v = (i * 37 % 101) / 4.0;
        all.push_back(v);
        ring_store(ring, v);
    }
    // Summed afresh from the last 7 values, so an error that built up in the running sum over the
    // many overwrites would show.
    const double held = std::accumulate(all.end() - 7, all.end(), 0.0);
    EXPECT_NEAR(ring.sample_sum, held, 1e-9);
    EXPECT_NEAR(ring_average(ring, 7), held / 7, 1e-12);
}

}  // namespace
