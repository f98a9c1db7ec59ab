#pragma once
// The CPU collector: the processor time of the total and of every processor
// and the processor queue length, sampled with a 900-second history. Windows
// only.

#include "qrnwin32/perfstat.h"

#include <atomic>
#include <vector>

struct collector_data {
    // Slot 0 the total over all processors, slot i processor i - 1.
    std::vector<perf_counter_entry*> cpu_counters;
    // Set last by init_cpu_collector: while it is set the CPU collector runs.
    std::atomic<perf_counter_entry*> queue_length_counter{nullptr};
    int cpu_count = 0;
};

// Created by the main thread before the workers start, freed after they end.
extern collector_data* collector;

void init_collector_data();
void free_collector_data();
// The processor count of the system information.
int get_processor_count();
// True while the CPU collector runs (collector data with its queue counter).
bool cpu_collector_running();

int init_cpu_collector(collector_data* data);
void free_cpu_collector(collector_data* data);
