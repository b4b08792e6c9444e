#pragma once

// Where a report after the table goes: standard output, or a file of its
// own, replaced as the table is.

#include <iosfwd>
#include <string>

#include "console/dialogue.h"

// Writes `report` to `out` (the stream `out_name`, for messages) when
// `report_file` is empty, else as the whole of that file, replaced as the
// table is (whole or not at all), with the table's line ends. A report that
// cannot be written is said on `err`, as "the <what>", and gives
// kCannotWrite; an old report file keeps its contents.
ExitStatus WriteReport(const std::string& report, const char* what,
                       const std::string& report_file, std::ostream& out,
                       const char* out_name, std::ostream& err);
