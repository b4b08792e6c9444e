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

// One block's way through the pipeline: its rows as numbers, from the
// stepper, then their text, from a formatting lane, for the writer.
struct Block {
  RowBlock rows;
  TextBlock text;
  void Clear() { rows.Clear(); }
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

// One thread steps the flight into row blocks; the formatting lanes, a
// thread each, take the next block any of them has not taken and turn it
// into text; the thread that made the pipeline writes the text in the order
// of the rows. With two processors the stepping is done by the writing
// thread between its writes (stepping and writing take about as long as
// formatting), so that each thread has a processor.
class Pipeline {
 public:
  Pipeline(func& flight, int exponent_digits, TableThreads threads)
      : flight_(flight),
        exponent_digits_(exponent_digits),
        planned_(static_cast<std::size_t>(
            threads.lanes > 0 ? threads.lanes
                              : FormattingLanes(threads.processors))),
        // No processor for a stepper beside the lanes and the writer.
        writer_steps_(planned_ + 2 >
                      static_cast<std::size_t>(threads.processors)),
        // Room for a block being stepped, one being written and two for each
        // lane: one it formats, one waiting for it or for the writer.
        slots_(2 * planned_ + 2),
        ring_(slots_,
              // Spinning while waiting pays only when every thread has a
              // processor.
              planned_ + (writer_steps_ ? 1 : 2) <=
                  static_cast<std::size_t>(threads.processors)) {}

  // Starts the lanes and the stepper, as many lanes as can be had. False
  // when not even one lane and the stepper could start; nothing runs then.
  bool Start() {
    StartLanes();
    if (lane_count_ > 0 && (writer_steps_ || StartStepper())) return true;
    ring_.End(0);
    formatters_.clear();  // joins them; they had nothing to do
    return false;
  }

  // Writes the lanes' text in the order of the rows until it is all
  // written or a write fails, which stops the other threads.
  std::error_code WriteInto(FileReplacement& file, TableCounters& counters) {
    file_ = &file, counters_ = &counters;
    if (writer_steps_) {
      Step();
    } else {
      while (WriteNext()) {
      }
    }
    return error_;
  }

 private:
  // The threads start with the clean-up signals blocked, so that only the
  // writing thread ever runs the handler. Out of threads or memory, the
  // pipeline goes on with the lanes that started.
  void StartLanes() {
    try {
      formatters_.reserve(planned_);
      const CleanUpSignalsHeld held;
      for (; lane_count_ < planned_; ++lane_count_)
        formatters_.emplace_back(&Pipeline::Format, this);
    } catch (const std::exception&) {
    }
  }

  bool StartStepper() {
    try {
      const CleanUpSignalsHeld held;
      stepper_ = JoiningThread(&Pipeline::Step, this);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Steps the flight into row blocks, one after another. When the writer
  // steps, it writes the oldest block whenever the next one has no free
  // slot, and the rest at the end.
  void Step() {
    std::uint64_t b = 0;
    RowBlock* block = NextToFill(b);
    flight_.Trace([&](double x, double y, double x1, double y1) {
      if (block == nullptr) return false;
      block->Add(x, y, x1, y1);
      if (block->Full()) {
        RowBlock::Publish();
        ring_.Filled(b++);
        block = NextToFill(b);
      }
      return block != nullptr;
    });
    RowBlock::Publish();
    if (block != nullptr && block->rows > 0) ring_.Filled(b++);
    if (block != nullptr) ring_.End(b);
    if (writer_steps_)
      while (WriteNext()) {
      }
  }

  RowBlock* NextToFill(std::uint64_t b) {
    if (writer_steps_)
      while (written_ + slots_ <= b)
        if (!WriteNext()) return nullptr;
    // Every slot taken: the lanes are behind, and this thread helps them.
    while (!ring_.Reached(b, 0) && FormatOne()) {
    }
    Block* block = ring_.ToFill(b);
    return block == nullptr ? nullptr : &block->rows;
  }

  // A formatting lane: the next block not taken into text, until the rows
  // end or the writing stops.
  void Format() {
    std::uint64_t b;
    while (Block* block = ring_.ToWork(b)) {
      block->text.Format(block->rows, exponent_digits_);
      ring_.Worked(b);
    }
  }

  // The stepper or the writer, which would otherwise wait for the lanes:
  // the next block no lane has taken into text, if it is already stepped.
  // False when there is none.
  bool FormatOne() {
    std::uint64_t b;
    Block* block = ring_.TryToWork(b);
    if (block == nullptr) return false;
    block->text.Format(block->rows, exponent_digits_);
    ring_.Worked(b);
    return true;
  }

  // Writes the next block's text, once it is there. False when the blocks
  // have ended or a write failed, which stops every thread.
  bool WriteNext() {
    while (!ring_.Reached(written_, 2) && FormatOne()) {
    }
    const Block* block = ring_.ToConsume(written_);
    if (block == nullptr) return false;
    const TextBlock& text = block->text;
    error_ = file_->Write({text.text.data(), text.used});
    Count(*counters_, text.rows, text.used);
    ring_.Consumed(written_++);
    if (error_) ring_.Stop();
    return !error_;
  }

  func& flight_;
  const int exponent_digits_;
  const std::size_t planned_;
  const bool writer_steps_;
  const std::size_t slots_;
  BlockRing<Block> ring_;
  FileReplacement* file_ = nullptr;
  TableCounters* counters_ = nullptr;
  std::uint64_t written_ = 0;  // blocks written
  std::error_code error_;
  // Declared after the ring, so that the threads are joined, stepper first,
  // before it goes.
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
