#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>

#include "flight/func.h"
#include "system/file_replacement.h"
#include "system/processor_count.h"
#include "table/table_counters.h"
#include "text/number_text.h"

// Rows that pass between the threads of the pipeline as one block.
inline constexpr int kRowsPerBlock = 2048;

// How the rows are written: the table's four columns of positions (the
// default, text/number_text.h), or CSV, with a header, the time and both
// schemes' velocities too.
enum class TableFormat { kColumns, kCsv };

// The fewest bytes a table of `rows` takes in `format`: its shortest rows,
// and the header of a CSV.
std::uintmax_t LeastTableSize(std::uintmax_t rows, TableFormat format);

// The buffer the one-thread writer formats rows into, in bytes, for a table
// of `rows` that need `row_room` bytes each at most (the table's columns by
// default): room for every row and one more, where that is less than a
// quarter of a megabyte; a quarter of a megabyte, written whenever it has no
// room for another row, otherwise. Always room for one row.
std::size_t OneThreadBufferSize(int rows, std::size_t row_room = kRowRoom);

// Which threads make a table. With one processor, this thread alone steps,
// formats and writes through one buffer. With more, a pool of threads,
// this one among them, that share the stepping, the formatting and the
// writing of row blocks: `lanes` threads for the formatting (0: one for
// each processor beyond two, at least one and at most four), and two more
// where the processors have room for them, one more otherwise (so two
// threads on two processors). Its threads spin a little while they wait
// only when each has a processor of its own; and where there are as many
// as the processors this process may use, each is bound to one of them.
struct TableThreads {
  int processors = 1;
  int lanes = 0;
};

// The threads for a table of `rows` on `processors`: one for a small table
// or a single processor, where a pipeline would cost more than it saves; a
// pipeline otherwise.
TableThreads ThreadsFor(int rows, int processors);

// Steps `flight` and writes its whole table into `file`, left for the caller
// to commit, adding each stretch written to `counters`. Threads that cannot
// be started are done without; the table is the same whichever make it.
std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableThreads threads,
                           TableFormat format = TableFormat::kColumns);

// For the tests: the same, with `started_formatting` called by a thread of
// the pool that has started to format the block of that number, before it
// formats it; so that a test can hold a thread there, as a scheduler might.
using FormattingHook = std::function<void(std::uint64_t block)>;
std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters, TableThreads threads,
                           FormattingHook started_formatting,
                           TableFormat format = TableFormat::kColumns);

// The same with the threads this process is planned for: ThreadsFor its
// usable processors, or, where TRAJECTORY_TEST_PROCESSORS holds a count from
// 1 to 1024, for that many. That setting exists only so that the tests can
// run the pipeline of the real program on a machine with few processors;
// it changes which threads make the table, never its bytes.
std::error_code WriteTable(func& flight, FileReplacement& file,
                           TableCounters& counters,
                           TableFormat format = TableFormat::kColumns);
