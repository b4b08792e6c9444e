// The interfaces that differ by system, each on its own: the processor
// count, binding a thread to a processor, and which standard streams are a
// terminal.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#else
#include <libutil.h>
#endif
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#include <bit>
#include <functional>
#include <string>
#include <thread>

#include "system/processor_binding.h"
#include "system/processor_count.h"
#if !defined(_WIN32)
#include "system/posix/cgroup_quota.h"
#endif

#define WIDE(text) L"" text
#define PROCESSOR_COUNT_PROBE_W WIDE(PROCESSOR_COUNT_PROBE)
#include "system/terminal.h"

namespace {

#if !defined(_WIN32)
// Runs `probe` in a child process, which may change what it likes, and
// returns what it returned (0..125), or -1.
int InChild(const std::function<int()>& probe) {
  const pid_t child = fork();
  if (child == 0) _exit(probe());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}
#endif

TEST(ProcessorCount, IsAtLeastOneAndAtMostThoseOnline) {
  const int count = UsableProcessors();
  EXPECT_GE(count, 1);
#if defined(_WIN32)
  EXPECT_LE(count,
            static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
#else
  EXPECT_LE(count, sysconf(_SC_NPROCESSORS_ONLN));
#endif
  EXPECT_EQ(UsableProcessors(), count);  // counted once
}

#if defined(__linux__)
// On Linux the affinity mask counts (as `taskset` sets it); on the generic
// POSIX paths, which do not ask for it, the processors online do.
TEST(ProcessorCount, FollowsTheAffinityMaskOnLinux) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "fewer than two processors";
  const int counted = InChild([&] {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;
    if (sched_setaffinity(0, sizeof two, &two) != 0) return 126;
    execl(PROCESSOR_COUNT_PROBE, PROCESSOR_COUNT_PROBE, nullptr);
    return 127;
  });
  if (TRAJECTORY_LINUX_CALLS) {  // the build with Linux's own calls
    EXPECT_TRUE(counted == 2 || counted == 1) << counted;  // a quota of 1
  } else {
    EXPECT_EQ(counted, std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), 125));
  }
}
#endif

#if !defined(_WIN32)
// A cgroup's CPU quota caps the processors counted, rounded up to whole
// processors, never below one; "max", or text that holds no quota, leaves
// them as they are.
TEST(ProcessorCount, IsCappedByACgroupQuota) {
  struct Case {
    int processors;
    const char* cpu_max;
    int usable;
  } cases[] = {
      {8, "max 100000", 8},
      {8, "200000 100000", 2},
      {8, "150000 100000", 2},
      {8, "50000 100000\n", 1},
      {1, "400000 100000", 1},
      {3, "1000000 100000", 3},
      {8, "", 8},
      {8, "200000 0", 8},
      {8, "lots 100000", 8},
      {8, "200000", 8},
      {6, "250000 50000", 5},
      {8, "1 1000000", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProcessorsUnderQuota(c.processors, c.cpu_max), c.usable)
        << c.processors << " under \"" << c.cpu_max << '"';
}
#endif

#if defined(_WIN32)
// The affinity mask counts, as `start /affinity` sets it.
TEST(ProcessorCount, FollowsTheAffinityMaskOnWindows) {
  DWORD_PTR allowed = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system));
  DWORD_PTR two = 0;
  for (DWORD_PTR bit = 1, taken = 0; bit != 0 && taken < 2; bit <<= 1)
    if (allowed & bit) two |= bit, ++taken;
  if (two == allowed && std::popcount(two) < 2)
    GTEST_SKIP() << "fewer than two processors";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring command = L"\"" PROCESSOR_COUNT_PROBE_W L"\"";
  ASSERT_TRUE(CreateProcessW(PROCESSOR_COUNT_PROBE_W, command.data(), nullptr,
                             nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &started));
  EXPECT_TRUE(SetProcessAffinityMask(started.hProcess, two));
  ResumeThread(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD counted = 0;
  GetExitCodeProcess(started.hProcess, &counted);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  EXPECT_EQ(counted, 2u);
}
#endif

// Where the system binds a thread to a processor: Windows, and Linux with
// its own calls.
#if defined(_WIN32)
constexpr bool kBindsThreads = true;
#else
constexpr bool kBindsThreads = TRAJECTORY_LINUX_CALLS;
#endif

#if defined(__linux__)
// The processors the calling thread may run on.
cpu_set_t ThreadProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  return allowed;
}
#endif

// A thread bound to the i-th of the processors this process may use runs
// on that one alone until the binding goes, and then on all of them again;
// an index past them binds nothing. The generic POSIX paths bind no
// thread. (In a thread of its own, so that the test's stays as it was.)
TEST(ProcessorBinding, KeepsTheThreadOnOneProcessorWhileItLives) {
  std::thread([] {
    const int processors = ProcessorBinding::Processors();
    if (!kBindsThreads) {
      EXPECT_EQ(processors, 0);
      EXPECT_FALSE(ProcessorBinding(0).bound());
      return;
    }
    ASSERT_GE(processors, 1);
#if defined(__linux__)
    const cpu_set_t allowed = ThreadProcessors();
    EXPECT_EQ(CPU_COUNT(&allowed), processors);
#endif
    for (const int index : {0, processors - 1}) {
      {
        const ProcessorBinding binding(index);
        EXPECT_TRUE(binding.bound()) << index;
#if defined(__linux__)
        const cpu_set_t bound = ThreadProcessors();
        EXPECT_EQ(CPU_COUNT(&bound), 1) << index;
        int cpu = 0;
        for (int seen = -1; cpu < CPU_SETSIZE; ++cpu)
          if (CPU_ISSET(cpu, &allowed) && ++seen == index) break;
        EXPECT_TRUE(CPU_ISSET(cpu, &bound)) << index;
#endif
      }
#if defined(__linux__)
      const cpu_set_t after = ThreadProcessors();
      EXPECT_TRUE(CPU_EQUAL(&after, &allowed)) << index;
#endif
    }
    EXPECT_FALSE(ProcessorBinding(processors).bound());
  }).join();
}

#if !defined(_WIN32)
// Standard streams on files and pipes are no terminal; two on one
// pseudo-terminal are one terminal, two on two are not.
TEST(Terminal, TellsTerminalsApart) {
  struct Case {
    const char* what;
    bool output_on_terminal, error_on_same, error_on_other;
    int expected;  // bit 0: output is one, bit 1: error is one, bit 2: same
  } cases[] = {
      {"a file and a pipe", false, false, false, 0},
      {"one terminal", true, true, false, 7},
      {"two terminals", true, false, true, 3},
  };
  for (const Case& c : cases) {
    const int said = InChild([&] {
      int first = -1, second = -1, other_first = -1, other_second = -1;
      if (openpty(&first, &second, nullptr, nullptr, nullptr) != 0 ||
          openpty(&other_first, &other_second, nullptr, nullptr, nullptr) != 0)
        return 126;
      int pipe_ends[2];
      if (pipe(pipe_ends) != 0) return 126;
      const int file = open("/dev/null", O_WRONLY);
      dup2(c.output_on_terminal ? second : file, STDOUT_FILENO);
      dup2(c.error_on_same    ? second
           : c.error_on_other ? other_second
                              : pipe_ends[1],
           STDERR_FILENO);
      return IsTerminal(StandardStream::kOutput) |
             IsTerminal(StandardStream::kError) << 1 |
             AreOneTerminal(StandardStream::kOutput, StandardStream::kError)
                 << 2;
    });
    EXPECT_EQ(said, c.expected) << c.what;
  }
}
#else
// Under a test runner the standard streams are files or pipes, not a
// console.
TEST(Terminal, FilesAndPipesAreNoConsole) {
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
    GTEST_SKIP() << "standard error is a console here";
  EXPECT_FALSE(IsTerminal(StandardStream::kError));
  EXPECT_FALSE(AreOneTerminal(StandardStream::kOutput, StandardStream::kError));
}
#endif

}  // namespace
