// A console reporter that also keeps each run's time, so that a benchmark
// program can print its ratios against the peer at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;   // adjusted real time by run name, in the run's unit
    std::map<std::string, double> cpu;  // the same for the CPU time of the process (all threads)
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            ms[r.benchmark_name()] = r.GetAdjustedRealTime();
            cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
