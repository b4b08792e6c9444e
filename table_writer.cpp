#include "table_writer.h"

#include <sched.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cleanup.h"
#include "handoff.h"
#include "number_text.h"

namespace {

// Below this many rows one thread makes the table sooner than a pipeline
// of threads, whose start costs more than it saves.
constexpr int kRowsWorthThreads = 10000;

// The buffer of the one-thread writer.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// Rows as numbers, (x, y, x1, y1) each, from stepping to formatting.
//
// The stepper streams them past its cache: it never reads them again, and
// the formatter that does runs on another processor, so storing them
// through the stepper's cache would first take every line back from the
// formatter's.
struct RowBlock {
  static constexpr int kRows = kRowsPerBlock;
  alignas(64) std::array<double, 4 * kRows> values;
  int rows = 0;

  void Clear() { rows = 0; }
  bool Full() const { return rows == kRows; }
  void Add(double x, double y, double x1, double y1) {
    double* row = &values[4 * static_cast<std::size_t>(rows++)];
#if defined(__SSE2__)
    _mm_stream_pd(row, _mm_set_pd(y, x));
    _mm_stream_pd(row + 2, _mm_set_pd(y1, x1));
#else
    row[0] = x, row[1] = y, row[2] = x1, row[3] = y1;
#endif
  }
  // Streamed stores are not ordered with other stores: this makes them
  // visible before the block is handed over.
  static void Publish() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
  }
};

// The text of one row block, from formatting to writing; always room for it.
struct TextBlock {
  std::array<char, RowBlock::kRows * kRowRoom> text;
  std::size_t used = 0;
  int rows = 0;

  void Clear() { used = 0, rows = 0; }
  void Format(const RowBlock& block, int exponent_digits) {
    char* out = text.data();
    for (int i = 0; i < block.rows; ++i) {
      const double* row = &block.values[4 * static_cast<std::size_t>(i)];
      out = WriteRow(out, row[0], row[1], row[2], row[3], exponent_digits);
    }
    used = static_cast<std::size_t>(out - text.data());
    rows = block.rows;
  }
};

// One formatting thread's way through: row blocks in, their text out.
struct Lane {
  explicit Lane(bool spin) : rows(spin), text(spin) {}
  Handoff<RowBlock, 3> rows;
  Handoff<TextBlock, 3> text;
};

void Count(TableCounters& counters, int rows, std::size_t bytes) {
  counters.rows.fetch_add(static_cast<std::uint64_t>(rows),
                          std::memory_order_relaxed);
  counters.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// One thread does it all: each row is stepped, formatted straight into one
// buffer, and the buffer written whenever it has no room for another row.
std::error_code WriteInOneThread(func& flight, FileReplacement& file,
                                 TableCounters& counters, int exponent_digits) {
  const std::size_t rows =
      static_cast<std::size_t>(std::max(flight.amountint, 0));
  const std::size_t size = std::min(kBufferSize, (rows + 1) * kRowRoom);
  const auto buffer = std::make_unique_for_overwrite<char[]>(size);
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
  flight.Trace([&](double x, double y, double x1, double y1) {
    out = WriteRow(out, x, y, x1, y1, exponent_digits);
    ++rows_held;
    return out <= last_room || flush();
  });
  if (!error && out != start) flush();
  return error;
}

// Formatting takes most of the work per row; threads beyond stepping and
// writing share it, as far as there are processors for them.
int FormattingLanes(int processors) { return std::clamp(processors - 2, 1, 4); }

// One thread steps the flight and deals its row blocks in turn to the
// formatting lanes; a thread per lane turns them into text; this thread
// collects the text in the same turn and writes it. With fewer threads
// than planned it goes on with those it could start, or with none.
std::error_code WriteInPipeline(func& flight, FileReplacement& file,
                                TableCounters& counters, int exponent_digits,
                                TableThreads threads) {
  const std::size_t planned = static_cast<std::size_t>(
      threads.lanes > 0 ? threads.lanes : FormattingLanes(threads.processors));
  // Spinning while waiting pays only when every thread has a processor.
  const bool spin = planned + 2 <= static_cast<std::size_t>(threads.processors);
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<std::jthread> formatters;
  std::jthread stepper;
  std::size_t lane_count = 0;  // lanes at work
  const auto stop_all = [&] {
    for (std::size_t i = 0; i < lane_count; ++i) {
      lanes[i]->rows.Cancel();
      lanes[i]->text.Cancel();
    }
  };

  const auto step = [&] {
    std::size_t lane = 0;
    RowBlock* block = lanes[lane]->rows.NextToFill();
    flight.Trace([&](double x, double y, double x1, double y1) {
      if (block == nullptr) return false;
      block->Add(x, y, x1, y1);
      if (block->Full()) {
        RowBlock::Publish();
        lanes[lane]->rows.Filled();
        lane = (lane + 1) % lane_count;
        block = lanes[lane]->rows.NextToFill();
      }
      return block != nullptr;
    });
    RowBlock::Publish();
    if (block != nullptr) lanes[lane]->rows.Filled();
    for (std::size_t i = 0; i < lane_count; ++i) lanes[i]->rows.Finish();
  };
  const auto format = [&](Lane& lane) {
    while (const RowBlock* rows = lane.rows.NextToRead()) {
      TextBlock* text = lane.text.NextToFill();
      if (text == nullptr) {  // writing failed
        lane.rows.Stop();
        break;
      }
      text->Format(*rows, exponent_digits);
      lane.text.Filled();
      lane.rows.Read();
    }
    lane.text.Finish();
  };

  try {
    lanes.reserve(planned);
    formatters.reserve(planned);
    // The threads start with the clean-up signals blocked, so that only
    // this one ever runs the handler.
    const CleanUpSignalsHeld held;
    for (; lane_count < planned; ++lane_count) {
      lanes.push_back(std::make_unique<Lane>(spin));
      formatters.emplace_back(format, std::ref(*lanes.back()));
    }
  } catch (const std::exception&) {
    // Out of threads or memory: go on with the lanes that started.
  }
  if (lane_count > 0) {
    try {
      const CleanUpSignalsHeld held;
      stepper = std::jthread(step);
    } catch (const std::exception&) {
      for (std::size_t i = 0; i < lane_count; ++i) lanes[i]->rows.Finish();
    }
  }
  if (!stepper.joinable()) {
    formatters.clear();  // joins them; they had nothing to do
    return WriteInOneThread(flight, file, counters, exponent_digits);
  }

  std::error_code write_error;
  for (std::size_t lane = 0;; lane = (lane + 1) % lane_count) {
    const TextBlock* text = lanes[lane]->text.NextToRead();
    if (text == nullptr) break;
    write_error = file.Write({text->text.data(), text->used});
    Count(counters, text->rows, text->used);
    lanes[lane]->text.Read();
    if (write_error) {
      stop_all();
      break;
    }
  }
  stepper.join();
  formatters.clear();  // joins them
  return write_error;
}

// The processors of a cgroup (v2) CPU quota, "max" or "quota period" in
// cpu.max; 0 when there is none.
int CgroupProcessors() {
  std::ifstream membership("/proc/self/cgroup");
  std::string line, group;
  while (std::getline(membership, line))
    if (line.starts_with("0::")) group = line.substr(3);
  if (group.empty()) return 0;
  std::ifstream limit("/sys/fs/cgroup" + group + "/cpu.max");
  std::string quota;
  double period = 0;
  if (!(limit >> quota >> period) || quota == "max" || period <= 0) return 0;
  return std::max(1, static_cast<int>(std::ceil(std::stod(quota) / period)));
}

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

int UsableProcessors() {
  static const int processors = [] {
    cpu_set_t allowed;
    int count = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                    ? CPU_COUNT(&allowed)
                    : static_cast<int>(std::thread::hardware_concurrency());
    if (const int quota = CgroupProcessors(); quota > 0)
      count = std::min(count, quota);
    return std::max(count, 1);
  }();
  return processors;
}

TableThreads ThreadsFor(int rows, int processors) {
  if (processors < 2 || rows < kRowsWorthThreads) return {};
  return {processors, FormattingLanes(processors)};
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableThreads threads) {
  const int exponent_digits = ExponentDigitsFromEnvironment();
  if (threads.processors < 2)
    return WriteInOneThread(flight, file, counters, exponent_digits);
  return WriteInPipeline(flight, file, counters, exponent_digits, threads);
}

std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters) {
  return WriteTable(flight, file, counters,
                    ThreadsFor(flight.amountint, PlannedProcessors()));
}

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
  FileReplacement file;
  const std::uintmax_t rows = amountint > 0 ? amountint : 0;
  if (WriteError error = file.Open(filename, rows * kMinRowLength))
    return SayWhyNoRoom(std::move(error));
  TableCounters counters;
  const ProgressLine progress(counters, rows);  // at a terminal only
  if (const std::error_code error = WriteTable(*this, file, counters))
    return error;
  return file.Commit();
}
