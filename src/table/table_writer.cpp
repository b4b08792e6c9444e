#include "table/table_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "system/processor_count.h"
#include "table/table_pool.h"
#include "text/number_text.h"

namespace {

// Below this many rows one thread makes the table sooner than a pipeline
// of threads, whose start costs more than it saves.
constexpr int kRowsWorthThreads = 10000;

// The buffer of the one-thread writer.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// The processors the table is planned for: those this process may use, or
// the count the tests give in TRAJECTORY_TEST_PROCESSORS.
int PlannedProcessors() {
  if (const char* given = std::getenv("TRAJECTORY_TEST_PROCESSORS")) {
    const std::string_view text = given;
    int count = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end == text.data() + text.size() &&
        count >= 1 && count <= 1024)
      return count;
  }
  return UsableProcessors();
}

// A row of the table's columns: what the one-thread writer keeps of a
// stepped row until it formats it, and how.
struct ColumnRows {
  struct Row {
    double x, y, x1, y1;
  };
  static constexpr TableFormat kFormat = TableFormat::kColumns;
  int exponent_digits;

  static Row Keep(const SteppedRow& row) {
    return {row.x, row.y, row.x1, row.y1};
  }
  char* Write(char* out, const Row& row) const {
    return WriteRow(out, row.x, row.y, row.x1, row.y1, exponent_digits);
  }
};

// A row of the CSV: the whole stepped row.
struct CsvRows {
  using Row = SteppedRow;
  static constexpr TableFormat kFormat = TableFormat::kCsv;

  static Row Keep(const SteppedRow& row) { return row; }
  static char* Write(char* out, const Row& row) {
    return WriteSteppedCsvRow(out, row);
  }
};

template <class Rows>
std::error_code WriteInOneThread(func& flight, FileReplacement& file,
                                 TableCounters& counters, Rows rows) {
  const std::size_t room = RowRoom(Rows::kFormat);
  const std::size_t size = OneThreadBufferSize(flight.amountint, room);
  const std::unique_ptr<char[]> buffer(new char[size]);  // left unset
  char* const start = buffer.get();
  char* const last_room = start + size - room;
  char* out = start;
  int rows_held = 0;
  std::error_code error;
  const auto flush = [&] {
    const std::size_t bytes = static_cast<std::size_t>(out - start);
    error = file.Write({start, bytes});
    Count(counters, rows_held, bytes);
    out = start, rows_held = 0;
    return !error;
  };
  // Each row is formatted kRowsAhead rows after it is stepped, so that the
  // stepping's chain of dependent roots and divisions for the rows ahead
  // runs beside the formatting of an earlier one rather than after it.
  constexpr std::size_t kRowsAhead = 8;
  using Row = typename Rows::Row;
  const auto format = [&](const Row& row) {
    out = rows.Write(out, row);
    ++rows_held;
    return out <= last_room || flush();
  };
  // The rows are stepped a batch at a time into one array, formatted from
  // it kRowsAhead rows behind, and the batch shown to the observer from
  // the same array.
  FlightSteps steps(flight);
  constexpr int kBatch = 256;
  std::array<SteppedRow, kBatch> batch;
  for (int handed = kBatch; handed == kBatch && !error;) {
    std::size_t n = 0;
    handed = steps.NextStepped(kBatch, [&](const SteppedRow& row) {
      batch[n] = row;
      if (++n <= kRowsAhead) return true;
      return format(Rows::Keep(batch[n - 1 - kRowsAhead]));
    });
    for (std::size_t i = n > kRowsAhead ? n - kRowsAhead : 0; i < n && !error;
         ++i)
      format(Rows::Keep(batch[i]));
    if (n > 0 && flight.observer != nullptr)
      flight.observer->Observe({batch.data(), n});
  }
  if (!error && out != start) flush();
  return error;
}

// The CSV's header line, before any row, whichever threads write them.
std::error_code WriteCsvHeader(FileReplacement& file, TableCounters& counters) {
  std::string header(kCsvHeader);
  header += kTextLineEnd;
  const std::error_code error = file.Write(header);
  Count(counters, 0, header.size());
  return error;
}

}  // namespace

std::error_code WriteInOneThread(func& flight, FileReplacement& file,
                                 TableCounters& counters, const RowText& how) {
  if (how.format == TableFormat::kCsv)
    return WriteInOneThread(flight, file, counters, CsvRows{});
  return WriteInOneThread(flight, file, counters,
                          ColumnRows{how.exponent_digits});
}

std::uintmax_t LeastTableSize(std::uintmax_t rows, TableFormat format) {
  if (format == TableFormat::kCsv)
    return kCsvHeader.size() + kTextLineEnd.size() + rows * kMinCsvRowLength;
  return rows * kMinRowLength;
}

std::size_t OneThreadBufferSize(int rows, std::size_t row_room) {
  // Counted in 64 bits: room for 2^31 rows passes what a 32-bit size holds.
  const std::uint64_t room =
      (static_cast<std::uint64_t>(std::max(rows, 0)) + 1) * row_room;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, room));
}

TableThreads ThreadsFor(int rows, int processors) {
  if (processors < 2 || rows < kRowsWorthThreads) return {};
  return {processors, FormattingLanes(processors)};
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableThreads threads,
                           FormattingHook started_formatting,
                           TableFormat format) {
  if (format == TableFormat::kCsv)
    if (const std::error_code error = WriteCsvHeader(file, counters))
      return error;
  const RowText how{format, ExponentDigitsFromEnvironment()};
  if (threads.processors < 2)
    return WriteInOneThread(flight, file, counters, how);
  return WriteInPipeline(flight, file, counters, how, threads,
                         std::move(started_formatting));
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableThreads threads,
                           TableFormat format) {
  return WriteTable(flight, file, counters, threads, {}, format);
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableFormat format) {
  // A small table is written by this thread whatever the processors: no
  // need to count them.
  if (flight.amountint < kRowsWorthThreads)
    return WriteTable(flight, file, counters, TableThreads{}, format);
  return WriteTable(flight, file, counters,
                    ThreadsFor(flight.amountint, PlannedProcessors()), format);
}
