// The console report of a benchmark program that also remembers each
// benchmark's time per iteration, so that the program can print how two of
// them compare at the end. The times compared are CPU times of the
// benchmark's thread: on a machine shared with other builds the wall time of a
// single-threaded case says more about the neighbours than about the code
// (a benchmark that times part of each iteration by hand gives that time). With
// repetitions (and random interleaving) every
// repetition is kept and the ratio is taken of the medians, so one disturbed
// run on the shared machine does not decide it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

// One row of the table `./build.sh bench` gathers from every benchmark program
// at the end: the line starts with "@@" and its fields are split by tabs.
inline void PrintSummaryRow(const char* measure, const std::string& project, const std::string& anchor, double ratio,
                            const char* target) {
  std::printf("@@\t%s\t%s\t%s\t%.3f\t%s\n", measure, project.c_str(), anchor.c_str(), ratio, target);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does: piped
  // into `./build.sh bench`, a colour code left at the start of a line would
  // hide the summary row printed after it from the table.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // A benchmark that times itself by hand (only part of each iteration)
      // is compared by that time.
      const double adjusted = r.run_name.time_type == "manual_time" ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
      const double seconds = adjusted / benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (r.run_type == Run::RT_Iteration)
        m_times[r.benchmark_name()].push_back(seconds);
      else if (r.aggregate_name == "median")
        m_medians[r.run_name.str()] = seconds;  // all there is under --benchmark_report_aggregates_only
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median time per iteration of a benchmark over its repetitions, in
  // seconds (benchmarks of different units compare); 0 when it did not run.
  double Median(const std::string& name) const {
    auto it = m_times.find(name);
    if (it == m_times.end() || it->second.empty()) {
      auto m = m_medians.find(name);
      return m == m_medians.end() ? 0 : m->second;
    }
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
  // "<label>: <time of a / time of b>" when both ran.
  void PrintRatio(const char* label, const std::string& a, const std::string& b) const {
    double x = Median(a), y = Median(b);
    if (x > 0 && y > 0) std::printf("%s: %.2f\n", label, x / y);
  }
  // A row of the summary table (see PrintSummaryRow): the project's time over
  // the anchor's, or with `speed` the anchor's time over the project's (for
  // measures stated as a fraction of the anchor's speed).
  void Row(const char* measure, const std::string& project, const std::string& anchor, const char* target,
           bool speed = false) const {
    double x = Median(project), y = Median(anchor);
    if (x > 0 && y > 0) PrintSummaryRow(measure, project, anchor, speed ? y / x : x / y, target);
  }
  // A growth row: the time of `large` over that of `small` scaled by their
  // sizes, so 1 is exactly linear.
  void GrowthRow(const char* measure, const std::string& large, double largeSize, const std::string& small,
                 double smallSize, const char* target) const {
    double x = Median(large), y = Median(small);
    if (x > 0 && y > 0) PrintSummaryRow(measure, large, small, (x / largeSize) / (y / smallSize), target);
  }
  // A row whose target is a time: the project's median in milliseconds (the
  // anchor named for scale).
  void RowMs(const char* measure, const std::string& project, const std::string& anchor, const char* target) const {
    if (double x = Median(project); x > 0) PrintSummaryRow(measure, project, anchor, x * 1e3, target);
  }

 private:
  std::map<std::string, std::vector<double>> m_times;
  std::map<std::string, double> m_medians;
};

// The main of a benchmark program with side-by-side rows: runs the benchmarks
// chosen on the command line, then `rows` prints the rows from their medians.
template <class Rows>
int RunWithRatios(int argc, char** argv, Rows rows) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  rows(reporter);
  benchmark::Shutdown();
  return 0;
}
