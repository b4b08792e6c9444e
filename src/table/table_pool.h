#pragma once

// What the two ways of writing a table share, private to table/: the pool of
// threads (table_pool.cpp) falls back on the one-thread writer
// (table_writer.cpp) where it cannot start, and both count what they write
// the same way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "flight/func.h"
#include "system/file_replacement.h"
#include "table/table_counters.h"
#include "table/table_writer.h"
#include "text/number_text.h"

// Adds a stretch of `rows` rows, `bytes` bytes, written to the file.
inline void Count(TableCounters& counters, int rows, std::size_t bytes) {
  counters.rows.fetch_add(static_cast<std::uint64_t>(rows),
                          std::memory_order_relaxed);
  counters.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Formatting takes most of the work per row; threads beyond stepping and
// writing share it, as far as there are processors for them.
inline int FormattingLanes(int processors) {
  return std::clamp(processors - 2, 1, 4);
}

// How rows become text: the format, and the exponent digits of the
// table's columns.
struct RowText {
  TableFormat format;
  int exponent_digits;
};

// Writes one stepped row as a CSV row, in the header's order: the time,
// then each scheme's position and velocity (kMaxCsvRowLength bytes at
// `out`); returns the end of the row.
inline char* WriteSteppedCsvRow(char* out, const SteppedRow& row) {
  return WriteCsvRow(out, {row.t, row.x, row.y, row.Vx, row.Vy, row.x1, row.y1,
                           row.Vx1, row.Vy1});
}

// Bytes a row may need to be formatted, in `format`.
inline std::size_t RowRoom(TableFormat format) {
  return format == TableFormat::kCsv ? kMaxCsvRowLength : kRowRoom;
}

// One thread does it all: each row is stepped, formatted straight into one
// buffer, and the buffer written whenever it has no room for another row.
// The rows alone: a CSV's header is written before them (WriteTable).
std::error_code WriteInOneThread(func& flight, FileReplacement& file,
                                 TableCounters& counters, const RowText& how);

// The pool of threads, or with no room for its blocks or no thread to be
// had, this thread alone, once the pool's blocks are given back: under a
// memory limit, one thread's buffer may fit where it does not beside them.
std::error_code WriteInPipeline(func& flight, FileReplacement& file,
                                TableCounters& counters, const RowText& how,
                                TableThreads threads,
                                FormattingHook started_formatting);
