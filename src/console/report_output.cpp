#include "console/report_output.h"

#include <ostream>
#include <string_view>
#include <system_error>

#include "system/file_replacement.h"
#include "text/number_text.h"

namespace {

// `text` with each '\n' turned into the platform's text line end, as the
// table has them.
std::string WithTextLineEnds(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (const char c : text) {
    if (c == '\n')
      lines += kTextLineEnd;
    else
      lines += c;
  }
  return lines;
}

// The whole of `text` as the file `name`, or the reason it could not be.
WriteError ReplaceFile(const char* name, std::string_view text) {
  FileReplacement file;
  if (WriteError error = file.Open(name, text.size())) return error;
  if (const std::error_code error = file.Write(text)) return error;
  return file.Commit();
}

}  // namespace

ExitStatus WriteReport(const std::string& report, const char* what,
                       const std::string& report_file, std::ostream& out,
                       const char* out_name, std::ostream& err) {
  if (report_file.empty()) {
    // Standard output makes its own line ends.
    if (out << report << std::flush) return kTableWritten;
    err << "trajectory: cannot write the " << what << " to " << out_name
        << '\n';
    return kCannotWrite;
  }
  const WriteError error =
      ReplaceFile(report_file.c_str(), WithTextLineEnds(report));
  if (!error) return kTableWritten;
  if (error.replaced)
    err << "trajectory: " << report_file
        << " is replaced, but its directory could not be synced: "
        << error.reason << '\n';
  else
    err << "trajectory: cannot write the " << what << " to " << report_file
        << ": " << error.reason << '\n';
  return kCannotWrite;
}
