#pragma once

// --convergence as run: the study after the table, and its report on
// standard output or in a file of its own.

#include <iosfwd>
#include <string>

#include "console/dialogue.h"

// Studies how the errors of both schemes shrink as the launch's step is
// halved (see flight/convergence.h) and writes the report: to `out` (the
// stream `out_name`, for messages) when `report_file` is empty, else to that
// file, replaced as the table is (whole or not at all). A report that cannot
// be written is said on `err` and gives kCannotWrite, and an old report file
// keeps its contents.
ExitStatus ReportConvergence(const Launch& launch,
                             const std::string& report_file, std::ostream& out,
                             const char* out_name, std::ostream& err);
