#include "table/table_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

}  // namespace

std::error_code WriteInOneThread(func& flight, FileReplacement& file,
                                 TableCounters& counters, int exponent_digits) {
  const std::size_t size = OneThreadBufferSize(flight.amountint);
  const std::unique_ptr<char[]> buffer(new char[size]);  // left unset
  char* const start = buffer.get();
  char* const last_room = start + size - kRowRoom;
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
  struct Row {
    double x, y, x1, y1;
  };
  std::array<Row, kRowsAhead> stepped;
  std::size_t count = 0;
  const auto format = [&](const Row& row) {
    out = WriteRow(out, row.x, row.y, row.x1, row.y1, exponent_digits);
    ++rows_held;
    return out <= last_room || flush();
  };
  flight.Trace([&](double x, double y, double x1, double y1) {
    Row& slot = stepped[count++ % kRowsAhead];
    const Row earlier = slot;
    slot = {x, y, x1, y1};
    return count <= kRowsAhead || format(earlier);
  });
  // The last rows, still waiting, in order.
  for (std::size_t i = count > kRowsAhead ? count - kRowsAhead : 0;
       i < count && !error; ++i)
    format(stepped[i % kRowsAhead]);
  if (!error && out != start) flush();
  return error;
}

std::size_t OneThreadBufferSize(int rows) {
  // Counted in 64 bits: room for 2^31 rows passes what a 32-bit size holds.
  const std::uint64_t room =
      (static_cast<std::uint64_t>(std::max(rows, 0)) + 1) * kRowRoom;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, room));
}

TableThreads ThreadsFor(int rows, int processors) {
  if (processors < 2 || rows < kRowsWorthThreads) return {};
  return {processors, FormattingLanes(processors)};
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableThreads threads,
                           FormattingHook started_formatting) {
  const int exponent_digits = ExponentDigitsFromEnvironment();
  if (threads.processors < 2)
    return WriteInOneThread(flight, file, counters, exponent_digits);
  return WriteInPipeline(flight, file, counters, exponent_digits, threads,
                         std::move(started_formatting));
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableThreads threads) {
  return WriteTable(flight, file, counters, threads, {});
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters) {
  // A small table is written by this thread whatever the processors: no
  // need to count them.
  if (flight.amountint < kRowsWorthThreads)
    return WriteTable(flight, file, counters, TableThreads{});
  return WriteTable(flight, file, counters,
                    ThreadsFor(flight.amountint, PlannedProcessors()));
}
