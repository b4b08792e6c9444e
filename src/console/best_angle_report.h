#pragma once

// --best-angle as run: the search after the table, with a progress line at a
// terminal, and its report on standard output or in a file of its own.

#include <iosfwd>
#include <string>

#include "console/dialogue.h"
#include "flight/launch.h"

// Why a search of `launch` is refused before anything is written: its
// flights would step more rows than kBestAngleRowBound. Empty when it is
// not.
std::string BestAngleRefusal(const Launch& launch);

// Finds the best launch angle of each scheme and of the reference flight
// (see flight/best_angle.h) and writes the report: to `out` (the stream
// `out_name`, for messages) when `report_file` is empty, else to that file,
// replaced as the table is. A report that cannot be written is said on `err`
// and gives kCannotWrite, and an old report file keeps its contents.
ExitStatus ReportBestAngle(const Launch& launch, const std::string& report_file,
                           std::ostream& out, const char* out_name,
                           std::ostream& err);
