// The table writer in this process, with the threads given rather than those
// of the machine, so that the pipeline runs on any number of processors. Its
// tables must be the one-thread writer's byte for byte, wherever the rows
// end against the blocks they pass in.

#include "table/table_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "flight/func.h"
#include "harness/big_text.h"
#include "harness/program_run.h"

namespace {

// A throw at 45 degrees whose table has exactly `rows` rows: the step puts
// the drag-free flight time half a step past the last row. No rows at all
// for a negative step.
func FlightOfRows(int rows) {
  const double time = func(10, 45, 1).flight_time();
  return rows > 0 ? func(10, 45, time / (rows - 0.5)) : func(10, 45, -1);
}

struct Written {
  std::error_code error;
  std::string table;
  std::uint64_t rows_counted = 0, bytes_counted = 0, blocks_taken_over = 0;
};

// Writes the table of `rows` rows with `threads` to `target`, committed.
// The thread that starts to format the i-th of `held` blocks is held there,
// as a scheduler may hold it for its time slice, until i + 1 blocks have
// been taken over from their threads (or ten seconds have passed).
// In `format`, and ending at the landing where `until_landing` says so.
struct TableKind {
  TableFormat format = TableFormat::kColumns;
  bool until_landing = false;
};
Written WriteWith(int rows, TableThreads threads, const fs::path& target,
                  RowObserver* observer = nullptr,
                  std::vector<std::uint64_t> held = {},
                  const TableKind& kind = {}) {
  func flight = FlightOfRows(rows);
  flight.observer = observer;
  flight.until_landing = kind.until_landing;
  EXPECT_EQ(std::max(flight.amountint, 0), rows);
  FileReplacement file;
  TableCounters counters;
  Written written;
  if (const WriteError refused = file.Open(target.c_str(), 0)) {
    ADD_FAILURE() << refused.reason;
    return written;
  }
  const auto hold = [&](std::uint64_t block) {
    const auto which = std::find(held.begin(), held.end(), block);
    if (which == held.end()) return;
    const auto taken_over =
        static_cast<std::uint64_t>(which - held.begin()) + 1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counters.blocks_taken_over.load() < taken_over &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  written.error =
      WriteTable(flight, file, counters, threads, hold, kind.format);
  if (!written.error) {
    if (const WriteError failed = file.Commit()) ADD_FAILURE() << failed.reason;
    written.table = ReadFile(target);
  }
  written.rows_counted = counters.rows;
  written.bytes_counted = counters.bytes;
  written.blocks_taken_over = counters.blocks_taken_over;
  return written;
}

// The pipeline against the one-thread writer, for rows that end at every
// kind of edge of the blocks: pools of three to six threads, and nine, so
// that there are also more threads than blocks, each thread on a processor
// of its own (spinning before it sleeps); and on two processors, two
// threads (spinning) and four (sharing them, every wait a sleep). In
// columns and as CSV, whole and ending at the landing (about two thirds of
// the way, anywhere in a block).
TEST(TableWriter, PipelineWritesTheOneThreadTable) {
  constexpr int kBlock = kRowsPerBlock;
  struct Edge {
    const char* what;
    int rows;
  } edges[] = {
      {"no rows", 0},
      {"one row", 1},
      {"a block less one row", kBlock - 1},
      {"exactly one block", kBlock},
      {"a block and one row", kBlock + 1},
      {"exactly two blocks", 2 * kBlock},
      {"many blocks with a partial last", 11 * kBlock + 7},
  };
  ScratchDirectory dir;
  for (const TableKind kind : {TableKind{}, TableKind{TableFormat::kCsv, false},
                               TableKind{TableFormat::kColumns, true},
                               TableKind{TableFormat::kCsv, true}}) {
    for (const Edge& edge : edges) {
      const std::string what =
          std::string(edge.what) +
          (kind.format == TableFormat::kCsv ? ", csv" : "") +
          (kind.until_landing ? ", to the landing" : "");
      const Written alone =
          WriteWith(edge.rows, {1, 0}, dir / "alone.txt", nullptr, {}, kind);
      ASSERT_FALSE(alone.error) << what;
      const std::size_t header = kind.format == TableFormat::kCsv ? 1 : 0;
      if (kind.until_landing) {
        EXPECT_LE(alone.rows_counted, std::uint64_t(edge.rows)) << what;
        if (edge.rows > 100) {
          EXPECT_LT(alone.rows_counted, std::uint64_t(edge.rows) * 3 / 4)
              << what;
        }
      } else {
        EXPECT_EQ(alone.rows_counted, std::uint64_t(edge.rows)) << what;
      }
      EXPECT_EQ(big_text::LinesIn(alone.table), alone.rows_counted + header)
          << what;
      EXPECT_EQ(alone.bytes_counted, alone.table.size()) << what;
      for (const TableThreads threads :
           {TableThreads{3, 1}, TableThreads{4, 2}, TableThreads{5, 3},
            TableThreads{6, 4}, TableThreads{9, 7}, TableThreads{2, 1},
            TableThreads{2, 3}}) {
        const std::string with =
            what + ", " + std::to_string(threads.processors) + " processors, " +
            std::to_string(threads.lanes) + " lanes";
        const Written piped =
            WriteWith(edge.rows, threads, dir / "piped.txt", nullptr, {}, kind);
        ASSERT_FALSE(piped.error) << with;
        EXPECT_TRUE(SameText(piped.table, alone.table)) << with;
        EXPECT_EQ(piped.rows_counted, alone.rows_counted) << with;
        EXPECT_EQ(piped.bytes_counted, alone.table.size()) << with;
      }
    }
  }
  EXPECT_EQ(dir.Listing(),
            (std::vector<std::string>{"alone.txt", "piped.txt"}));
}

// Every row the schemes step, in the order they step them.
class RowRecord final : public RowObserver {
 public:
  void Observe(std::span<const SteppedRow> batch) override {
    rows.insert(rows.end(), batch.begin(), batch.end());
  }
  std::vector<SteppedRow> rows;
};

// The index of the first row that differs in any bit, or the size of the
// shorter record when one is the start of the other.
std::size_t FirstDifference(const std::vector<SteppedRow>& a,
                            const std::vector<SteppedRow>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() &&
         std::memcmp(&a[i], &b[i], sizeof(SteppedRow)) == 0)
    ++i;
  return i;
}

// The pool shows the flight's observer (the summary's) its rows off the
// stepping, a block at a time: it must see every row, once and in order,
// as the one-thread writer shows them, with the same table beside.
TEST(TableWriter, ObserverSeesEveryRowInOrder) {
  constexpr int kRows = 11 * kRowsPerBlock + 7;
  ScratchDirectory dir;
  RowRecord alone;
  const Written table = WriteWith(kRows, {1, 0}, dir / "alone.txt", &alone);
  ASSERT_EQ(alone.rows.size(), std::size_t(kRows));
  for (const TableThreads threads : {TableThreads{2, 1}, TableThreads{2, 3},
                                     TableThreads{6, 4}, TableThreads{9, 7}}) {
    const std::string with = std::to_string(threads.processors) +
                             " processors, " + std::to_string(threads.lanes) +
                             " lanes";
    RowRecord piped;
    const Written written =
        WriteWith(kRows, threads, dir / "piped.txt", &piped);
    EXPECT_EQ(piped.rows.size(), alone.rows.size()) << with;
    EXPECT_EQ(FirstDifference(piped.rows, alone.rows), alone.rows.size())
        << with;
    EXPECT_TRUE(SameText(written.table, table.table)) << with;
  }
}

// A thread held while it formats a block, as a scheduler holds one that
// shares its processor with another program, has the block taken over by
// another thread, which formats it again; the held thread's text is
// dropped when it goes on. The table is still the one-thread writer's,
// every block once and in order, and the observer sees every row once:
// whichever block is held (the first, one in the middle, the short last
// one, and two one after the other, the second taken over with the buffers
// the first held thread had), on two processors and on six, and with more
// threads than processors; in columns and as CSV.
TEST(TableWriter, BlockOfAHeldThreadIsTakenOver) {
  constexpr int kRows = 11 * kRowsPerBlock + 7;  // blocks 0 to 11
  ScratchDirectory dir;
  RowRecord alone_rows;
  const Written alone =
      WriteWith(kRows, {1, 0}, dir / "alone.txt", &alone_rows);
  const std::string alone_csv =
      WriteWith(kRows, {1, 0}, dir / "alone.csv", nullptr, {},
                {.format = TableFormat::kCsv})
          .table;
  const std::vector<std::uint64_t> helds[] = {{0}, {5}, {11}, {3, 7}};
  for (const TableThreads& threads :
       {TableThreads{2, 1}, TableThreads{6, 4}, TableThreads{2, 3}}) {
    for (const std::vector<std::uint64_t>& held : helds) {
      // In columns, unobserved and observed, and as a CSV, formatted from
      // the whole rows that a late thread must still have.
      for (const auto& [observed, format] :
           {std::pair{false, TableFormat::kColumns},
            std::pair{true, TableFormat::kColumns},
            std::pair{false, TableFormat::kCsv}}) {
        std::string with = std::to_string(threads.processors) +
                           " processors, " + std::to_string(threads.lanes) +
                           " lanes, held at block";
        for (const std::uint64_t block : held)
          with += " " + std::to_string(block);
        if (observed) with += ", observed";
        const bool csv = format == TableFormat::kCsv;
        if (csv) with += ", as CSV";
        RowRecord piped_rows;
        const Written piped = WriteWith(kRows, threads, dir / "piped.txt",
                                        observed ? &piped_rows : nullptr, held,
                                        {.format = format});
        const std::string& expected = csv ? alone_csv : alone.table;
        ASSERT_FALSE(piped.error) << with;
        EXPECT_GE(piped.blocks_taken_over, held.size()) << with;
        EXPECT_TRUE(SameText(piped.table, expected)) << with;
        EXPECT_EQ(piped.rows_counted, std::uint64_t(kRows)) << with;
        EXPECT_EQ(piped.bytes_counted, expected.size()) << with;
        if (observed) {
          EXPECT_EQ(piped_rows.rows.size(), alone_rows.rows.size()) << with;
          EXPECT_EQ(FirstDifference(piped_rows.rows, alone_rows.rows),
                    alone_rows.rows.size())
              << with;
        }
      }
    }
  }
}

// Two take-overs that overlap: the thread held at block 3 is held on until
// the one at block 7 has been held for 50 ms, long past a take-over's
// patience, so that block 7 is due for a take-over while the first late
// thread still formats into the buffers it had. Those may go to no other
// block until it has finished with them. The table goes into a FIFO, in a
// pipe of one page where the system lets the reader say so, whose reader
// stops at block 7's first byte until the first late thread has been let
// go and has had 200 ms to finish: block 7's text is then still being
// written from its buffer while that thread formats on, and would show
// that thread's text (block 3's) had the buffer been handed out early.
TEST(TableWriter, TakenOverBuffersWaitForTheLateThread) {
  constexpr int kRows = 11 * kRowsPerBlock + 7;  // blocks 0 to 11
  ScratchDirectory dir;
  const std::string alone = WriteWith(kRows, {1, 0}, dir / "alone.txt").table;
  // Where block 7 starts in the table.
  std::size_t block_7 = 0;
  for (int row = 0; row < 7 * kRowsPerBlock; ++row)
    block_7 = alone.find('\n', block_7) + 1;
  using Clock = std::chrono::steady_clock;
  for (const TableThreads threads : {TableThreads{6, 4}, TableThreads{2, 3}}) {
    const std::string with = std::to_string(threads.processors) +
                             " processors, " + std::to_string(threads.lanes) +
                             " lanes";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    std::atomic<Clock::rep> block_7_held{0}, block_3_let_go{0};
    std::string read_back;
    std::thread reader([&] {
      const int fifo = open((dir / "fifo").c_str(), O_RDONLY);
      if (fifo < 0) return;
#if defined(F_SETPIPE_SZ)
      fcntl(fifo, F_SETPIPE_SZ, 4096);
#endif
      char chunk[65536];
      for (;;) {
        std::size_t want = sizeof chunk;
        if (read_back.size() < block_7) {
          want = std::min(want, block_7 - read_back.size());
        } else if (read_back.size() == block_7) {
          // Until the first late thread has been let go, and 200 ms more.
          while ((block_3_let_go == 0 ||
                  Clock::now() < Clock::time_point(
                                     Clock::duration(block_3_let_go.load())) +
                                     std::chrono::milliseconds(200)) &&
                 Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const ssize_t got = read(fifo, chunk, want);
        if (got <= 0) break;
        read_back.append(chunk, static_cast<std::size_t>(got));
      }
      close(fifo);
    });
    func flight = FlightOfRows(kRows);
    FileReplacement file;
    TableCounters counters;
    ASSERT_FALSE(file.Open((dir / "fifo").c_str(), 0)) << with;
    const auto hold = [&](std::uint64_t block) {
      if (block == 3) {
        while ((block_7_held == 0 ||
                Clock::now() <
                    Clock::time_point(Clock::duration(block_7_held.load())) +
                        std::chrono::milliseconds(50)) &&
               Clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        block_3_let_go = Clock::now().time_since_epoch().count();
      } else if (block == 7) {
        block_7_held = Clock::now().time_since_epoch().count();
        while (counters.blocks_taken_over < 2 && Clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    const std::error_code error =
        WriteTable(flight, file, counters, threads, hold);
    EXPECT_FALSE(error) << with << ": " << error.message();
    EXPECT_FALSE(file.Commit()) << with;
    reader.join();
    EXPECT_LT(Clock::now(), deadline) << with << ": a thread waited in vain";
    EXPECT_GE(counters.blocks_taken_over, 2u) << with;
    EXPECT_TRUE(SameText(read_back, alone)) << with;
    fs::remove(dir / "fifo");
  }
}

// A pipeline whose threads outnumber the processors does not spin, and a
// pipeline told only its processors picks its own lanes: both give the same
// table.
TEST(TableWriter, PipelineOnFewerProcessorsThanThreads) {
  constexpr int kRows = 5 * kRowsPerBlock + 3;
  ScratchDirectory dir;
  const Written alone = WriteWith(kRows, {1, 0}, dir / "alone.txt");
  for (const TableThreads threads :
       {TableThreads{2, 0}, TableThreads{2, 4}, TableThreads{64, 0}}) {
    const Written piped = WriteWith(kRows, threads, dir / "piped.txt");
    EXPECT_FALSE(piped.error);
    EXPECT_TRUE(SameText(piped.table, alone.table))
        << threads.processors << " processors, " << threads.lanes << " lanes";
  }
}

// One thread for one processor or a small table; otherwise a pipeline with a
// formatting lane for each processor beyond two, from one to four.
TEST(TableWriter, ThreadsFollowProcessorsAndRows) {
  struct Case {
    int rows, processors;
    TableThreads threads;
  } cases[] = {
      {1000000, 1, {1, 0}},        {9999, 16, {1, 0}}, {10000, 2, {2, 1}},
      {10000, 3, {3, 1}},          {10000, 4, {4, 2}}, {10000, 6, {6, 4}},
      {10000, 15, {15, 4}},        {0, 16, {1, 0}},    {-5, 16, {1, 0}},
      {kMaxRows, 1024, {1024, 4}},
  };
  for (const Case& c : cases) {
    const TableThreads threads = ThreadsFor(c.rows, c.processors);
    EXPECT_EQ(threads.processors, c.threads.processors)
        << c.rows << " rows on " << c.processors;
    EXPECT_EQ(threads.lanes, c.threads.lanes)
        << c.rows << " rows on " << c.processors;
  }
}

// The one-thread writer's buffer holds a small table whole, with a row's
// room to spare, and a large one a quarter of a megabyte at a time; up to
// the largest table the dialogue accepts, whose room for every row is far
// beyond what a 32-bit size can count.
TEST(TableWriter, OneThreadBufferFitsEveryTable) {
  constexpr std::size_t kQuarterMegabyte = std::size_t{1} << 18;
  constexpr int kRowsThatFillIt = kQuarterMegabyte / kRowRoom - 1;
  struct Case {
    int rows;
    std::size_t size;
  } cases[] = {
      {-5, kRowRoom},
      {0, kRowRoom},
      {1, 2 * kRowRoom},
      {1000, 1001 * kRowRoom},
      {kRowsThatFillIt, (kRowsThatFillIt + 1) * std::size_t{kRowRoom}},
      {kRowsThatFillIt + 1, kQuarterMegabyte},
      // (rows + 1)·kRowRoom passes 2^32: by a few bytes, then by far.
      {static_cast<int>((std::uint64_t{1} << 32) / kRowRoom), kQuarterMegabyte},
      {100000000, kQuarterMegabyte},
      {kMaxRows, kQuarterMegabyte},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OneThreadBufferSize(c.rows), c.size) << c.rows << " rows";
}

// A write that fails, at the first block or part way, ends the writer with
// the error, whichever threads make the table: none of them is left waiting
// for another that has stopped.
TEST(TableWriter, FailedWriteStopsEveryThread) {
  struct sigaction ignore {
  }, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  constexpr int kRows = 40 * kRowsPerBlock;
  for (const TableThreads threads :
       {TableThreads{1, 0}, TableThreads{3, 1}, TableThreads{6, 4},
        TableThreads{9, 7}, TableThreads{2, 1}, TableThreads{2, 3}}) {
    const std::string with = std::to_string(threads.lanes) + " lanes";
    // A device that is always full.
    const Written full = WriteWith(kRows, threads, "/dev/full");
    EXPECT_EQ(full.error, std::errc::no_space_on_device) << with;

    // A FIFO whose reader goes away after its first megabyte.
    ScratchDirectory dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::size_t read = 0;
    std::thread reader([&] {
      std::ifstream in(dir / "fifo", std::ios::binary);
      char chunk[65536];
      while (read < (1u << 20) && in.read(chunk, sizeof chunk))
        read += static_cast<std::size_t>(in.gcount());
    });
    const Written cut = WriteWith(kRows, threads, dir / "fifo");
    reader.join();
    EXPECT_EQ(cut.error, std::errc::broken_pipe) << with;
    EXPECT_GE(cut.bytes_counted, read) << with;
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
