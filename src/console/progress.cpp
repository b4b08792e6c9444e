/*
 * Draws a one-line progress display from counters that other code advances while the work runs.
 * The constructor starts a thread on Show, which waits out a quiet second, then redraws through
 * Draw or DrawRowsStepped until the destructor requests a stop. The two threads share just the
 * atomic counters, read here and not written, and the stop request. The counters are held by
 * reference, so they must outlive the object.
 */
#include "console/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "system/cleanup.h"
#include "system/terminal.h"
#include "text/number_text.h"

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
}  // namespace

ProgressLine::ProgressLine(const TableCounters& counters,
                           std::uint64_t total_rows, Counted counted)
    : counters_(counters), total_rows_(total_rows), counted_(counted) {
  if (!IsTerminal(StandardStream::kError)) return;
  try {
    // The clean-up signals stay with the main thread.
    const CleanUpSignalsHeld held;
    thread_ = JoiningThread([this] { Show(); });
  } catch (const std::exception&) {
    // No thread (std::system_error), or no memory for one (std::bad_alloc):
    // no progress line. The table is what matters.
  }
}

ProgressLine::~ProgressLine() {
  // The request must come before the join: Show loops until it sees it, so the join would
  // otherwise wait forever. It also cuts short a wait in progress.
  stop_.Request();
  thread_.join();
}

void ProgressLine::Show() {
  const auto start = std::chrono::steady_clock::now();
  // Work that ends within the quiet time leaves here with nothing drawn, so there is nothing to
  // erase.
  if (stop_.WaitFor(kQuietFor)) return;
  SetProgressLineShown(true);
  do {
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - start;
    if (counted_ == Counted::kRowsStepped)
      DrawRowsStepped(elapsed.count());
    else
      Draw(elapsed.count());
  } while (!stop_.WaitFor(kRedrawEvery));
  // Erased before the flag is cleared, so the flag covers the whole time a line may be on screen.
  WriteToStandardError(TerminalLineEraser());
  SetProgressLineShown(false);
}

// "  33%  4810251 of 14430750 rows  202.0 MB of ~606.1 MB  95.3 MB/s  4 s
// left", and once all rows are written, while the disk catches up, "100%
// 14430750 rows  606.1 MB written, syncing to disk".
void ProgressLine::Draw(double seconds) const {
  const std::uint64_t rows = counters_.rows.load(std::memory_order_relaxed);
  const std::uint64_t bytes = counters_.bytes.load(std::memory_order_relaxed);
  const char* const eraser = TerminalLineEraser();
  char text[400];
  // A total of 0 rows also ends here, which keeps the division by total_rows_ below from meeting
  // zero.
  if (rows >= total_rows_) {
    std::snprintf(text, sizeof text,
                  "%s100%%  %llu rows  %s written, syncing to disk", eraser,
                  static_cast<unsigned long long>(rows),
                  HumanSize(bytes).c_str());
    WriteToStandardError(text);
    return;
  }
  if (rows == 0) {  // nothing to go by yet (a FIFO waiting for its reader)
    std::snprintf(text, sizeof text, "%s  0%%  0 of %llu rows  waiting", eraser,
                  static_cast<unsigned long long>(total_rows_));
    WriteToStandardError(text);
    return;
  }
  const double done = double(rows) / double(total_rows_);
  // Scales the bytes so far by the share of rows done: 50 MB at a quarter of the rows gives 200
  // MB. After 2 s the rate is 25 MB/s, and the 150 MB remaining take 6 s.
  const double bytes_expected = double(bytes) / done;
  const double rate = seconds > 0 ? double(bytes) / seconds : 0;
  std::snprintf(text, sizeof text,
                "%s%3.0f%%  %llu of %llu rows  %s of ~%s  %s/s  %.0f s left",
                eraser, 100 * done, static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(total_rows_),
                HumanSize(bytes).c_str(),
                HumanSize(static_cast<std::uintmax_t>(bytes_expected)).c_str(),
                HumanSize(static_cast<std::uintmax_t>(rate)).c_str(),
                SecondsLeft(bytes_expected - double(bytes), rate));
  WriteToStandardError(text);
}

// "  33%  2 s left  4810251 of 14430750 rows stepped", the rows counted as
// each flight ends.
void ProgressLine::DrawRowsStepped(double seconds) const {
  // Capped at the total, since total_rows_ - rows below is unsigned and would wrap to a huge
  // number.
  const std::uint64_t rows =
      std::min(counters_.rows.load(std::memory_order_relaxed), total_rows_);
  const char* const eraser = TerminalLineEraser();
  char text[200];
  if (rows == 0 || !(seconds > 0)) {
    std::snprintf(text, sizeof text, "%s  0%%  0 of %llu rows stepped", eraser,
                  static_cast<unsigned long long>(total_rows_));
    WriteToStandardError(text);
    return;
  }
  const double rate = double(rows) / seconds;
  std::snprintf(text, sizeof text,
                "%s%3.0f%%  %.0f s left  %llu of %llu rows stepped", eraser,
                100 * double(rows) / double(total_rows_),
                SecondsLeft(double(total_rows_ - rows), rate),
                static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(total_rows_));
  WriteToStandardError(text);
}

double SecondsLeft(double bytes_left, double rate) {
  // A rate of 0 skips the division and ends as 1 s; 250 left at 100 a second is 2.5, shown as 3.
  const double seconds = rate > 0 ? std::ceil(bytes_left / rate) : 0;
  return std::max(seconds, 1.0);
}
