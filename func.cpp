#include "func.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "file_replacement.h"
#include "handoff.h"
#include "number_text.h"
#include "progress.h"

Direction direction_of(double radians) {
  constexpr double kQuarterTurn = std::numbers::pi / 2;
  if (radians <= kQuarterTurn / 2)
    return {std::cos(radians), std::sin(radians)};
  const double complement = kQuarterTurn - radians;
  return {std::sin(complement), std::cos(complement)};
}

// Truncates toward zero; a count that is not a number or does not fit an int
// becomes the most negative int, which means no rows.
static int row_count(double amount) {
  constexpr double kLimit = kMaxRows + 1.0;  // 2^31
  if (!(amount > -kLimit - 1 && amount < kLimit))
    return std::numeric_limits<int>::min();
  return static_cast<int>(amount);
}

func::func(double _speed0, double _angle0, double _step)
    : speed0(_speed0), angle0(_angle0), step(_step), g(9.8), n(0.3), m(1) {
  angle0 = angle0 * std::numbers::pi / 180;
  time = direction_of(angle0).sin * (2 * speed0) / g;
  amount = time / step + 1;
  amountint = row_count(amount);
}

namespace {

// Rows as numbers, (x, y, x1, y1) each, from stepping to formatting.
struct RowBlock {
  static constexpr int kRows = 2048;
  std::array<double, 4 * kRows> values;
  int rows = 0;

  void Clear() { rows = 0; }
  bool Full() const { return rows == kRows; }
  void Add(double x, double y, double x1, double y1) {
    double* row = &values[4 * static_cast<std::size_t>(rows++)];
    row[0] = x, row[1] = y, row[2] = x1, row[3] = y1;
  }
};

// The text of one row block, from formatting to writing; always room for it.
struct TextBlock {
  std::array<char, RowBlock::kRows * kRowRoom> text;
  std::size_t used = 0;
  int rows = 0;

  void Clear() { used = 0, rows = 0; }
  void Format(const RowBlock& rows, int exponent_digits) {
    char* out = text.data();
    for (int i = 0; i < rows.rows; ++i) {
      const double* row = &rows.values[4 * static_cast<std::size_t>(i)];
      out = write_row(out, row[0], row[1], row[2], row[3], exponent_digits);
    }
    used = static_cast<std::size_t>(out - text.data());
    this->rows = rows.rows;
  }
};

// One formatting thread's way through: row blocks in, their text out.
struct Lane {
  Handoff<RowBlock, 3> rows;
  Handoff<TextBlock, 3> text;
};

// Formatting takes most of the work per row; threads beyond stepping and
// writing share it, as far as the machine has processors for them.
std::size_t formatting_threads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(processors > 2 ? processors - 2 : 1, 1, 3);
}

}  // namespace

// One thread steps the flight and deals its row blocks in turn to the
// formatting lanes; a thread per lane turns them into text; this thread
// collects the text in the same turn and writes it.
std::error_code func::WriteTable(FileReplacement& file,
                                 TableCounters& counters) {
  const int exponent_digits = exponent_digits_from_environment();
  const std::size_t lane_count = formatting_threads();
  const auto lanes = std::make_unique<Lane[]>(lane_count);
  const auto stop_all = [&] {
    for (std::size_t i = 0; i < lane_count; ++i) {
      lanes[i].rows.Stop();
      lanes[i].rows.Finish();
      lanes[i].text.Stop();
      lanes[i].text.Finish();
    }
  };

  const auto step = [&] {
    std::size_t lane = 0;
    RowBlock* block = lanes[lane].rows.NextToFill();
    Trace([&](double x, double y, double x1, double y1) {
      if (block == nullptr) return false;
      block->Add(x, y, x1, y1);
      if (block->Full()) {
        lanes[lane].rows.Filled();
        lane = (lane + 1) % lane_count;
        block = lanes[lane].rows.NextToFill();
      }
      return block != nullptr;
    });
    if (block != nullptr) lanes[lane].rows.Filled();
    for (std::size_t i = 0; i < lane_count; ++i) lanes[i].rows.Finish();
  };
  const auto format = [&](Lane& lane) {
    while (const RowBlock* rows = lane.rows.NextToRead()) {
      TextBlock* text = lane.text.NextToFill();
      if (text == nullptr) {  // writing failed
        lane.rows.Stop();
        break;
      }
      text->Format(*rows, exponent_digits);
      lane.text.Filled();
      lane.rows.Read();
    }
    lane.text.Finish();
  };

  // Room for all threads first: once one runs, the only thing that may
  // fail is starting the next, and then all are stopped and joined.
  std::vector<std::jthread> threads;
  threads.reserve(lane_count + 1);
  try {
    // The threads start with the clean-up signals blocked, so that only
    // this one ever runs the handler.
    const CleanUpSignalsHeld held;
    threads.emplace_back(step);
    for (std::size_t i = 0; i < lane_count; ++i)
      threads.emplace_back(format, std::ref(lanes[i]));
  } catch (const std::system_error& error) {
    stop_all();
    return error.code();
  }

  std::error_code write_error;
  for (std::size_t lane = 0;; lane = (lane + 1) % lane_count) {
    const TextBlock* text = lanes[lane].text.NextToRead();
    if (text == nullptr) break;
    write_error = file.Write({text->text.data(), text->used});
    counters.rows.fetch_add(text->rows, std::memory_order_relaxed);
    counters.bytes.fetch_add(text->used, std::memory_order_relaxed);
    lanes[lane].text.Read();
    if (write_error) {
      stop_all();
      break;
    }
  }
  threads.clear();  // joins them
  return write_error;
}

WriteError func::SaveFile(const char* filename) {
  FileReplacement file;
  const std::uintmax_t rows = amountint > 0 ? amountint : 0;
  if (WriteError error = file.Open(filename, rows * kMinRowLength))
    return error;
  TableCounters counters;
  const ProgressLine progress(counters, rows);  // at a terminal only
  if (const std::error_code error = WriteTable(file, counters)) return error;
  return file.Commit();
}
