#pragma once
// The history of one sampled counter: a ring of one calculated value per
// collector cycle with its running sum, and the averages items read from it.
// Portable: no Windows interface is involved.
//
// The collector thread stores while item handlers average, so every access
// takes the ring's own lock (held for at most one walk over the ring).

#include <mutex>
#include <vector>

struct perf_ring {
    std::vector<double> samples;  // one slot per second of history
    int next_sample = -1;         // slot of the newest value; -1 while empty
    int sample_count = 0;         // values held, 0 to samples.size()
    double sample_sum = 0;        // sum of the values held
    mutable std::mutex lock;
};

// Sizes the ring for `interval` values (1 to 900) and empties it. The memory
// is taken here once; storing never allocates.
void ring_init(perf_ring& ring, int interval);
// Forgets every value; the memory stays.
void ring_clear(perf_ring& ring);
// Stores the newest value, overwriting the oldest when the ring is full.
void ring_store(perf_ring& ring, double value);
// Average of the newest min(interval, values held) values; interval 0 means
// all values held (from the running sum). 0 for an empty ring or an
// interval longer than the ring.
double ring_average(const perf_ring& ring, int interval);
int ring_count(const perf_ring& ring);

// Values an item's averaging mode covers: absent, "" or "avg1" 60, "avg5"
// 300, "avg15" 0 (every value held, up to 900); -1 for any other mode.
int average_mode_interval(const char* mode);
