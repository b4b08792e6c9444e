// A long differential run of the table's number text against the C library,
// too long for every test run: number_text_soak [count] [seed]. `count`
// numbers one at a time, then as many again in rows of four, whose fields
// are of the kinds a table holds beside the others.
// Exits 1 at the first difference, printing the value or the row.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "harness/number_samples.h"

int main(int argc, char** argv) {
  const std::uint64_t count =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  double (*const kinds[])(Random&) = {AnyBits, ordinary, NearTie, NearCarry,
                                      subnormal};
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      Random random(seed * 1000003 + w);
      for (std::uint64_t i = w; i < count && !failed; i += workers) {
        const double value = kinds[i % 5](random);
        const int digits = i % 2 ? 3 : 2;
        if (TextOf(value, digits) != PrintfText(value, digits)) {
          failed = true;
          std::printf("difference at %a: %s, printf %s\n", value,
                      TextOf(value, digits).c_str(),
                      PrintfText(value, digits).c_str());
        }
      }
      for (std::uint64_t i = w; i < count / 4 && !failed; i += workers) {
        double values[4];
        for (double& value : values)
          value = random() % 2 ? ShortPlain(random) : kinds[i % 5](random);
        const int digits = i % 2 ? 3 : 2;
        if (RowOf(values, digits) != PrintfRow(values, digits)) {
          failed = true;
          std::printf("difference at the row %a %a %a %a:\n%sprintf:\n%s",
                      values[0], values[1], values[2], values[3],
                      RowOf(values, digits).c_str(),
                      PrintfRow(values, digits).c_str());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed) return 1;
  std::printf("%" PRIu64 " values and %" PRIu64 " rows, no difference\n", count,
              count / 4);
  return 0;
}
