// SaveFile as the program runs it: the table written through a file
// replacement, with a progress line while it takes long at a terminal, and a
// refusal for want of room said in sizes for people.

#include "console/save_file.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "console/progress.h"
#include "flight/func.h"
#include "system/file_replacement.h"
#include "table/table_writer.h"
#include "text/number_text.h"

namespace {

// A table refused for want of room says how much it needs and how much
// there is.
WriteError SayWhyNoRoom(WriteError error) {
  const std::string needs =
      "the table needs at least " + HumanSize(error.needed) + " and ";
  switch (error.short_of) {
    case WriteError::Room::kFileSystem:
      error.reason =
          needs + "the file system has " + HumanSize(error.available) + " free";
      break;
    case WriteError::Room::kFileSizeLimit:
      error.reason =
          needs + "the file-size limit is " + HumanSize(error.available);
      break;
    case WriteError::Room::kEnough:
      break;
  }
  return error;
}

}  // namespace

WriteError func::SaveFile(const char* filename) {
  return SaveFile(TableDestination{filename});
}

WriteError func::SaveFile(const TableDestination& destination) {
  FileReplacement file;
  const std::uintmax_t rows = amountint > 0 ? amountint : 0;
  // The fewest rows it may write: ending at the landing, the launch row and
  // the next.
  const std::uintmax_t least_rows =
      until_landing ? std::min<std::uintmax_t>(rows, 2) : rows;
  if (WriteError error =
          destination.filename == nullptr
              ? file.OpenStandardOutput()
              : file.Open(destination.filename,
                          LeastTableSize(least_rows, destination.format)))
    return SayWhyNoRoom(std::move(error));
  TableCounters counters;
  const ProgressLine progress(counters, rows);  // at a terminal only
  if (const std::error_code error =
          WriteTable(*this, file, counters, destination.format))
    return error;
  return file.Commit();
}
