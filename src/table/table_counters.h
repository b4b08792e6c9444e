#pragma once

#include <atomic>
#include <cstdint>

// What a table writer has done so far, for whoever watches it. The writer
// adds a block of rows at a time, so watching costs nothing per row.
struct TableCounters {
  std::atomic<std::uint64_t> rows = 0;
  std::atomic<std::uint64_t> bytes = 0;
  // Blocks whose formatting a thread took over from another that was late
  // with it (see table_pool.cpp).
  std::atomic<std::uint64_t> blocks_taken_over = 0;
};
