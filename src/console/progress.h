#pragma once

#include <cstdint>

#include "table/joining_thread.h"
#include "table/table_counters.h"

// A progress line on standard error, when that is a terminal and the table
// takes more than a second: rows and bytes written of the total, percent,
// rate and time left, redrawn a few times a second by a thread of its own
// from the counters. Erased when it goes, or by a signal that ends the
// process. Where standard error is not a terminal it does nothing at all.
//
// It counts either a table's rows and bytes as they are written, or the
// rows that the flights of a search step (the best angle), counted as their
// tables would have them, with no bytes.
enum class Counted { kTableWritten, kRowsStepped };
class ProgressLine {
 public:
  ProgressLine(const TableCounters& counters, std::uint64_t total_rows,
               Counted counted = Counted::kTableWritten);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void Show();
  void Draw(double seconds) const;
  void DrawRowsStepped(double seconds) const;

  const TableCounters& counters_;
  const std::uint64_t total_rows_;
  const Counted counted_;
  StopRequest stop_;
  JoiningThread thread_;  // last: it starts once the rest is ready
};

// Whole seconds the progress line says are left, to write `bytes_left` more
// at `rate` bytes a second: rounded up, and never 0, as it is shown only
// while rows are left to write.
double SecondsLeft(double bytes_left, double rate);
