// The console report of a benchmark program that also remembers each
// benchmark's time per iteration, so that the program can print how two of
// them compare at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // "<label>: <time of a / time of b>" when both ran.
  void PrintRatio(const char* label, const std::string& a, const std::string& b) const {
    auto x = m_times.find(a), y = m_times.find(b);
    if (x != m_times.end() && y != m_times.end() && y->second > 0) std::printf("%s: %.2f\n", label, x->second / y->second);
  }

 private:
  std::map<std::string, double> m_times;
};
