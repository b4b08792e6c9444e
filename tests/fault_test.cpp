// Faults while the table is being written, end to end on the real binary:
// the disk filling up, and the program being stopped by a signal. The old
// table must survive each one untouched, and no temporary file may be left
// except after SIGKILL, which nothing can catch.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "program_run.h"

namespace {

const std::string kOldTable = "an older table\nthat must survive\n";

// A table of about 200 MB, so the program is still writing when stopped.
const char* const kLargeTable = "10\n45\n3e-7\n";

// Waits until the program's temporary file holds at least `bytes`, so that
// it is in the middle of the table; false if that does not happen in time.
bool wait_for_temporary(const ScratchDirectory& dir, std::uintmax_t bytes) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::error_code gone;
      if (entry.path().filename().string().starts_with(".Myfile.txt.") &&
          fs::file_size(entry.path(), gone) >= bytes)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Faults, DiskFullInTheMiddleOfTheTable) {
  ScratchDirectory dir;
  write_file(dir / "Myfile.txt", kOldTable);
  // About 6 MB of table against a 1 MB limit; SIGXFSZ as the shell leaves it.
  const ProgramRun run =
      run_program("10\n45\n1e-5\n", dir, {.file_size_limit = rlim_t{1} << 20});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "trajectory: cannot write Myfile.txt: File too large\n");
  EXPECT_EQ(read_file(dir / "Myfile.txt"), kOldTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

TEST(Faults, StoppedBySignalInTheMiddleOfTheTable) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchDirectory dir;
    write_file(dir / "Myfile.txt", kOldTable);
    const StartedProgram program = start_program(kLargeTable, dir);
    ASSERT_TRUE(wait_for_temporary(dir, 1 << 20)) << signal_number;
    kill(program.pid, signal_number);
    const ProgramRun run = finish_program(program);
    EXPECT_EQ(run.status, 128 + signal_number);  // ended by that signal
    EXPECT_EQ(read_file(dir / "Myfile.txt"), kOldTable) << signal_number;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"})
        << signal_number;
  }
}

TEST(Faults, KilledInTheMiddleOfTheTable) {
  ScratchDirectory dir;
  write_file(dir / "Myfile.txt", kOldTable);
  const StartedProgram program = start_program(kLargeTable, dir);
  ASSERT_TRUE(wait_for_temporary(dir, 1 << 20));
  kill(program.pid, SIGKILL);
  EXPECT_EQ(finish_program(program).status, 128 + SIGKILL);
  EXPECT_EQ(read_file(dir / "Myfile.txt"), kOldTable);
}

}  // namespace
