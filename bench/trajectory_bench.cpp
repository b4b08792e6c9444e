// How fast the table is written, against the usual ways of writing it.
//
// Every table benchmark steps the same flight (speed 10, angle 45, about a
// million rows) and writes its rows to a scratch file in the temporary
// directory; the file is not synced, so the page cache, not the disk, is the
// limit. "unformatted" writes the same bytes, already made, the same way.
// After the run the ratios to "unformatted" are printed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flight/func.h"
#include "system/file_replacement.h"
#include "table/table_writer.h"
#include "text/number_text.h"

namespace {

constexpr double kSpeed = 10, kAngle = 45, kStep = 1.5e-6;  // 962 047 rows
constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string ScratchPath() {
  return (std::filesystem::temp_directory_path() / "trajectory_bench.txt")
      .string();
}

int RowsOfFlight() { return func(kSpeed, kAngle, kStep).amountint; }

// Writes a buffer in chunks the way the program does.
class ChunkedFile {
 public:
  ChunkedFile()
      : fd_(open(ScratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~ChunkedFile() {
    Flush();
    close(fd_);
  }
  char* Reserve() {
    if (kChunk - used_ < 128) Flush();
    return buffer_.data() + used_;
  }
  void Commit(char* end) {
    used_ = static_cast<std::size_t>(end - buffer_.data());
  }
  void Flush() {
    if (write(fd_, buffer_.data(), used_) != static_cast<ssize_t>(used_))
      std::abort();
    used_ = 0;
  }

 private:
  int fd_;
  std::vector<char> buffer_ = std::vector<char>(kChunk);
  std::size_t used_ = 0;
};

void CountRows(benchmark::State& state, int rows, std::size_t bytes_per_run) {
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bytes_per_run));
}

std::size_t TableSize() { return std::filesystem::file_size(ScratchPath()); }

// The program's own table, made and written as the program does (by the
// threads it plans for, unless `threads` are given), to a FileReplacement
// left uncommitted (so no sync and no rename).
void WriteProgramTable(FileReplacement& file, const char* target,
                       std::optional<TableThreads> threads = {}) {
  TableCounters counters;
  func flight(kSpeed, kAngle, kStep);
  if (file.Open(target, 0)) std::abort();
  const std::error_code error =
      threads ? WriteTable(flight, file, counters, *threads)
              : WriteTable(flight, file, counters);
  if (error) std::abort();
}

std::string ProgramTable() {
  const std::string target = ScratchPath() + ".made";
  {
    FileReplacement file;
    WriteProgramTable(file, target.c_str());
    if (file.Commit()) std::abort();
  }
  std::ifstream in(target, std::ios::binary);
  std::string table(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(target);
  return table;
}

void BM_ProgramTable(benchmark::State& state) {
  for (auto _ : state) {
    FileReplacement file;
    WriteProgramTable(file, ScratchPath().c_str());
  }
  CountRows(state, RowsOfFlight(), ProgramTable().size());
}

// The same with the threads given, whatever this machine has: one thread,
// the pool of two threads that two processors get, and the pools of three,
// four and six threads (one, two and four formatting lanes).
void BM_ProgramTableThreads(benchmark::State& state) {
  const TableThreads threads{static_cast<int>(state.range(0)),
                             static_cast<int>(state.range(1))};
  for (auto _ : state) {
    FileReplacement file;
    WriteProgramTable(file, ScratchPath().c_str(), threads);
  }
  CountRows(state, RowsOfFlight(), ProgramTable().size());
}

void BM_OfstreamSetw(benchmark::State& state) {
  for (auto _ : state) {
    std::ofstream out(ScratchPath());
    func(kSpeed, kAngle, kStep)
        .Trace([&](double x, double y, double x1, double y1) {
          out << std::setw(10) << x << std::setw(10) << y << std::setw(10) << x1
              << std::setw(10) << y1 << " \n";
          return true;
        });
  }
  CountRows(state, RowsOfFlight(), TableSize());
}

// Steps the flight and writes each row with `format_row(out, x, y, x1, y1)`,
// which returns the end of the row, through a chunked file.
template <class FormatRow>
void WriteChunked(benchmark::State& state, FormatRow format_row) {
  for (auto _ : state) {
    ChunkedFile file;
    func(kSpeed, kAngle, kStep)
        .Trace([&](double x, double y, double x1, double y1) {
          file.Commit(format_row(file.Reserve(), x, y, x1, y1));
          return true;
        });
  }
  CountRows(state, RowsOfFlight(), TableSize());
}

void BM_Snprintf(benchmark::State& state) {
  WriteChunked(state, [](char* out, double x, double y, double x1, double y1) {
    return out + std::snprintf(out, 128, "%10g%10g%10g%10g \n", x, y, x1, y1);
  });
}

char* ToCharsField(char* out, double value) {
  char text[32];
  const int length =
      static_cast<int>(std::to_chars(text, text + sizeof text, value,
                                     std::chars_format::general, 6)
                           .ptr -
                       text);
  for (int pad = 10 - length; pad > 0; --pad) *out++ = ' ';
  return std::copy_n(text, length, out);
}

void BM_ToChars(benchmark::State& state) {
  WriteChunked(state, [](char* out, double x, double y, double x1, double y1) {
    out = ToCharsField(out, x);
    out = ToCharsField(out, y);
    out = ToCharsField(out, x1);
    out = ToCharsField(out, y1);
    *out++ = ' ';
    *out++ = '\n';
    return out;
  });
}

// The same bytes the program writes, made beforehand, written in chunks.
void BM_Unformatted(benchmark::State& state) {
  const std::string table = ProgramTable();
  for (auto _ : state) {
    const int fd =
        open(ScratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t at = 0; at < table.size(); at += kChunk) {
      const std::size_t size = std::min(kChunk, table.size() - at);
      if (write(fd, table.data() + at, size) != static_cast<ssize_t>(size))
        std::abort();
    }
    close(fd);
  }
  CountRows(state, RowsOfFlight(), table.size());
}

// Stepping alone, for scale.
void BM_SteppingOnly(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    func(kSpeed, kAngle, kStep)
        .Trace([&](double x, double y, double x1, double y1) {
          sum += x + y + x1 + y1;
          return true;
        });
    benchmark::DoNotOptimize(sum);
  }
  CountRows(state, RowsOfFlight(), 0);
}

// Nanoseconds per number, on the numbers of the table, against the usual
// conversions.
std::vector<double> TableNumbers() {
  std::vector<double> numbers;
  func(kSpeed, kAngle, 1.5e-4)
      .Trace([&](double x, double y, double x1, double y1) {
        numbers.insert(numbers.end(), {x, y, x1, y1});
        return true;
      });
  return numbers;
}

template <class Convert>
void PerNumber(benchmark::State& state, Convert convert) {
  const std::vector<double> numbers = TableNumbers();
  char out[64];
  for (auto _ : state) {
    for (double value : numbers) {
      convert(out, value);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(numbers.size()));
}

void BM_NumberProgram(benchmark::State& state) {
  PerNumber(state, [](char* out, double v) { WriteNumber(out, v, 3); });
}
void BM_FieldProgram(benchmark::State& state) {
  PerNumber(state, [](char* out, double v) { WriteField(out, v, 3); });
}
// Whole rows, one after the other into a buffer, as the writer makes them.
void BM_RowsProgram(benchmark::State& state) {
  const std::vector<double> numbers = TableNumbers();
  std::vector<char> text(numbers.size() / 4 * kRowRoom);
  for (auto _ : state) {
    char* out = text.data();
    for (std::size_t i = 0; i < numbers.size(); i += 4)
      out = WriteRow(out, numbers[i], numbers[i + 1], numbers[i + 2],
                     numbers[i + 3], 3);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(numbers.size()));
}
void BM_NumberSnprintf(benchmark::State& state) {
  PerNumber(state,
            [](char* out, double v) { std::snprintf(out, 64, "%g", v); });
}
void BM_NumberToChars(benchmark::State& state) {
  PerNumber(state, [](char* out, double v) {
    std::to_chars(out, out + 64, v, std::chars_format::general, 6);
  });
}

BENCHMARK(BM_Unformatted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteppingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramTableThreads)
    ->ArgNames({"processors", "lanes"})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({4, 2})
    ->Args({6, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfstreamSetw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberProgram);
BENCHMARK(BM_FieldProgram);
BENCHMARK(BM_RowsProgram);
BENCHMARK(BM_NumberToChars);
BENCHMARK(BM_NumberSnprintf);

// Prints as usual and keeps each benchmark's time per iteration: the
// median where there are repetitions, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string& name = run.run_name.function_name;
      if (median ||
          (run.run_type == Run::RT_Iteration && !medians_.count(name)))
        seconds_[name] = run.GetAdjustedRealTime();
      if (median) medians_.insert(name);
    }
  }
  void PrintRatios() const {
    const auto time_of = [&](const char* name) {
      const auto found = seconds_.find(name);
      return found == seconds_.end() ? 0.0 : found->second;
    };
    const double unformatted = time_of("BM_Unformatted");
    const double program = time_of("BM_ProgramTable");
    if (unformatted <= 0 || program <= 0) return;
    std::printf(
        "\nTime of writing the table, relative to writing its bytes "
        "unformatted:\n");
    for (const char* name : {"BM_SteppingOnly", "BM_ProgramTable", "BM_ToChars",
                             "BM_Snprintf", "BM_OfstreamSetw"})
      if (time_of(name) > 0)
        std::printf("  %-22s %6.2f\n", name + 3, time_of(name) / unformatted);
    std::printf(
        "The program's table writer is %.1f times as fast as ofstream/setw,\n"
        "%.1f times as fast as snprintf and %.1f times as fast as to_chars.\n",
        time_of("BM_OfstreamSetw") / program, time_of("BM_Snprintf") / program,
        time_of("BM_ToChars") / program);
  }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  std::filesystem::remove(ScratchPath());
  benchmark::Shutdown();
}
