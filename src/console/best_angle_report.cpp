/*
 * Turns a launch into a best-angle report: one function refuses a search by its row count, the
 * other runs it without checking that bound, so the refusal must be asked first.
 */
#include "console/best_angle_report.h"

#include <sstream>

#include "console/progress.h"
#include "console/report_output.h"
#include "flight/best_angle.h"
#include "table/table_counters.h"
#include "text/number_text.h"

std::string BestAngleRefusal(const Launch& launch) {
  const long long rows = BestAngleRows(launch);
  if (rows <= kBestAngleRowBound) return {};
  return "its flights would step up to " + std::to_string(rows) +
         " rows, more than the " + std::to_string(kBestAngleRowBound) +
         " it may take; take a larger time step";
}

ExitStatus ReportBestAngle(const Launch& launch, const std::string& report_file,
                           std::ostream& out, const char* out_name,
                           std::ostream& err) {
  BestAngleSearch search;
  {
    // Declared before the progress line, which reads it from another thread: destruction runs in
    // reverse, so that thread is joined before the counters go and before the report is written.
    TableCounters counters;
    const ProgressLine progress(
        counters, static_cast<std::uint64_t>(BestAngleRows(launch)),
        Counted::kRowsStepped);  // at a terminal only
    search = FindBestAngles(launch, &counters.rows);
  }
  std::ostringstream report;
  WriteBestAngleReport(report, search, ExponentDigitsFromEnvironment());
  return WriteReport(report.str(), "best-angle report", report_file, out,
                     out_name, err);
}
