// End to end: the answers, the options and the questions of the real
// binary, through its real standard input, and what it does with answers it
// refuses.

#include <fcntl.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev on Linux
#endif
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "flight/func.h"
#include "harness/big_text.h"
#include "harness/program_run.h"
#include "program/expected_text.h"

namespace {

TEST(Program, RefusesBadAnswersAndLeavesTheOldFile) {
  const std::string first = " enter V0 = ";
  const std::string second =
      first + " enter an angle , 0 < angle <= 90, angle = ";
  const std::string third = second + "\n enter step of time ";
  const std::string kTooManyRows =
      "time step: too small for this flight: the table would have more than " +
      std::to_string(kMaxRows) + " rows";
  struct Case {
    std::string input;
    std::string shown;  // standard output up to the refusal
    std::string message;
  } cases[] = {
      {"abc\n45\n0.1\n", first, "launch speed: not a number"},
      {"", first, "launch speed: no answer (end of input)"},
      {"10\n", second, "launch angle: no answer (end of input)"},
      {"10\n45\n", third, "time step: no answer (end of input)"},
      {"-\n", first, "launch speed: not a number"},
      {"10abc\n45\n0.1\n", first, "launch speed: not a number"},
      {"1e999\n45\n0.1\n", first, "launch speed: out of the range of a double"},
      {"-1e999\n45\n0.1\n", first,
       "launch speed: out of the range of a double"},
      {"nan\n45\n0.1\n", first, "launch speed: not a number"},
      {"inf\n45\n0.1\n", first, "launch speed: not a number"},
      {"0x1p3\n45\n0.1\n", first, "launch speed: not a number"},
      {"10\n45\n+\n", third, "time step: not a number"},
      {"10\n45\n0.1.2\n", third, "time step: not a number"},
      {"10\n45\n1e\n", third, "time step: not a number"},
      {"-10\n45\n0.1\n", first, "launch speed: must be at least 0"},
      {"10\n120\n0.1\n", second,
       "launch angle: must be more than 0 and at most 90 degrees"},
      {"10\n-30\n0.1\n", second,
       "launch angle: must be more than 0 and at most 90 degrees"},
      {"10\n0\n0.1\n", second,
       "launch angle: must be more than 0 and at most 90 degrees"},
      {"10\n45\n0\n", third, "time step: must be more than 0"},
      {"10\n45\n-0.1\n", third, "time step: must be more than 0"},
      {"10\n45\n-1e999\n", third, "time step: out of the range of a double"},
      {"10\n45\n1e-10\n", third + "\n", kTooManyRows},
      // The flight time fits a double for every speed: 2·V0 does not, here.
      {"9e307\n1\n1\n", third + "\n", kTooManyRows},
      {"1e308\n45\n1\n", third + "\n", kTooManyRows},
      {"1e307\n45\n1\n", third + "\n", kTooManyRows},
      // Typed above 0, but too small for a double.
      {"1e-400\n45\n0.1\n", first, "launch speed: too small: it rounds to 0"},
      {"10\n1e-400\n0.1\n", second, "launch angle: too small: it rounds to 0"},
      {"10\n45\n1e-400\n", third, "time step: too small: it rounds to 0"},
      {"10\n45\n4e-320\n", third,
       "time step: too small: it rounds to a subnormal number"},
      {"1e-310\n45\n0.1\n", first,
       "launch speed: too small: it rounds to a subnormal number"},
      // Below 0 all the same.
      {"-1e-400\n45\n0.1\n", first, "launch speed: must be at least 0"},
      {"10\n45\n-1e-400\n", third, "time step: must be more than 0"},
      {std::string(1001, '1') + "\n45\n0.1\n", first,
       "launch speed: too long (more than 1000 characters)"},
      {"10\n45\n" + std::string(5000, '0') + "\n", third,
       "time step: too long (more than 1000 characters)"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run = RunProgram(c.input, dir);
    EXPECT_EQ(run.status, 2) << c.input;
    EXPECT_EQ(run.out, c.shown) << c.input;
    EXPECT_EQ(run.err, std::string("trajectory: ") + c.message + "\n")
        << c.input;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.input;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.input;
  }
}

// Standard input, links, devices, FIFOs, owners, modes and other users
// as POSIX systems have them; Windows has its own cases in windows_test.cpp.
#if !defined(_WIN32)
TEST(Program, ReadErrorIsSaidAsSuch) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  const ProgramRun run = RunProgram("", dir, {.input_from = dir.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, " enter V0 = ");
  EXPECT_EQ(run.err,
            "trajectory: launch speed: cannot read standard input: Is a "
            "directory\n");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable);
}

// Standard input that does not wait by itself (a pipe set non-blocking by
// whoever started the program) is waited for, not taken as an error.
TEST(Program, WaitsForANonBlockingStandardInput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);  // the program's end only
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  ScratchDirectory dir;
  const StartedProgram program =
      StartProgram("", dir, {.input_descriptor = ends[0]});
  close(ends[0]);
  // A program that gave up early fails the writes rather than this test.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  for (const std::string part : {"10 4", "5 0.1\n"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(ends[1], part.data(), part.size()),
              static_cast<ssize_t>(part.size()));
  }
  close(ends[1]);
  signal(SIGPIPE, previous);
  const ProgramRun run = FinishProgram(program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable);
}

#endif  // !defined(_WIN32)

// --help and --version answer on standard output and touch no file, the
// first of them that comes; --yes and words that do not start with '-' let
// the dialogue run, as does anything after "--".
TEST(Program, HelpVersionAndOtherArguments) {
  const std::string version =
      "trajectory " TRAJECTORY_VERSION
      "\nCopyright (C) 2026 The trajectory authors.\n"
      "License MIT <https://opensource.org/license/mit>: you are free to "
      "change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> said;  // parts of standard output
    bool writes_table;
  } cases[] = {
      {{"--help"},
       {"Usage: trajectory [OPTION]...\n", "launch speed in m/s", "in degrees",
        "time step in seconds", "Myfile.txt", "x1 y1", "PRINTF_EXPONENT_DIGITS",
        "Exit status:", "  --yes ",
        "Words that do not start with '-' are ignored.",
        "gnuplot " + ShownPlotScript("trajectory.gp") + "\n", "  --summary ",
        "  --mass=KG ", "  --drag=N ", "  --gravity=G ", "  --height=H ",
        "from -90 (straight down) to 90"},
       false},
      {{"--version"}, {version}, false},
      {{"--version", "--help"}, {version}, false},
      {{"--help", "--no-such-option"}, {"Usage: trajectory "}, false},
      {{"results", "plot"}, {kPrompts}, true},
      {{"--yes"}, {kPrompts}, true},
      {{"--", "--help", "-x"}, {kPrompts}, true},
      {{"results", "--yes", "--", "-v"}, {kPrompts}, true},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run =
        RunProgram("10 45 0.1\n", dir, {.arguments = c.arguments});
    EXPECT_EQ(run.status, 0) << c.arguments[0];
    EXPECT_EQ(run.err, "") << c.arguments[0];
    for (const std::string& part : c.said)
      EXPECT_NE(run.out.find(part), std::string::npos) << part;
    if (c.writes_table) {
      EXPECT_EQ(run.out, kPrompts) << c.arguments[0];
    }
    if (c.said[0] == version) {
      EXPECT_EQ(run.out, version);
    }
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"),
              c.writes_table ? kReferenceTable : kOldTable)
        << c.arguments[0];
  }
}

// Any other word that starts with '-' is refused as GNU tools refuse it,
// before a question is asked or a file touched.
TEST(Program, RefusesUnknownOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string refused;
  } cases[] = {
      {{"-h"}, "-h"},       {{"-x", "--help"}, "-x"},
      {{"--foo"}, "--foo"}, {{"--help=1"}, "--help=1"},
      {{"--he"}, "--he"},   {{"--YES"}, "--YES"},
      {{"-"}, "-"},         {{"results", "--yes", "-v"}, "-v"},
  };
  for (const Case& c : cases)
    ExpectRefusedBeforeAsking(c.arguments,
                              "unrecognized option '" + c.refused + "'");
}

#if !defined(_WIN32)  // standard output closed, full, a broken pipe; ulimit
// What --help and --version could not write is said, even where it shows
// only when standard output is flushed or closed.
TEST(Program, HelpAndVersionSayWhenTheyCannotBeWritten) {
  struct Case {
    Output output;
    const char* reason;
  } cases[] = {
      {Output::kFull, "No space left on device"},
      {Output::kClosed, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    for (const char* option : {"--help", "--version"}) {
      ScratchDirectory dir;
      const ProgramRun run =
          RunProgram("", dir, {.arguments = {option}, .output = c.output});
      EXPECT_EQ(run.status, 1) << option << ", " << c.reason;
      EXPECT_EQ(run.err,
                std::string("trajectory: write error: ") + c.reason + "\n")
          << option;
      EXPECT_TRUE(dir.Listing().empty()) << option;
    }
  }
}

// The prompts are for whoever watches: where they cannot be shown, the
// table is written all the same, and the status says how that went.
TEST(Program, PromptsThatCannotBeShownDoNotStopTheTable) {
  for (const Output output :
       {Output::kFull, Output::kClosed, Output::kBrokenPipe}) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run = RunProgram("10 45 0.1\n", dir, {.output = output});
    EXPECT_EQ(run.status, 0) << static_cast<int>(output);
    EXPECT_EQ(run.err, "") << static_cast<int>(output);
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable)
        << static_cast<int>(output);
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
}

// A table of more than 1 GB (its shortest text: rows × 42 bytes) is written
// only when a fourth answer says yes, or --yes does. Every run here has a
// file-size limit of 1 MB, so a table that is taken is refused by the room
// check before its first byte: that message shows the yes was taken.
TEST(Program, AsksBeforeATableOfMoreThanAGigabyte) {
  const std::string big = "10\n45\n1e-9\n";  // 1443075064 rows
  const std::string ask_big =
      " the table will take at least 60.6 GB; write it? [y/N] ";
  const std::string not_written_big =
      "trajectory: table size: at least 60.6 GB, not written; take a larger "
      "time step, or answer y or run with --yes to write it\n";
  const std::string no_room_big =
      "trajectory: cannot write Myfile.txt: the table needs at least 60.6 GB "
      "and the ";
  // Speed 9.8 straight up flies 2 s: 23809523 rows of 42 bytes are
  // 999999966 bytes, one row more is 1000000008.
  const std::string just_below = "9.8 90 8.400000462e-8\n";
  const std::string just_above = "9.8 90 8.400000109e-8\n";
  const std::string ask_above =
      " the table will take at least 1.0 GB; write it? [y/N] ";
  const std::string no_room_1gb =
      "trajectory: cannot write Myfile.txt: the table needs at least 1.0 GB "
      "and the ";
  const std::vector<std::string> yes = {"--yes"};
  struct Case {
    std::string input;
    std::vector<std::string> arguments;
    Output output;
    std::string shown;  // standard output, where it is collected
    int status;
    std::string said;  // standard error, or how it starts (status 1)
  } cases[] = {
      {big + "y\n",
       {},
       Output::kCollected,
       kPrompts + ask_big + "\n",
       1,
       no_room_big},
      {"10 45 1e-9 yes",
       {},
       Output::kCollected,
       kPrompts + ask_big + "\n",
       1,
       no_room_big},
      {big + "Y",
       {},
       Output::kCollected,
       kPrompts + ask_big + "\n",
       1,
       no_room_big},
      {big + "  YeS\r\n",
       {},
       Output::kCollected,
       kPrompts + ask_big + "\n",
       1,
       no_room_big},
      {big + "n\n",
       {},
       Output::kCollected,
       kPrompts + ask_big,
       2,
       not_written_big},
      {big + "no\n",
       {},
       Output::kCollected,
       kPrompts + ask_big,
       2,
       not_written_big},
      {big + "yess\n",
       {},
       Output::kCollected,
       kPrompts + ask_big,
       2,
       not_written_big},
      {big + "1\n",
       {},
       Output::kCollected,
       kPrompts + ask_big,
       2,
       not_written_big},
      {big, {}, Output::kCollected, kPrompts + ask_big, 2, not_written_big},
      // An empty answer is [y/N]'s no, even with a yes on a later line.
      {big + "\n",
       {},
       Output::kCollected,
       kPrompts + ask_big,
       2,
       not_written_big},
      {big + " \t\ny\n",
       {},
       Output::kCollected,
       kPrompts + ask_big,
       2,
       not_written_big},
      {"10 45 1e-9 \r\n\r\nyes\r\n",
       {},
       Output::kCollected,
       kPrompts + ask_big,
       2,
       not_written_big},
      // The line of the last answer ends before the question's own line.
      {"10 45 1e-9\r\ny\r\n",
       {},
       Output::kCollected,
       kPrompts + ask_big + "\n",
       1,
       no_room_big},
      {big, yes, Output::kCollected, kPrompts, 1, no_room_big},
      {big + "n\n", yes, Output::kCollected, kPrompts, 1, no_room_big},
      // The question is asked even where nobody sees it.
      {big + "y\n", {}, Output::kBrokenPipe, "", 1, no_room_big},
      {big, {}, Output::kBrokenPipe, "", 2, not_written_big},
      // Either side of 1 GB.
      {just_below, {}, Output::kCollected, kPrompts, 1, no_room_1gb},
      {just_above,
       {},
       Output::kCollected,
       kPrompts + ask_above,
       2,
       "trajectory: table size: at least 1.0 GB, not written; take a larger "
       "time step, or answer y or run with --yes to write it\n"},
      {just_above + "y\n",
       {},
       Output::kCollected,
       kPrompts + ask_above + "\n",
       1,
       no_room_1gb},
      {just_above, yes, Output::kCollected, kPrompts, 1, no_room_1gb},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run = RunProgram(c.input, dir,
                                      {.limits = {{RLIMIT_FSIZE, 1000000}},
                                       .arguments = c.arguments,
                                       .output = c.output});
    EXPECT_EQ(run.status, c.status) << c.input;
    if (c.output == Output::kCollected) {
      EXPECT_EQ(run.out, c.shown) << c.input;
    }
    if (c.status == 1) {
      EXPECT_TRUE(run.err.starts_with(c.said)) << c.input << run.err;
    } else {
      EXPECT_EQ(run.err, c.said) << c.input;
    }
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.input;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.input;
  }
}

#endif  // !defined(_WIN32)

#if defined(NO_LARGE_MEMORY)  // a library preloaded: Linux
// Memory that runs out while the table is made: said as such, and the old
// table stands.
TEST(Program, OutOfMemoryLeavesTheOldTable) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps operator new for itself";
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  // 1444 rows: one buffer of about 127 kB, more than may be had.
  const ProgramRun run = RunProgram(
      "10 45 0.001\n", dir, {.environment = {"LD_PRELOAD=" NO_LARGE_MEMORY}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "trajectory: out of memory\n");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

#endif  // defined(NO_LARGE_MEMORY)

TEST(Program, RefusedAnswerCreatesNoFile) {
  ScratchDirectory dir;
  EXPECT_EQ(RunProgram("10\n45\n0\n", dir).status, 2);
  EXPECT_TRUE(dir.Listing().empty());
}

}  // namespace
