/*
 * Builds the whole convergence report in memory before handing it to WriteReport(), so an
 * exception thrown during the study leaves an old report file as it was.
 */
#include "console/convergence_report.h"

#include <sstream>

#include "console/report_output.h"
#include "flight/convergence.h"
#include "text/number_text.h"

ExitStatus ReportConvergence(const Launch& launch,
                             const std::string& report_file, std::ostream& out,
                             const char* out_name, std::ostream& err) {
  std::ostringstream report;
  WriteConvergenceReport(report, StudyConvergence(launch),
                         ExponentDigitsFromEnvironment());
  return WriteReport(report.str(), "convergence report", report_file, out,
                     out_name, err);
}
