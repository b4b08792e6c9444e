// A long differential run of the table's number text against the C library,
// too long for every test run: number_text_soak [count] [seed].
// Exits 1 at the first difference, printing the value.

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
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed) return 1;
  std::printf("%" PRIu64 " values, no difference\n", count);
  return 0;
}
