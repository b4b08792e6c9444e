#include "table/table_writer.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "system/cleanup.h"
#include "system/processor_count.h"
#include "table/handoff.h"
#include "table/joining_thread.h"
#include "text/number_text.h"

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
// formatting lanes; a thread per lane turns them into text; the thread that
// made the pipeline collects the text in the same turn and writes it.
class Pipeline {
 public:
  Pipeline(func& flight, int exponent_digits, TableThreads threads)
      : flight_(flight),
        exponent_digits_(exponent_digits),
        planned_(static_cast<std::size_t>(
            threads.lanes > 0 ? threads.lanes
                              : FormattingLanes(threads.processors))),
        // Spinning while waiting pays only when every thread has a
        // processor.
        spin_(planned_ + 2 <= static_cast<std::size_t>(threads.processors)) {}

  // Starts the lanes and the stepper, as many lanes as can be had. False
  // when not even one lane and the stepper could start; nothing runs then.
  bool Start() {
    StartLanes();
    if (lane_count_ > 0) StartStepper();
    if (stepper_.joinable()) return true;
    formatters_.clear();  // joins them; they had nothing to do
    return false;
  }

  // Writes the lanes' text in the order of the rows until it is all
  // written or a write fails, which stops the other threads.
  std::error_code WriteInto(FileReplacement& file, TableCounters& counters) {
    std::error_code error;
    for (std::size_t lane = 0;; lane = (lane + 1) % lane_count_) {
      const TextBlock* text = lanes_[lane]->text.NextToRead();
      if (text == nullptr) break;
      error = file.Write({text->text.data(), text->used});
      Count(counters, text->rows, text->used);
      lanes_[lane]->text.Read();
      if (error) {
        StopAll();
        break;
      }
    }
    return error;
  }

 private:
  // The threads start with the clean-up signals blocked, so that only the
  // writing thread ever runs the handler. Out of threads or memory, the
  // pipeline goes on with the lanes that started.
  void StartLanes() {
    try {
      lanes_.reserve(planned_);
      formatters_.reserve(planned_);
      const CleanUpSignalsHeld held;
      for (; lane_count_ < planned_; ++lane_count_) {
        lanes_.push_back(std::make_unique<Lane>(spin_));
        formatters_.emplace_back(&Pipeline::Format, this,
                                 std::ref(*lanes_.back()));
      }
    } catch (const std::exception&) {
    }
  }

  void StartStepper() {
    try {
      const CleanUpSignalsHeld held;
      stepper_ = JoiningThread(&Pipeline::Step, this);
    } catch (const std::exception&) {
      for (std::size_t i = 0; i < lane_count_; ++i) lanes_[i]->rows.Finish();
    }
  }

  // The stepping thread: row blocks filled in turn, one lane after another.
  void Step() {
    std::size_t lane = 0;
    RowBlock* block = lanes_[lane]->rows.NextToFill();
    flight_.Trace([&](double x, double y, double x1, double y1) {
      if (block == nullptr) return false;
      block->Add(x, y, x1, y1);
      if (block->Full()) {
        RowBlock::Publish();
        lanes_[lane]->rows.Filled();
        lane = (lane + 1) % lane_count_;
        block = lanes_[lane]->rows.NextToFill();
      }
      return block != nullptr;
    });
    RowBlock::Publish();
    if (block != nullptr) lanes_[lane]->rows.Filled();
    for (std::size_t i = 0; i < lane_count_; ++i) lanes_[i]->rows.Finish();
  }

  // A formatting thread: each row block of its lane into text, until the
  // rows end or the writing stops.
  void Format(Lane& lane) {
    while (const RowBlock* rows = lane.rows.NextToRead()) {
      TextBlock* text = lane.text.NextToFill();
      if (text == nullptr) {  // writing failed
        lane.rows.Stop();
        break;
      }
      text->Format(*rows, exponent_digits_);
      lane.text.Filled();
      lane.rows.Read();
    }
    lane.text.Finish();
  }

  void StopAll() {
    for (std::size_t i = 0; i < lane_count_; ++i) {
      lanes_[i]->rows.Cancel();
      lanes_[i]->text.Cancel();
    }
  }

  func& flight_;
  const int exponent_digits_;
  const std::size_t planned_;
  const bool spin_;
  // Declared so that the threads are joined, stepper first, before the
  // lanes they use go.
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<JoiningThread> formatters_;
  JoiningThread stepper_;
  std::size_t lane_count_ = 0;  // lanes at work
};

// The pipeline, or with no thread to be had, this thread alone.
std::error_code WriteInPipeline(func& flight, FileReplacement& file,
                                TableCounters& counters, int exponent_digits,
                                TableThreads threads) {
  Pipeline pipeline(flight, exponent_digits, threads);
  if (!pipeline.Start())
    return WriteInOneThread(flight, file, counters, exponent_digits);
  return pipeline.WriteInto(file, counters);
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
