// ring_bench: the cost of one average over a counter's history, for a ring
// holding 10 values and a full 900-value ring, per averaging mode. avg15
// comes from the running sum and must cost the same at both sizes; avg1 and
// avg5 walk at most 60 and 300 values.
#include "qrnwin32/perf_ring.h"

#include <chrono>
#include <cstdio>

namespace {

double ns_per_average(const perf_ring& ring, int interval)
{
    constexpr int calls = 200000;
    volatile double sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        sink = sink + ring_average(ring, interval);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

}  // namespace

int main()
{
    perf_ring partial, full;
    ring_init(partial, 900);
    ring_init(full, 900);
    for (int i = 0; i < 10; ++i)
        ring_store(partial, i);
    for (int i = 0; i < 2000; ++i)
        ring_store(full, i % 97);
    std::printf("%-8s %14s %14s %8s\n", "mode", "10 held (ns)", "900 held (ns)", "ratio");
    const std::pair<const char*, int> modes[] = {{"avg15", 0}, {"avg5", 300}, {"avg1", 60}};
    for (const auto& [mode, interval] : modes) {
        // Best of five rounds, against the noise of a shared machine.
        double small = 1e18, large = 1e18;
        for (int round = 0; round < 5; ++round) {
            small = std::min(small, ns_per_average(partial, interval));
            large = std::min(large, ns_per_average(full, interval));
        }
        std::printf("%-8s %14.1f %14.1f %8.2f%s\n", mode, small, large, large / small,
                    interval == 0 ? "   (target: about 1, constant)" : "");
    }
}
