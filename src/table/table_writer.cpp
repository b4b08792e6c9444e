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
#include <new>
#include <optional>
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
// The thread that steps them streams them past its cache: it seldom reads
// them again, and the thread that formats them is usually another, on
// another processor, so storing them through the stepper's cache would
// first take every line back from the formatter's.
struct RowBlock {
  static constexpr int kRows = kRowsPerBlock;
  alignas(64) std::array<double, 4 * kRows> values;
  int rows = 0;

  void Clear() { rows = 0; }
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

// One block's way through the pool: its rows as numbers, from the thread
// that steps it, then their text, from whichever thread formats it, for the
// one that writes it.
struct Block {
  RowBlock rows;
  TextBlock text;
  // When the flight has an observer: the rest of each row it is shown (t,
  // Vx, Vy, Vx1, Vy1), five a row.
  std::unique_ptr<double[]> rest;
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

// A pool of threads, the one that made it among them, shares the three
// tasks of the table: stepping the flight into row blocks, one block at a
// time and in order; formatting stepped blocks into text, any number at
// once and in any order; and writing the text, in order. Each thread takes
// whatever there is to do, writing first, then stepping, then formatting,
// so that a thread whose processor is shared with another program does
// less of each, and every thread is busy as long as there is work.
class Pipeline {
 public:
  Pipeline(func& flight, FileReplacement& file, TableCounters& counters,
           int exponent_digits, TableThreads threads)
      : steps_(flight),
        file_(file),
        counters_(counters),
        exponent_digits_(exponent_digits),
        planned_(PoolSize(threads)),
        blocks_((static_cast<std::uint64_t>(std::max(flight.amountint, 0)) +
                 RowBlock::kRows - 1) /
                RowBlock::kRows),
        // Room for two blocks a thread: one it works on, one waiting.
        ring_(2 * planned_,
              // Spinning while waiting pays only when every thread has a
              // processor.
              planned_ <= static_cast<std::size_t>(threads.processors)),
        observer_(flight.observer) {
    if (observer_ != nullptr)
      for (std::size_t i = 0; i < ring_.size(); ++i)
        ring_[i].rest = std::make_unique<double[]>(5 * RowBlock::kRows);
  }

  // Starts the other threads of the pool, as many as can be had. False
  // when not even one could start; nothing runs then.
  bool Start() {
    try {
      others_.reserve(planned_ - 1);
      const CleanUpSignalsHeld held;
      while (others_.size() + 1 < planned_)
        others_.emplace_back(&Pipeline::Work, this);
    } catch (const std::exception&) {
    }
    return !others_.empty();
  }

  // Makes the table with the other threads, until it is all written or a
  // write fails, which stops every thread.
  std::error_code Write() {
    if (blocks_ == 0) Finish();
    Work();
    others_.clear();  // joins them
    return error_;
  }

 private:
  // The threads of the pool, this one among them: one for each formatting
  // lane, and two more where the processors have room for them, one more
  // otherwise (see TableThreads).
  static std::size_t PoolSize(TableThreads threads) {
    const int lanes =
        threads.lanes > 0 ? threads.lanes : FormattingLanes(threads.processors);
    return static_cast<std::size_t>(lanes +
                                    (lanes + 2 <= threads.processors ? 2 : 1));
  }

  // A thread of the pool, until the table is written or a write failed.
  void Work() {
    for (;;) {
      const std::uint32_t seen = ring_.Changes();
      if (finished_.load(std::memory_order_acquire)) return;
      if (!WriteText() && !Step() && !Observe() && !Format())
        ring_.WaitForChange(seen);
    }
  }

  // Writes the text of the blocks ready in order, if no other thread is
  // writing. False when it wrote none.
  bool WriteText() {
    if (!Writable(written_.load(std::memory_order_relaxed)) ||
        writing_.test_and_set(std::memory_order_acquire))
      return false;
    bool wrote = false;
    for (std::uint64_t b = written_.load(std::memory_order_relaxed);
         b < blocks_ && Writable(b) && !error_; ++b) {
      const TextBlock& text = ring_[b].text;
      error_ = file_.Write({text.text.data(), text.used});
      Count(counters_, text.rows, text.used);
      written_.store(b + 1, std::memory_order_relaxed);
      ring_.Consumed(b);
      wrote = true;
    }
    if (error_ || written_.load(std::memory_order_relaxed) == blocks_) Finish();
    writing_.clear(std::memory_order_release);
    ring_.Changed();
    return wrote;
  }

  // Steps the next block, if its slot is free and no other thread is
  // stepping. False when it stepped none.
  bool Step() {
    if (stepped_.load(std::memory_order_relaxed) >= blocks_ ||
        !ring_.Reached(stepped_.load(std::memory_order_relaxed), 0) ||
        stepping_.test_and_set(std::memory_order_acquire))
      return false;
    const std::uint64_t b = stepped_.load(std::memory_order_relaxed);
    const bool free = b < blocks_ && ring_.Reached(b, 0);
    if (free) {
      Block& block = ring_[b];
      block.rows.Clear();
      if (observer_ == nullptr) {
        steps_.Next(RowBlock::kRows,
                    [&block](double x, double y, double x1, double y1) {
                      block.rows.Add(x, y, x1, y1);
                      return true;
                    });
      } else {
        double* rest = block.rest.get();
        steps_.NextStepped(RowBlock::kRows, [&](const SteppedRow& row) {
          block.rows.Add(row.x, row.y, row.x1, row.y1);
          *rest++ = row.t, *rest++ = row.Vx, *rest++ = row.Vy;
          *rest++ = row.Vx1, *rest++ = row.Vy1;
          return true;
        });
      }
      RowBlock::Publish();
      stepped_.store(b + 1, std::memory_order_release);
      ring_.Filled(b);
    }
    stepping_.clear(std::memory_order_release);
    ring_.Changed();
    return free;
  }

  // Whether the text of block `b` may be written: formatted, and its rows
  // shown to the observer, if there is one.
  bool Writable(std::uint64_t b) const {
    return ring_.Reached(b, 2) &&
           (observer_ == nullptr ||
            b < observed_.load(std::memory_order_acquire));
  }

  // Shows the observer the stepped blocks it has not seen, in order, if no
  // other thread is doing so: off the stepping, which every block waits
  // for. False when it showed none.
  bool Observe() {
    if (observer_ == nullptr) return false;
    std::uint64_t b = observed_.load(std::memory_order_relaxed);
    if (b >= stepped_.load(std::memory_order_acquire) ||
        observing_.test_and_set(std::memory_order_acquire))
      return false;
    bool shown = false;
    for (b = observed_.load(std::memory_order_relaxed);
         b < stepped_.load(std::memory_order_acquire); ++b) {
      const Block& block = ring_[b];
      const double* rest = block.rest.get();
      std::array<SteppedRow, FlightSteps::kObservedBatch> batch;
      std::size_t held = 0;
      for (int i = 0; i < block.rows.rows; ++i, rest += 5) {
        const double* row = &block.rows.values[4 * static_cast<std::size_t>(i)];
        batch[held++] = {rest[0], row[0], row[1],  rest[1], rest[2],
                         row[2],  row[3], rest[3], rest[4]};
        if (held == batch.size()) observer_->Observe(batch), held = 0;
      }
      observer_->Observe({batch.data(), held});
      observed_.store(b + 1, std::memory_order_release);
      ring_.Changed();
      shown = true;
    }
    observing_.clear(std::memory_order_release);
    ring_.Changed();
    return shown;
  }

  // Formats the next stepped block no thread has taken. False when there
  // is none.
  bool Format() {
    std::uint64_t b;
    Block* block = ring_.TakeToWork(b);
    if (block == nullptr) return false;
    block->text.Format(block->rows, exponent_digits_);
    ring_.Worked(b);
    return true;
  }

  void Finish() {
    finished_.store(true, std::memory_order_release);
    ring_.Changed();
  }

  FlightSteps steps_;      // stepped only by the thread that holds stepping_
  FileReplacement& file_;  // written only by the thread that holds writing_
  TableCounters& counters_;
  const int exponent_digits_;
  const std::size_t planned_;
  const std::uint64_t blocks_;  // blocks of the whole table
  BlockRing<Block> ring_;
  std::error_code error_;
  RowObserver* const observer_;  // shown rows only by the holder of observing_
  std::atomic_flag stepping_ = ATOMIC_FLAG_INIT, writing_ = ATOMIC_FLAG_INIT,
                   observing_ = ATOMIC_FLAG_INIT;
  // Blocks so far.
  std::atomic<std::uint64_t> stepped_ = 0, observed_ = 0, written_ = 0;
  std::atomic<bool> finished_ = false;  // written, or a write failed
  // Declared last, so that they are joined before what they use goes.
  std::vector<JoiningThread> others_;
};

// The pipeline, or with no room for its blocks or no thread to be had,
// this thread alone, once the pipeline's blocks are given back: under a
// memory limit, one thread's buffer may fit where it does not beside them.
std::error_code WriteInPipeline(func& flight, FileReplacement& file,
                                TableCounters& counters, int exponent_digits,
                                TableThreads threads) {
  std::optional<Pipeline> pipeline;
  try {
    pipeline.emplace(flight, file, counters, exponent_digits, threads);
  } catch (const std::bad_alloc&) {
  }
  if (pipeline && pipeline->Start()) return pipeline->Write();
  pipeline.reset();
  return WriteInOneThread(flight, file, counters, exponent_digits);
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
  // A small table is written by this thread whatever the processors: no
  // need to count them.
  if (flight.amountint < kRowsWorthThreads)
    return WriteTable(flight, file, counters, TableThreads{});
  return WriteTable(flight, file, counters,
                    ThreadsFor(flight.amountint, PlannedProcessors()));
}
