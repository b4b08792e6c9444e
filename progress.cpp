#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "cleanup.h"
#include "number_text.h"

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Back to the start of the line, and clear it.
constexpr char kEraseLine[] = "\r\033[K";

void WriteToTerminal(const std::string& text) {
  // A line that cannot be shown is no reason to stop the table.
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

}  // namespace

ProgressLine::ProgressLine(const TableCounters& counters,
                           std::uint64_t total_rows)
    : counters_(counters), total_rows_(total_rows) {
  if (!isatty(STDERR_FILENO)) return;
  try {
    // The clean-up signals stay with the main thread.
    const CleanUpSignalsHeld held;
    thread_ = std::jthread([this](std::stop_token stop) { Show(stop); });
  } catch (const std::system_error&) {
    // No thread, no progress line: the table is what matters.
  }
}

ProgressLine::~ProgressLine() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void ProgressLine::Show(std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  const auto never = [] { return false; };  // only the stop ends a wait
  wake_.wait_for(lock, stop, kQuietFor, never);
  if (stop.stop_requested()) return;
  SetProgressLineShown(true);
  while (!stop.stop_requested()) {
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - start;
    Draw(elapsed.count());
    wake_.wait_for(lock, stop, kRedrawEvery, never);
  }
  WriteToTerminal(kEraseLine);
  SetProgressLineShown(false);
}

// "  33%  4810251 of 14430750 rows  202.0 MB of ~606.1 MB  95.3 MB/s  4 s
// left", and once all rows are written, while the disk catches up, "100%
// 14430750 rows  606.1 MB written, syncing to disk".
void ProgressLine::Draw(double seconds) const {
  const std::uint64_t rows = counters_.rows.load(std::memory_order_relaxed);
  const std::uint64_t bytes = counters_.bytes.load(std::memory_order_relaxed);
  char text[160];
  if (rows >= total_rows_) {
    std::snprintf(text, sizeof text,
                  "%s100%%  %llu rows  %s written, syncing to disk", kEraseLine,
                  static_cast<unsigned long long>(rows),
                  HumanSize(bytes).c_str());
    WriteToTerminal(text);
    return;
  }
  if (rows == 0) {  // nothing to go by yet (a FIFO waiting for its reader)
    std::snprintf(text, sizeof text, "%s  0%%  0 of %llu rows  waiting",
                  kEraseLine, static_cast<unsigned long long>(total_rows_));
    WriteToTerminal(text);
    return;
  }
  const double done = double(rows) / double(total_rows_);
  const double bytes_expected = double(bytes) / done;
  const double rate = seconds > 0 ? double(bytes) / seconds : 0;
  std::snprintf(text, sizeof text,
                "%s%3.0f%%  %llu of %llu rows  %s of ~%s  %s/s  %.0f s left",
                kEraseLine, 100 * done, static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(total_rows_),
                HumanSize(bytes).c_str(),
                HumanSize(static_cast<std::uintmax_t>(bytes_expected)).c_str(),
                HumanSize(static_cast<std::uintmax_t>(rate)).c_str(),
                SecondsLeft(bytes_expected - double(bytes), rate));
  WriteToTerminal(text);
}

double SecondsLeft(double bytes_left, double rate) {
  const double seconds = rate > 0 ? std::ceil(bytes_left / rate) : 0;
  return std::max(seconds, 1.0);
}
