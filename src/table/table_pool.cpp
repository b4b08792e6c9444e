// The pool of threads that makes a large table: stepping, formatting and
// writing shared block by block (see Pipeline).

#include "table/table_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "system/cleanup.h"
#include "system/processor_binding.h"
#include "table/handoff.h"
#include "table/joining_thread.h"
#include "table/row_blocks.h"
#include "text/number_text.h"

namespace {

// One block's way through the pool: its rows as numbers, from the thread
// that steps it, then their text, from whichever thread formats it, for the
// one that writes it. The buffers are the pool's and change hands when a
// block's formatting is taken over (see Pipeline::TakeOver).
struct Block {
  std::atomic<RowBlock*> rows = nullptr;
  std::atomic<TextBlock*> text = nullptr;
};

// The buffers a block's formatting is taken over with, while the thread
// that was formatting it still has its own: a pair given out to one thread
// at a time, and back once both have finished with the pair they swapped.
struct SpareBuffers {
  std::atomic<RowBlock*> rows = nullptr;
  std::atomic<TextBlock*> text = nullptr;
  std::atomic<int> done = 0;  // of the two threads that formatted the block
  std::atomic<bool> free = true;

  // True when it is the second of the two, and the pair free again.
  bool Done() {
    if (done.fetch_add(1, std::memory_order_acq_rel) != 1) return false;
    free.store(true, std::memory_order_release);
    return true;
  }
};

// A pool of threads, the one that made it among them, shares the three
// tasks of the table: stepping the flight into row blocks, one block at a
// time and in order; formatting stepped blocks into text, any number at
// once and in any order; and writing the text, in order. Each thread takes
// whatever there is to do, writing first, then stepping, then formatting,
// so that a thread whose processor is shared with another program does
// less of each, and every thread is busy as long as there is work.
//
// A thread whose processor another program shares is taken off it now and
// then for the scheduler's time slice, a few milliseconds: the time of
// tens of blocks. So that the others do not wait for it meanwhile, a
// thread with nothing else to do formats the next block to write again
// when the thread that took it has been on it for twice as long as a block
// takes (formatting the same numbers gives the same text), and the late
// thread's text is dropped; and a thread that had a block taken over
// leaves the tasks done in order (stepping, writing, showing the
// observer) to the others for a while, unless they all are late or the
// work stands still.
class Pipeline {
 public:
  using Clock = std::chrono::steady_clock;

  Pipeline(func& flight, FileReplacement& file, TableCounters& counters,
           const RowText& how, TableThreads threads,
           FormattingHook started_formatting)
      : steps_(flight),
        file_(file),
        counters_(counters),
        how_(how),
        planned_(PoolSize(threads)),
        blocks_((static_cast<std::uint64_t>(std::max(flight.amountint, 0)) +
                 RowBlock::kRows - 1) /
                RowBlock::kRows),
        // Room for two blocks a thread: one it works on, one waiting.
        ring_(2 * planned_,
              // Spinning while waiting pays only when every thread has a
              // processor.
              planned_ <= static_cast<std::size_t>(threads.processors)),
        // Binding pays where the pool has one thread for each processor it
        // may use: then it is the share of each that the pool gets, and
        // none is left to the scheduler to choose.
        bind_(planned_ == static_cast<std::size_t>(threads.processors) &&
              ProcessorBinding::Processors() == threads.processors),
        // A buffer of each kind for every slot and for the spare pair, each
        // kind in one piece that goes back to the system whole, left unset
        // (the spare pair's pages are touched only once it is used).
        row_buffers_(new RowBlock[ring_.size() + 1]),
        text_buffers_(new TextBlock[ring_.size() + 1]),
        text_room_(new char[(ring_.size() + 1) * RowBlock::kRows *
                            RowRoom(how.format)]),
        observer_(flight.observer),
        keeps_rest_(observer_ != nullptr || how.format == TableFormat::kCsv),
        started_formatting_(std::move(started_formatting)) {
    for (std::size_t i = 0; i <= ring_.size(); ++i)
      text_buffers_[i].text =
          &text_room_[i * RowBlock::kRows * RowRoom(how.format)];
    for (std::size_t i = 0; i < ring_.size(); ++i) {
      ring_[i].rows.store(&row_buffers_[i], std::memory_order_relaxed);
      ring_[i].text.store(&text_buffers_[i], std::memory_order_relaxed);
    }
    spare_.rows.store(&row_buffers_[ring_.size()], std::memory_order_relaxed);
    spare_.text.store(&text_buffers_[ring_.size()], std::memory_order_relaxed);
    // When the flight has an observer, or the table is a CSV: each row
    // whole, as the stepping made it, shown to the observer and read for
    // the CSV's columns, in the row buffers, for the spare pair too.
    if (keeps_rest_) {
      whole_rows_.reset(new SteppedRow[(ring_.size() + 1) * RowBlock::kRows]);
      for (std::size_t i = 0; i <= ring_.size(); ++i)
        row_buffers_[i].whole = &whole_rows_[i * RowBlock::kRows];
    }
  }

  // Starts the other threads of the pool, as many as can be had. False
  // when not even one could start; nothing runs then.
  bool Start() {
    try {
      others_.reserve(planned_ - 1);
      const CleanUpSignalsHeld held;
      while (others_.size() + 1 < planned_) {
        const std::size_t index = others_.size() + 1;
        others_.emplace_back(&Pipeline::Work, this, index);
      }
    } catch (const std::exception&) {
    }
    return !others_.empty();
  }

  // Makes the table with the other threads, until it is all written or a
  // write fails, which stops every thread.
  std::error_code Write() {
    if (blocks_.load(std::memory_order_relaxed) == 0) Finish();
    Work(0);
    others_.clear();  // joins them
    return error_;
  }

 private:
  // How long a thread that had a block taken over leaves the tasks in
  // order to the others: a few of the scheduler's time slices, so that a
  // thread on a processor another program keeps busy stays out of them.
  static constexpr Clock::duration kLateFor = std::chrono::milliseconds(20);

  // The threads of the pool, this one among them: one for each formatting
  // lane, and two more where the processors have room for them, one more
  // otherwise (see TableThreads).
  static std::size_t PoolSize(TableThreads threads) {
    const int lanes =
        threads.lanes > 0 ? threads.lanes : FormattingLanes(threads.processors);
    return static_cast<std::size_t>(lanes +
                                    (lanes + 2 <= threads.processors ? 2 : 1));
  }

  // A thread of the pool, the `index`-th, until the table is written or a
  // write failed.
  void Work(std::size_t index) {
    std::optional<ProcessorBinding> binding;
    if (bind_) binding.emplace(static_cast<int>(index));
    running_.fetch_add(1, std::memory_order_relaxed);
    Lateness late;
    bool stalled = false;  // waited in vain for the others to go on
    for (;;) {
      const std::uint32_t seen = ring_.Changes();
      if (finished_.load(std::memory_order_acquire)) break;
      const bool in_order = stalled || !IsLate(late) ||
                            late_threads_.load(std::memory_order_relaxed) >=
                                running_.load(std::memory_order_relaxed);
      Clock::time_point wake = Clock::time_point::max();
      if ((in_order && (WriteText() || Step() || Observe())) || Format(late) ||
          TakeOver(wake)) {
        stalled = false;
        continue;
      }
      if (!in_order) wake = std::min(wake, Clock::now() + Patience());
      stalled = !ring_.WaitForChange(seen, wake) && !in_order;
    }
    if (late.until != Clock::time_point{})
      late_threads_.fetch_sub(1, std::memory_order_relaxed);
  }

  // Until when a thread leaves the tasks in order to the others; none set
  // while it does not.
  struct Lateness {
    Clock::time_point until{};
  };
  // A thread had a block taken over at `now`.
  void MarkLate(Lateness& late, Clock::time_point now) {
    if (late.until == Clock::time_point{})
      late_threads_.fetch_add(1, std::memory_order_relaxed);
    late.until = now + kLateFor;
    ring_.Changed();  // the others may have left the tasks in order to it
  }
  bool IsLate(Lateness& late) {
    if (late.until == Clock::time_point{}) return false;
    if (Clock::now() < late.until) return true;
    late.until = {};
    late_threads_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }

  // How long a block may be formatted before another thread takes it over:
  // twice as long as the last block took, and a little more.
  Clock::duration Patience() const {
    return 2 * Clock::duration(format_time_.load(std::memory_order_relaxed)) +
           std::chrono::microseconds(20);
  }

  // Writes the text of the blocks ready in order, if no other thread is
  // writing. False when it wrote none.
  bool WriteText() {
    if (!Writable(written_.load(std::memory_order_relaxed)) ||
        writing_.test_and_set(std::memory_order_acquire))
      return false;
    bool wrote = false;
    for (std::uint64_t b = written_.load(std::memory_order_relaxed);
         b < blocks_.load(std::memory_order_relaxed) && Writable(b) && !error_;
         ++b) {
      const TextBlock& text = *ring_[b].text.load(std::memory_order_relaxed);
      error_ = file_.Write({text.text, text.used});
      Count(counters_, text.rows, text.used);
      written_.store(b + 1, std::memory_order_relaxed);
      ring_.Consumed(b);
      wrote = true;
    }
    if (error_ || written_.load(std::memory_order_relaxed) ==
                      blocks_.load(std::memory_order_relaxed))
      Finish();
    writing_.clear(std::memory_order_release);
    ring_.Changed();
    return wrote;
  }

  // Steps the next block, if its slot is free and no other thread is
  // stepping. False when it stepped none.
  bool Step() {
    if (stepped_.load(std::memory_order_relaxed) >=
            blocks_.load(std::memory_order_relaxed) ||
        !ring_.Reached(stepped_.load(std::memory_order_relaxed), 0) ||
        stepping_.test_and_set(std::memory_order_acquire))
      return false;
    const std::uint64_t b = stepped_.load(std::memory_order_relaxed);
    const bool free =
        b < blocks_.load(std::memory_order_relaxed) && ring_.Reached(b, 0);
    if (free) {
      Block& block = ring_[b];
      RowBlock& rows = *block.rows.load(std::memory_order_relaxed);
      rows.Clear();
      if (!keeps_rest_) {
        steps_.Next(RowBlock::kRows,
                    [&rows](double x, double y, double x1, double y1) {
                      rows.Add(x, y, x1, y1);
                      return true;
                    });
      } else {
        SteppedRow* whole = rows.whole;
        steps_.NextStepped(RowBlock::kRows, [&](const SteppedRow& row) {
          rows.Add(row.x, row.y, row.x1, row.y1);
          *whole++ = row;
          return true;
        });
      }
      // A block the flight did not fill is its last: the rows ended at the
      // landing. Seen by every thread that sees the block stepped.
      if (rows.rows < RowBlock::kRows)
        blocks_.store(b + 1, std::memory_order_relaxed);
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
    return ring_.Reached(b, 2) && Observed(b);
  }
  bool Observed(std::uint64_t b) const {
    return observer_ == nullptr ||
           b < observed_.load(std::memory_order_acquire);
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
      const RowBlock& rows = *block.rows.load(std::memory_order_relaxed);
      observer_->Observe({rows.whole, static_cast<std::size_t>(rows.rows)});
      observed_.store(b + 1, std::memory_order_release);
      ring_.Changed();
      shown = true;
    }
    observing_.clear(std::memory_order_release);
    ring_.Changed();
    return shown;
  }

  // Formats the next stepped block no thread has taken. False when there
  // is none. When another thread took it over meanwhile, its text is
  // dropped, and this thread is late.
  bool Format(Lateness& late) {
    std::uint64_t b;
    Block* const block = ring_.TakeToWork(b);
    if (block == nullptr) return false;
    RowBlock* const rows = block->rows.load(std::memory_order_relaxed);
    TextBlock* const text = block->text.load(std::memory_order_relaxed);
    const Clock::time_point start = Clock::now();
    ring_.Started(b, start);
    if (started_formatting_) started_formatting_(b);
    text->Format(*rows, how_);
    if (ring_.FinishedFirst(b)) {
      format_time_.store((Clock::now() - start).count(),
                         std::memory_order_relaxed);
      ring_.Worked(b);
    } else {
      // Its buffers went to the spare pair for the one that took it over.
      if (spare_.Done()) ring_.Changed();
      MarkLate(late, Clock::now());
    }
    return true;
  }

  // Formats the next block to write itself, when the thread that took it
  // has been on it for longer than Patience(), with the spare
  // buffers, which the block keeps; its own buffers become the spare pair,
  // given out again once that thread and this one have both finished. Else
  // sets `wake` to when it may, where that is sooner. False when it formats
  // none.
  bool TakeOver(Clock::time_point& wake) {
    const std::uint64_t b = written_.load(std::memory_order_relaxed);
    if (b >= blocks_.load(std::memory_order_relaxed) || !Observed(b))
      return false;
    Clock::time_point started;
    if (!ring_.StartedAt(b, started)) {
      // Taken, and about to be started: nothing may change meanwhile that
      // would wake this thread to look again.
      if (ring_.Taken(b) && !ring_.Reached(b, 2))
        wake = std::min(wake, Clock::now() + Patience());
      return false;
    }
    const Clock::time_point due = started + Patience();
    if (Clock::now() < due) {
      wake = std::min(wake, due);
      return false;
    }
    if (spare_.free.exchange(false, std::memory_order_acquire) == false)
      return false;  // another block is taken over
    Block& block = ring_[b];
    RowBlock* const rows = block.rows.load(std::memory_order_relaxed);
    TextBlock* const text = block.text.load(std::memory_order_relaxed);
    RowBlock* const spare_rows = spare_.rows.load(std::memory_order_relaxed);
    TextBlock* const spare_text = spare_.text.load(std::memory_order_relaxed);
    spare_.rows.store(rows, std::memory_order_relaxed);
    spare_.text.store(text, std::memory_order_relaxed);
    spare_.done.store(0, std::memory_order_relaxed);
    if (!ring_.TakeOver(b)) {  // finished meanwhile
      spare_.rows.store(spare_rows, std::memory_order_relaxed);
      spare_.text.store(spare_text, std::memory_order_relaxed);
      spare_.free.store(true, std::memory_order_release);
      return false;
    }
    spare_text->Format(*rows, how_);
    block.rows.store(spare_rows, std::memory_order_relaxed);
    block.text.store(spare_text, std::memory_order_relaxed);
    spare_.Done();
    counters_.blocks_taken_over.fetch_add(1, std::memory_order_relaxed);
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
  const RowText how_;
  const std::size_t planned_;
  // Blocks of the whole table: those of `amountint` rows, until a block
  // the flight did not fill says it ended sooner; changed only by the
  // thread that holds stepping_.
  std::atomic<std::uint64_t> blocks_;
  BlockRing<Block> ring_;
  const bool bind_;  // each thread to a processor of its own
  // The buffers the blocks are made in: one of each kind for every slot of
  // the ring and for the spare pair, which change places.
  const std::unique_ptr<RowBlock[]> row_buffers_;
  const std::unique_ptr<TextBlock[]> text_buffers_;
  const std::unique_ptr<char[]> text_room_;   // where they keep their text
  std::unique_ptr<SteppedRow[]> whole_rows_;  // where they keep whole rows
  SpareBuffers spare_;
  std::error_code error_;
  RowObserver* const observer_;  // shown rows only by the holder of observing_
  const bool keeps_rest_;        // stepping keeps each row whole
  const FormattingHook started_formatting_;
  // Held by the thread at each task done in order; clear from the start,
  // as C++20 makes every std::atomic_flag.
  std::atomic_flag stepping_, writing_, observing_;
  // Blocks so far.
  std::atomic<std::uint64_t> stepped_ = 0, observed_ = 0, written_ = 0;
  // How long the last block took to format by the thread that took it; a
  // millisecond, far longer than a block takes, before the first.
  std::atomic<Clock::rep> format_time_ =
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1))
          .count();
  std::atomic<int> running_ = 0;        // threads of the pool at work
  std::atomic<int> late_threads_ = 0;   // of them, those late (see MarkLate)
  std::atomic<bool> finished_ = false;  // written, or a write failed
  // Declared last, so that they are joined before what they use goes.
  std::vector<JoiningThread> others_;
};

}  // namespace

std::error_code WriteInPipeline(func& flight, FileReplacement& file,
                                TableCounters& counters, const RowText& how,
                                TableThreads threads,
                                FormattingHook started_formatting) {
  std::optional<Pipeline> pipeline;
  try {
    pipeline.emplace(flight, file, counters, how, threads,
                     std::move(started_formatting));
  } catch (const std::bad_alloc&) {
  }
  if (pipeline && pipeline->Start()) return pipeline->Write();
  pipeline.reset();
  return WriteInOneThread(flight, file, counters, how);
}
