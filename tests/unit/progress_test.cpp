// The progress line: the time left it shows, and, on a pseudo-terminal put
// in place of standard error, the line it draws from the counters.

#include "console/progress.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <poll.h>
#if __has_include(<pty.h>)
#include <pty.h>  // openpty: Linux
#elif __has_include(<util.h>)
#include <util.h>  // macOS, NetBSD, OpenBSD
#else
#include <libutil.h>  // FreeBSD
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "harness/program_run.h"
#endif

namespace {

// Whole seconds, rounded up: never 0 while bytes are left, however fast.
TEST(Progress, TimeLeftIsRoundedUp) {
  struct Case {
    double bytes_left, rate;  // bytes, bytes a second
    double seconds;
  } cases[] = {
      {160e6, 400e6, 1},  // 0.4 s
      {1, 1e9, 1},       {1.2e9, 1e9, 2},    {1.5e9, 1e9, 2},
      {3e9, 1e9, 3},     {606e6, 95.3e6, 7},  // 6.36 s
  };
  for (const Case& c : cases)
    EXPECT_EQ(SecondsLeft(c.bytes_left, c.rate), c.seconds)
        << c.bytes_left << " at " << c.rate;
}

#if !defined(_WIN32)
// What a terminal in place of standard error shows, read off its other end.
class ShownOnTerminal {
 public:
  ShownOnTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0) dup2(slave_, STDERR_FILENO);
  }
  ~ShownOnTerminal() { Restore(), close(master_); }
  bool Ready() const { return saved_ >= 0; }

  // Standard error as it was; what the terminal still had to show is read.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_), close(slave_);
    saved_ = slave_ = -1;
    while (ReadFor(std::chrono::milliseconds(100))) {
    }
  }

  // Reads until `text` has been shown after `from`, for at most five
  // seconds; where it was shown, or npos.
  std::size_t WaitFor(const std::string& text, std::size_t from = 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (shown.find(text, from) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      ReadFor(std::chrono::milliseconds(50));
    return shown.find(text, from);
  }

  std::string shown;

 private:
  bool ReadFor(std::chrono::milliseconds time) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(time.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) return false;
    shown.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1, slave_ = -1, saved_ = -1;
};

// While it lives, this process may map no more than it has mapped now and
// a megabyte: no room for a thread's stack. Where the limit cannot be read
// or set (no /proc/self/statm, or the sanitizers' address space), not set.
class NoRoomForAThread {
 public:
  NoRoomForAThread() {
    if (kAddressSanitizer || getrlimit(RLIMIT_AS, &saved_) != 0) return;
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(statm >> pages)) return;
    rlimit tight = saved_;
    tight.rlim_cur =
        pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) +
        (1 << 20);
    set_ = setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~NoRoomForAThread() {
    if (set_) setrlimit(RLIMIT_AS, &saved_);
  }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// After its first second the line says it waits while no row is written,
// then rows, bytes and time left; once every row is written, that it syncs
// to disk (not a rate and a second left: the disk may take long); and it
// is erased when it goes. A line that cannot have a thread of its own
// shows nothing and goes quietly (here one for 777 rows, made while there
// is no room for a thread's stack, and living beside the other).
TEST(Progress, LineFollowsTheCountersOnATerminal) {
  ShownOnTerminal terminal;
  ASSERT_TRUE(terminal.Ready()) << "no pseudo-terminal";
  TableCounters counters;
  std::optional<ProgressLine> without_thread;
  bool limited = false;
  {
    const NoRoomForAThread limit;
    limited = limit.set();
    if (limited) without_thread.emplace(counters, 777);
  }
  std::size_t waiting, part, left, syncing;
  {
    const ProgressLine line(counters, 1000);
    waiting = terminal.WaitFor("\r\033[K  0%  0 of 1000 rows  waiting");
    counters.bytes = 20000, counters.rows = 500;
    part = terminal.WaitFor(
        "\r\033[K 50%  500 of 1000 rows  20.0 kB of ~40.0 kB  ");
    left = terminal.WaitFor(" s left", part);
    counters.bytes = 40000, counters.rows = 1000;
    syncing = terminal.WaitFor(
        "\r\033[K100%  1000 rows  40.0 kB written, syncing to disk");
  }
  without_thread.reset();
  terminal.Restore();
  const std::string& shown = terminal.shown;
  EXPECT_NE(waiting, std::string::npos) << shown;
  EXPECT_NE(part, std::string::npos) << shown;
  EXPECT_NE(left, std::string::npos) << shown;
  EXPECT_NE(syncing, std::string::npos) << shown;
  EXPECT_EQ(shown.find(" of 1000 rows", syncing), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("syncing to disk\r\033[K")) << shown;
  EXPECT_EQ(shown.find("777"), std::string::npos) << shown;
  if (!limited)
    std::printf("not tried without a thread: no address-space limit here\n");
}
#endif

}  // namespace
