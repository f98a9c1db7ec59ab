/*
 * Keeps a running sum beside the ring, so the average over everything held is one division, while
 * shorter averages walk back from the newest slot. Storing needs a ring that ring_init has sized;
 * on an unsized one it does nothing. The functions that touch a ring hold its lock for their whole
 * body.
 */
#include "qrnwin32/perf_ring.h"

#include <cstring>

void ring_init(perf_ring& ring, int interval)
{
    std::lock_guard guard(ring.lock);
    ring.samples.assign(static_cast<std::size_t>(interval), 0.0);
    ring.next_sample = -1;
    ring.sample_count = 0;
    ring.sample_sum = 0;
}

void ring_clear(perf_ring& ring)
{
    std::lock_guard guard(ring.lock);
    // The old numbers stay in samples but are not read again: averages stop at sample_count, and
    // storing subtracts a slot only once the ring has refilled.
    ring.next_sample = -1;
    ring.sample_count = 0;
    ring.sample_sum = 0;
}

void ring_store(perf_ring& ring, double value)
{
    std::lock_guard guard(ring.lock);
    const int size = static_cast<int>(ring.samples.size());
    if (size == 0)
        return;
    ring.next_sample = (ring.next_sample + 1) % size;
    double& slot = ring.samples[static_cast<std::size_t>(ring.next_sample)];
    // The oldest value must leave the sum before its slot is overwritten. With three slots,
    // storing 1, 2, 3, 4 puts 4 in slot 0 and makes the sum 6 - 1 + 4 = 9.
    if (ring.sample_count == size)
        ring.sample_sum -= slot;
    slot = value;
    ring.sample_sum += value;
    if (ring.sample_count < size)
        ++ring.sample_count;
}

double ring_average(const perf_ring& ring, int interval)
{
    std::lock_guard guard(ring.lock);
    const int size = static_cast<int>(ring.samples.size());
    if (ring.sample_count == 0 || interval < 0 || interval > size)
        return 0;
    if (interval == 0)
        return ring.sample_sum / ring.sample_count;
    const int n = interval < ring.sample_count ? interval : ring.sample_count;
    double sum = 0;
    int at = ring.next_sample;
    for (int i = 0; i < n; ++i) {
        sum += ring.samples[static_cast<std::size_t>(at)];
        at = at == 0 ? size - 1 : at - 1;
    }
    return sum / n;
}

int ring_count(const perf_ring& ring)
{
    std::lock_guard guard(ring.lock);
    return ring.sample_count;
}

int average_mode_interval(const char* mode)
{
    if (mode == nullptr || mode[0] == '\0' || std::strcmp(mode, "avg1") == 0)
        return 60;
    if (std::strcmp(mode, "avg5") == 0)
        return 300;
    // 0 suits a ring of whatever size, whereas a fixed 900 would be refused by a shorter one.
    if (std::strcmp(mode, "avg15") == 0)
        return 0;
    return -1;
}
