// End to end: the real binary, its real standard input, a scratch directory.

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

#include "big_text.h"
#include "func.h"
#include "program_run.h"

namespace {

const std::string kPrompts =
    " enter V0 = "
    " enter an angle , 0 < angle <= 90, angle = "
    "\n enter step of time "
    "\n";

const std::string kReferenceTable = TextLines(
    "         0         0         0         0 \n"
    "  0.494975  0.396975   0.57582  0.496015 \n"
    "  0.895731  0.620385   1.06454  0.833823 \n"
    "   1.24132  0.715044   1.49215   1.04365 \n"
    "   1.54977  0.701528   1.87444   1.14362 \n"
    "   1.82964  0.591263   2.22075   1.14541 \n"
    "   2.08426  0.392949    2.5361    1.0578 \n"
    "   2.31423  0.115836   2.82283  0.889033 \n"
    "   2.51935  -0.22934   3.08203  0.647881 \n"
    "   2.69976 -0.630937   3.31453  0.343671 \n"
    "   2.85635  -1.07749   3.52138 -0.0141674 \n"
    "    2.9907  -1.55865   3.70401 -0.416642 \n"
    "   3.10492   -2.0657   3.86419 -0.855586 \n"
    "   3.20133  -2.59169   4.00388  -1.32388 \n"
    "   3.28228  -3.13129   4.12516  -1.81549 \n");

const std::string kOldTable = "an older table\nthat must survive\n";

// The rows of a table, each without its line end, which must be the
// platform's.
std::vector<std::string> TableRows(const std::string& table) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  for (std::size_t end;
       (end = table.find(kTextLineEnd, at)) != std::string::npos;
       at = end + kTextLineEnd.size())
    rows.push_back(table.substr(at, end - at));
  EXPECT_EQ(at, table.size()) << "the table's last line has no line end";
  return rows;
}

// The tables of a few flights on every system are the ones written on
// Linux (kept in tests/linux_tables), but for the line ends.
TEST(Program, TablesAreTheLinuxTablesButForTheLineEnds) {
  for (const char* answers : {"10 45 0.1", "50 60 0.5", "10 90 0.5"}) {
    std::string name = answers;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string linux_table =
        ReadFile(fs::path(LINUX_TABLES_DIRECTORY) / (name + ".txt"));
    ASSERT_FALSE(linux_table.empty()) << name;
    ScratchDirectory dir;
    ASSERT_EQ(RunProgram(std::string(answers) + "\n", dir).status, 0);
    const std::string table = ReadFile(dir / "Myfile.txt");
    EXPECT_EQ(table, TextLines(linux_table)) << answers;
    // A bare "\n" is a line end only where it is the platform's.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\r'),
              kTextLineEnd == "\r\n"
                  ? std::count(table.begin(), table.end(), '\n')
                  : 0)
        << answers;
  }
}

TEST(Program, WritesTheTableAndShowsOnlyThePrompts) {
  // The longest answer taken: 1000 characters.
  const std::string long_ten = std::string(998, '0') + "10 45 0.1\n";
  for (const std::string& input :
       {std::string("10\n45\n0.1\n"), std::string("10 45 0.1\n"),
        std::string("10\r\n45\r\n0.1\r\n"), std::string("  10\n\n45\t 0.1"),
        std::string("+10 45. .1e0\n"), std::string("10\v45\f0.1\n"),
        long_ten}) {
    ScratchDirectory dir;
    const ProgramRun run = RunProgram(input, dir);
    EXPECT_EQ(run.status, 0) << input;
    EXPECT_EQ(run.out, kPrompts) << input;
    EXPECT_EQ(run.err, "") << input;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable) << input;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
}

TEST(Program, VerticalThrowHasNoHorizontalMotion) {
  ScratchDirectory dir;
  ASSERT_EQ(RunProgram("10\n90\n0.5\n", dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"),
            TextLines("         0         0         0         0 \n"
                      "         0     -4.95         0   1.69157 \n"
                      "         0  -4.99925         0   1.05479 \n"
                      "         0  -7.49777         0 -0.893376 \n"
                      "         0  -10.5735         0  -3.40263 \n"));
}

// The explicit scheme is unstable at this step: its numbers overflow, and
// their exponents show the width rule.
TEST(Program, ExponentWidthFollowsTheEnvironment) {
  struct Case {
    std::vector<std::string> environment;
    const char* fourth_row;
  } cases[] = {
      {{}, " -9.38515e+006 -1.65327e+007   7.52398   7.64518 \n"},
      {{"PRINTF_EXPONENT_DIGITS=2"},
       " -9.38515e+06 -1.65327e+07   7.52398   7.64518 \n"},
      {{"PRINTF_EXPONENT_DIGITS=3"},
       " -9.38515e+006 -1.65327e+007   7.52398   7.64518 \n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    ASSERT_EQ(
        RunProgram("50\n60\n0.5\n", dir, {.environment = c.environment}).status,
        0);
    const std::vector<std::string> rows =
        TableRows(ReadFile(dir / "Myfile.txt"));
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[3] + "\n", c.fourth_row);
    EXPECT_EQ(rows.back(), "       nan       nan   9.59884  -30.5468 ");
  }
}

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
       {"Usage: trajectory [--help] [--version] [--yes] [--summary]\n",
        "launch speed in m/s", "in degrees", "time step in seconds",
        "Myfile.txt", "x1 y1", "PRINTF_EXPONENT_DIGITS", "Exit status:",
        "  --yes ", "Words that do not start with '-' are ignored.",
        "gnuplot " TRAJECTORY_PLOT_SCRIPT "\n", "  --summary "},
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
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run =
        RunProgram("10 45 0.1\n", dir, {.arguments = c.arguments});
    EXPECT_EQ(run.status, 2) << c.refused;
    EXPECT_EQ(run.out, "") << c.refused;
    EXPECT_EQ(run.err, "trajectory: unrecognized option '" + c.refused +
                           "'\nTry 'trajectory --help' for more information.\n")
        << c.refused;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.refused;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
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

// Near 90° the angle's complement is small: taken in degrees it keeps all
// its digits. The second row as a 60-digit evaluation of both schemes,
// from the same doubles, gives it (the complement taken in radians made x
// 1.22169e-012).
TEST(Program, NearVerticalThrowKeepsTheAnglesDigits) {
  ScratchDirectory dir;
  ASSERT_EQ(RunProgram("10 89.9999999999 0.1\n", dir).status, 0);
  const std::vector<std::string> rows = TableRows(ReadFile(dir / "Myfile.txt"));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[1], " 1.22175e-012     0.602 1.42884e-012  0.738421 ");
  EXPECT_EQ(rows[2], " 2.22286e-012  0.997279 2.65538e-012   1.28817 ");
}

// The largest speed there is still has a drag-free flight time.
TEST(Program, TheLargestSpeedHasAFlightTime) {
  ScratchDirectory dir;
  const ProgramRun run = RunProgram("1.7976931348623157e308 90 1e307\n", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string table = ReadFile(dir / "Myfile.txt");
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4);
  EXPECT_TRUE(table.starts_with(
      TextLines("         0         0         0         0 \n")));
}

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

TEST(Program, ReplacesALongerOldFileEntirely) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", std::string(100000, 'x') + "\n");
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable);
}

#if !defined(_WIN32)
TEST(Program, KeepsPermissionsOfAnOldFileAndGivesANewOneTheUmask) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  fs::permissions(dir / "Myfile.txt", fs::perms(0640));
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", dir).status, 0);
  EXPECT_EQ(fs::status(dir / "Myfile.txt").permissions(), fs::perms(0640));

  ScratchDirectory fresh;
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", fresh).status, 0);
  EXPECT_EQ(fs::status(fresh / "Myfile.txt").permissions(),
            fs::perms(0666 & ~mask));
}

TEST(Program, WritesThroughASymbolicLink) {
  const std::string long_name(250, 'n');
  struct Case {
    const char* what;
    std::string link;    // where Myfile.txt points
    bool target_exists;  // false: the link dangles, and the table is made
  } cases[] = {
      {"link into a subdirectory", "tables/flight.txt", true},
      {"link to a name of 250 characters", long_name, true},
      {"dangling link", "tables/new.txt", false},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    fs::create_directory(dir / "tables");
    if (c.target_exists) WriteFile(dir / c.link, kOldTable);
    fs::create_symlink(c.link, dir / "Myfile.txt");
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_TRUE(fs::is_symlink(dir / "Myfile.txt")) << c.what;
    EXPECT_EQ(ReadFile(dir / c.link), kReferenceTable) << c.what;
    EXPECT_EQ(dir.Listing().size(), c.link.starts_with("tables/") ? 2u : 3u)
        << c.what;
    EXPECT_EQ(ScratchDirectory::ListingOf(dir / "tables").size(),
              c.link.starts_with("tables/") ? 1u : 0u)
        << c.what;
  }
}

// A device or a FIFO behind the name is written into where it is, as a
// plain open would, and stays what it was.
TEST(Program, WritesSpecialFilesInPlace) {
  struct Case {
    const char* what;
    const char* node;  // the special file's name
    mode_t type;       // S_IFCHR or S_IFIFO
  } cases[] = {
      {"a character device (null)", "Myfile.txt", S_IFCHR},
      {"a link to a character device", "null", S_IFCHR},
      {"a FIFO with a reader", "Myfile.txt", S_IFIFO},
      {"a link to a FIFO with a reader", "pipe", S_IFIFO},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const fs::path node = dir / c.node;
    if (mknod(node.c_str(), c.type | 0666, makedev(1, 3)) != 0) {
      std::printf("skipped %s: mknod refused\n", c.what);
      continue;
    }
    if (std::string(c.node) != "Myfile.txt")
      fs::create_symlink(c.node, dir / "Myfile.txt");
    // The reader opens the FIFO whenever it gets to it; the program waits.
    std::string read_back;
    std::thread reader;
    if (c.type == S_IFIFO)
      reader = std::thread([&] { read_back = ReadFile(node); });
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    struct stat info;
    ASSERT_EQ(lstat(node.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.what;
    if (c.type == S_IFCHR) {
      EXPECT_EQ(info.st_rdev, makedev(1, 3)) << c.what;
    } else {
      EXPECT_EQ(read_back, kReferenceTable) << c.what;
    }
    EXPECT_EQ(dir.Listing().size(),
              std::string(c.node) == "Myfile.txt" ? 1u : 2u)
        << c.what;
  }
}

// A FIFO whose reader goes away before the end fails the write, as any
// write error does, rather than killing the program.
TEST(Program, AReaderThatGoesAwayFailsTheWrite) {
  ScratchDirectory dir;
  ASSERT_EQ(mkfifo((dir / "Myfile.txt").c_str(), 0600), 0);
  std::thread reader([&] {
    std::ifstream in(dir / "Myfile.txt", std::ios::binary);
    char start[1000];
    in.read(start, sizeof start);
  });
  // 14431 rows, about 600 kB: far more than the pipe holds.
  const ProgramRun run = RunProgram("10 45 1e-4\n", dir);
  reader.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "trajectory: cannot write Myfile.txt: Broken pipe\n");
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// A link to /dev/stdout streams the table into whatever standard output is,
// here a pipe, after the prompts.
TEST(Program, StreamsTheTableIntoStandardOutputThroughALink) {
  if (!TRAJECTORY_LINUX_CALLS)
    GTEST_SKIP() << "Linux's /dev/stdout reaches a pipe only through /proc, "
                    "which the generic POSIX paths do not use";
  ScratchDirectory dir;
  fs::create_symlink("/dev/stdout", dir / "Myfile.txt");
  const std::string command = "cd '" + dir.path().string() +
                              "' && printf '10 45 0.1\\n' | '" +
                              TRAJECTORY_BINARY + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    shown.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(shown, kPrompts + kReferenceTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  EXPECT_TRUE(fs::is_symlink(dir / "Myfile.txt"));
}

// In a sticky, world-writable directory a link is followed only when it is
// the caller's or the directory owner's; elsewhere links are followed.
TEST(Program, FollowsLinksOnlyWhereTheyAreSafe) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the links";
  const User me{geteuid(), getegid()};
  struct Case {
    const char* what;
    mode_t directory_mode;
    User directory_owner, link_owner;
    bool through_directory;  // Myfile.txt is ours, to dir/victim.txt, and
                             // dir is the link under test
    const char* refused;     // the link refused, or nullptr: followed
  } cases[] = {
      {"own link in a shared directory", 01777, me, me, false, nullptr},
      {"another user's link in a shared directory", 01777, me, *other, false,
       "Myfile.txt"},
      {"another user's link on the way", 01777, me, *other, true, "dir"},
      {"the directory owner's link", 01777, *other, *other, false, nullptr},
      {"another user's link, directory not sticky", 0777, me, *other, false,
       nullptr},
      {"another user's link, directory not writable by all", 01775, me, *other,
       false, nullptr},
  };
  for (const Case& c : cases) {
    ScratchDirectory shared, elsewhere;
    const fs::path victim = elsewhere / "victim.txt";
    WriteFile(victim, kOldTable);
    const fs::path link = shared / (c.through_directory ? "dir" : "Myfile.txt");
    fs::create_symlink(c.through_directory ? elsewhere.path() : victim, link);
    if (c.through_directory)
      fs::create_symlink("dir/victim.txt", shared / "Myfile.txt");
    ASSERT_EQ(lchown(link.c_str(), c.link_owner.uid, c.link_owner.gid), 0);
    ASSERT_EQ(chown(shared.path().c_str(), c.directory_owner.uid,
                    c.directory_owner.gid),
              0);
    ASSERT_EQ(chmod(shared.path().c_str(), c.directory_mode), 0);
    const std::vector<std::string> names = shared.Listing();
    const ProgramRun run = RunProgram("10\n45\n0.1\n", shared);
    EXPECT_TRUE(fs::is_symlink(shared / "Myfile.txt")) << c.what;
    EXPECT_EQ(shared.Listing(), names) << c.what;
    EXPECT_EQ(elsewhere.Listing(), std::vector<std::string>{"victim.txt"})
        << c.what;
    if (c.refused == nullptr) {
      EXPECT_EQ(run.status, 0) << c.what;
      EXPECT_EQ(ReadFile(victim), kReferenceTable) << c.what;
    } else {
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_EQ(run.err, std::string("trajectory: cannot write Myfile.txt: "
                                     "Permission denied: the symbolic link ") +
                             c.refused +
                             " belongs to another user of a shared directory\n")
          << c.what;
      EXPECT_EQ(ReadFile(victim), kOldTable) << c.what;
    }
  }
}

// In a sticky, world-writable directory a FIFO or a regular file at the
// name is used only when it is the caller's or the directory owner's, as the
// kernel's fs.protected_fifos and fs.protected_regular would have it: root's
// table goes neither into another user's FIFO nor into a file he may change.
// Elsewhere such files are written as before.
TEST(Program, UsesOtherUsersFilesOnlyWhereTheyAreSafe) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the files";
  const User me{geteuid(), getegid()};
  struct Case {
    const char* what;
    mode_t directory_mode;
    User directory_owner, file_owner;
    mode_t type;        // S_IFREG or S_IFIFO
    bool through_link;  // Myfile.txt is our link to the file, "victim.txt"
    bool refused;
  } cases[] = {
      {"another user's file", 01777, me, *other, S_IFREG, false, true},
      {"another user's FIFO", 01777, me, *other, S_IFIFO, false, true},
      {"another user's file through one's own link", 01777, me, *other, S_IFREG,
       true, true},
      {"one's own file", 01777, me, me, S_IFREG, false, false},
      {"the directory owner's file", 01777, *other, *other, S_IFREG, false,
       false},
      {"the directory owner's FIFO", 01777, *other, *other, S_IFIFO, false,
       false},
      {"another user's file, directory not sticky", 0777, me, *other, S_IFREG,
       false, false},
      {"another user's FIFO, directory not writable by all", 01775, me, *other,
       S_IFIFO, false, false},
  };
  for (const Case& c : cases) {
    ScratchDirectory shared;
    const std::string name = c.through_link ? "victim.txt" : "Myfile.txt";
    const fs::path file = shared / name;
    if (c.type == S_IFREG) {
      WriteFile(file, kOldTable);
      ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
    }
    if (c.through_link) fs::create_symlink(name, shared / "Myfile.txt");
    ASSERT_EQ(chown(file.c_str(), c.file_owner.uid, c.file_owner.gid), 0);
    ASSERT_EQ(chown(shared.path().c_str(), c.directory_owner.uid,
                    c.directory_owner.gid),
              0);
    ASSERT_EQ(chmod(shared.path().c_str(), c.directory_mode), 0);
    // A reader, open before the program comes, so that it never waits; what
    // the program writes stays in the FIFO until read after the run.
    const int reader =
        c.type == S_IFIFO ? open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ASSERT_TRUE(c.type != S_IFIFO || reader >= 0) << c.what;
    const std::vector<std::string> names = shared.Listing();
    const ProgramRun run = RunProgram("10\n45\n0.1\n", shared);
    std::size_t read_from_fifo = 0;
    char buffer[4096];
    for (ssize_t got;
         reader >= 0 && (got = read(reader, buffer, sizeof buffer)) > 0;)
      read_from_fifo += static_cast<std::size_t>(got);
    if (reader >= 0) close(reader);
    EXPECT_EQ(shared.Listing(), names) << c.what;
    struct stat info;
    ASSERT_EQ(lstat(file.c_str(), &info), 0) << c.what;
    EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.what;
    if (c.refused) {
      EXPECT_EQ(run.status, 1) << c.what;
      const std::string refusal =
          "trajectory: cannot write Myfile.txt: Permission denied: " + name +
          " belongs to another user of a shared directory\n";
      EXPECT_EQ(run.err, refusal) << c.what;
      EXPECT_EQ(info.st_uid, c.file_owner.uid) << c.what;
      EXPECT_EQ(read_from_fifo, 0u) << c.what;
      if (c.type == S_IFREG) {
        EXPECT_EQ(ReadFile(file), kOldTable) << c.what;
      }
    } else {
      EXPECT_EQ(run.status, 0) << c.what;
      EXPECT_EQ(run.err, "") << c.what;
      if (c.type == S_IFREG) {
        EXPECT_EQ(ReadFile(file), kReferenceTable) << c.what;
      } else {
        EXPECT_EQ(read_from_fifo, kReferenceTable.size()) << c.what;
      }
    }
  }
}

// An attacker sharing a sticky directory with root moves links while root
// runs the program over and over: no run may ever write where he points.
// Each case is tried a bounded number of times; a single success fails it.
TEST(Program, LinksThatMoveAreNeverFollowed) {
  const std::optional<User> attacker = UnprivilegedUser();
  if (geteuid() != 0 || !attacker)
    GTEST_SKIP() << "needs root and another user to attack it";
  constexpr int kRuns = 150;
  enum class Attack {
    kFlipNameToDevice,     // Myfile.txt: absent, then his link to a device
    kFlipNameToFifo,       // the same, to a FIFO with a reader
    kSwapDirectory,        // a directory on the way swapped for his link
    kSwapDirectoryToFifo,  // the same, the name there a device of his, and
                           // beyond his link a FIFO of root's
  };
  struct Case {
    const char* what;
    Attack attack;
  } cases[] = {
      {"the name flipped to a link to a device", Attack::kFlipNameToDevice},
      {"the name flipped to a link to a FIFO", Attack::kFlipNameToFifo},
      {"a directory on the way swapped for a link", Attack::kSwapDirectory},
      {"a directory on the way to a device swapped for a link to a FIFO",
       Attack::kSwapDirectoryToFifo},
  };
  for (const Case& c : cases) {
    ScratchDirectory shared, home, root_only;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    const fs::path victim = root_only / "t.txt";
    WriteFile(victim, kOldTable);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    // What root's runs must never write into: a device or a FIFO of root's
    // own, or the file in the directory only root may enter.
    const fs::path node = root_only / "node";
    std::atomic<std::size_t> read_from_fifo = 0;
    std::atomic<bool> stop_reading = false;
    std::thread reader;
    if (c.attack == Attack::kFlipNameToDevice) {
      ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else if (c.attack == Attack::kFlipNameToFifo ||
               c.attack == Attack::kSwapDirectoryToFifo) {
      ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
      reader = std::thread([&] {
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
        char buffer[4096];
        while (!stop_reading) {
          const ssize_t got = read(fd, buffer, sizeof buffer);
          if (got > 0) read_from_fifo += static_cast<std::size_t>(got);
          if (got <= 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        close(fd);
      });
    }
    const fs::path name = shared / "Myfile.txt";
    const fs::path directory = shared / "adir", link = shared / "alink";
    fs::path work = shared.path();
    const bool swap = c.attack == Attack::kSwapDirectory ||
                      c.attack == Attack::kSwapDirectoryToFifo;
    if (swap) {
      // Root's own link into the attacker's directory, which he swaps with
      // his link to the directory only root may enter.
      fs::create_directory(directory);
      WriteFile(directory / "t.txt", kOldTable);
      fs::create_symlink(root_only.path(), link);
      ASSERT_EQ(
          mknod((directory / "node").c_str(), S_IFCHR | 0666, makedev(1, 3)),
          0);
      for (const fs::path& his :
           {directory, directory / "t.txt", directory / "node", link})
        ASSERT_EQ(lchown(his.c_str(), attacker->uid, attacker->gid), 0);
      fs::create_symlink(
          directory / (c.attack == Attack::kSwapDirectory ? "t.txt" : "node"),
          home / "Myfile.txt");
      work = home.path();
    }
    const std::string node_text = node.string(), name_text = name.string(),
                      directory_text = directory.string(),
                      link_text = link.string();
    const Attacker racer(*attacker, [&] {
      if (swap) {
        renameat2(AT_FDCWD, directory_text.c_str(), AT_FDCWD, link_text.c_str(),
                  RENAME_EXCHANGE);
      } else {
        symlink(node_text.c_str(), name_text.c_str());
        unlink(name_text.c_str());
      }
    });
    ASSERT_TRUE(racer.started());
    int attacks_won = 0;
    for (int run = 0; run < kRuns; ++run) {
      const ScratchDirectory& at = swap ? home : shared;
      const ProgramRun result = RunProgram("10 45 0.1\n", at);
      struct stat found;
      const bool replaced =
          lstat(name.c_str(), &found) == 0 && S_ISREG(found.st_mode);
      if (swap) {
        attacks_won += ReadFile(victim) != kOldTable;
        WriteFile(victim, kOldTable);
      } else {
        // Written in place: it ended well, but left no table of root's.
        attacks_won += result.status == 0 && !replaced;
        if (replaced) fs::remove(name);
      }
    }
    stop_reading = true;
    if (reader.joinable()) reader.join();
    EXPECT_EQ(attacks_won, 0) << c.what << " (of " << kRuns << " runs)";
    EXPECT_EQ(read_from_fifo, 0u) << c.what;
  }
}

// The new table keeps the old one's owner and group where the caller may
// set them, and its mode; set-id bits only when both are kept.
TEST(Program, KeepsOwnerAndModeOfTheOldFile) {
  const std::optional<User> other = UnprivilegedUser();
  if (geteuid() != 0 || !other)
    GTEST_SKIP() << "needs root and another user to own the files";
  const User root{0, 0};
  struct Case {
    const char* what;
    std::optional<User> runner;  // empty: root
    User old_owner;
    mode_t old_mode;
    User new_owner;
    mode_t new_mode;
  } cases[] = {
      {"root replaces a user's private table", {}, *other, 0600, *other, 0600},
      {"root keeps set-id bits with owner and group",
       {},
       *other,
       06755,
       *other,
       06755},
      {"a user replaces root's table: his own, no set-id", other, root, 06777,
       *other, 0777},
      {"a user keeps the set-id bits of his own file", other, *other, 06755,
       *other, 06755},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const User& dir_owner = c.runner ? *c.runner : root;
    ASSERT_EQ(chown(dir.path().c_str(), dir_owner.uid, dir_owner.gid), 0);
    ASSERT_EQ(
        chown((dir / "Myfile.txt").c_str(), c.old_owner.uid, c.old_owner.gid),
        0);
    ASSERT_EQ(chmod((dir / "Myfile.txt").c_str(), c.old_mode), 0);
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, {.user = c.runner});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    struct stat info;
    ASSERT_EQ(stat((dir / "Myfile.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.new_owner.uid) << c.what;
    EXPECT_EQ(info.st_gid, c.new_owner.gid) << c.what;
    EXPECT_EQ(info.st_mode & 07777, c.new_mode) << c.what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable) << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

// What a command prints on standard output.
std::string OutputOf(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string shown;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    shown.append(buffer, got);
  pclose(pipe);
  return shown;
}

// The old file's ACL and extended attributes come to the new one as they
// were, and with them its mode: who may read and write it stays the same.
TEST(Program, KeepsTheAclAndAttributesOfTheOldFile) {
#if !defined(__linux__)
  GTEST_SKIP() << "ACLs and extended attributes are kept only through "
                  "Linux's calls for them";
#endif
  const std::optional<User> other = UnprivilegedUser();
  if (!other) GTEST_SKIP() << "no other user to name in an ACL";
  struct Case {
    const char* what;
    const char* acl;            // setfacl -m on the old file, or nullptr
    const char* attribute;      // a user.* attribute of the old file
    const char* directory_acl;  // setfacl -d -m on the directory
  } cases[] = {
      {"a named user, and a group that may only read",
       "u:nobody:rw-,g::r--,m::rw-", nullptr, nullptr},
      {"a user.* attribute", nullptr, "user.origin", nullptr},
      {"an ACL and an attribute", "u:nobody:r--,g::---,m::rw-", "user.note",
       nullptr},
      {"no ACL, in a directory whose default ACL a new file would get", nullptr,
       nullptr, "u:nobody:rwx"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const fs::path old = dir / "Myfile.txt";
    WriteFile(old, kOldTable);
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    const std::string quoted =
        std::string("'").append(old.string()).append("'");
    if (c.attribute &&
        setxattr(old.c_str(), c.attribute, "flight 7", 8, 0) != 0) {
      std::printf("skipped %s: no user.* attributes here\n", c.what);
      continue;
    }
    if (c.acl && std::system(("setfacl -m " + std::string(c.acl) + " " +
                              quoted + " 2>/dev/null")
                                 .c_str()) != 0) {
      std::printf("skipped %s: setfacl is missing or refused\n", c.what);
      continue;
    }
    if (c.directory_acl &&
        std::system(("setfacl -d -m " + std::string(c.directory_acl) + " '" +
                     dir.path().string() + "' 2>/dev/null")
                        .c_str()) != 0) {
      std::printf("skipped %s: setfacl is missing or refused\n", c.what);
      continue;
    }
    const std::string acl_before =
        OutputOf("getfacl -n --absolute-names " + quoted);
    struct stat before, after;
    ASSERT_EQ(stat(old.c_str(), &before), 0);
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(ReadFile(old), kReferenceTable) << c.what;
    ASSERT_EQ(stat(old.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << c.what;  // a new file
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(OutputOf("getfacl -n --absolute-names " + quoted), acl_before)
        << c.what;
    if (c.attribute) {
      char value[64] = {};
      EXPECT_EQ(getxattr(old.c_str(), c.attribute, value, sizeof value), 8)
          << c.what;
      EXPECT_STREQ(value, "flight 7") << c.what;
    }
  }
}

// Where there is no /proc to name the old file by, its ACL and extended
// attributes are read from it opened by name, and when it cannot be opened
// to read them (a file its owner may write but not read) it is refused
// rather than replaced without them.
TEST(Program, KeepsTheAclAndAttributesWithoutProc) {
  const std::optional<User> user = UnprivilegedUser();
  if (geteuid() != 0 || !user)
    GTEST_SKIP() << "needs root to hide /proc, and another user";
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer cannot start without /proc";
  if (!CanHideProc())
    GTEST_SKIP() << "cannot mount a tmpfs over /proc in a namespace here";
  // Without /proc an ordinary user can name an unnamed file only where the
  // kernel lets him link it by its descriptor, which older kernels keep for
  // CAP_DAC_READ_SEARCH: so his runs use a named temporary, with the
  // library copied where he may read it.
  ScratchDirectory tools;
  fs::permissions(tools.path(), fs::perms(0755));
  fs::copy_file(NO_UNNAMED_FILES, tools / "no_unnamed_files.so");
  const std::string preload =
      "LD_PRELOAD=" + (tools / "no_unnamed_files.so").string();
  struct Case {
    const char* what;
    std::optional<User> runner;  // empty: root
    mode_t mode;
    const char* acl;  // setfacl -m on the old file, or nullptr
    const char* refusal;
  } cases[] = {
      {"root, an ACL and an attribute",
       {},
       0640,
       "u:nobody:rw-,g::r--,m::rw-",
       nullptr},
      {"a user's own file", user, 0600, nullptr, nullptr},
      {"a user's file he may write but not read", user, 0200, nullptr,
       "Permission denied"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const fs::path old = dir / "Myfile.txt";
    WriteFile(old, kOldTable);
    if (setxattr(old.c_str(), "user.origin", "flight 7", 8, 0) != 0) {
      std::printf("skipped %s: no user.* attributes here\n", c.what);
      continue;
    }
    const std::string quoted = "'" + old.string() + "'";
    if (c.acl && std::system(("setfacl -m " + std::string(c.acl) + " " +
                              quoted + " 2>/dev/null")
                                 .c_str()) != 0) {
      std::printf("skipped %s: setfacl is missing or refused\n", c.what);
      continue;
    }
    if (c.runner) {
      ASSERT_EQ(chown(dir.path().c_str(), c.runner->uid, c.runner->gid), 0);
      ASSERT_EQ(chown(old.c_str(), c.runner->uid, c.runner->gid), 0);
    }
    ASSERT_EQ(chmod(old.c_str(), c.mode), 0);
    const std::string acl_before =
        OutputOf("getfacl -n --absolute-names " + quoted);
    RunOptions options{.user = c.runner, .without_proc = true};
    if (c.runner)
      options.environment = {preload, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, options);
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
    EXPECT_EQ(OutputOf("getfacl -n --absolute-names " + quoted), acl_before)
        << c.what;
    char value[64] = {};
    EXPECT_EQ(getxattr(old.c_str(), "user.origin", value, sizeof value), 8)
        << c.what;
    EXPECT_STREQ(value, "flight 7") << c.what;
    fs::permissions(old, fs::perms::owner_read, fs::perm_options::add);
    if (c.refusal) {
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_EQ(run.err, std::string("trajectory: cannot write Myfile.txt: ") +
                             c.refusal + "\n")
          << c.what;
      EXPECT_EQ(ReadFile(old), kOldTable) << c.what;
    } else {
      EXPECT_EQ(run.status, 0) << c.what;
      EXPECT_EQ(run.err, "") << c.what;
      EXPECT_EQ(ReadFile(old), kReferenceTable) << c.what;
    }
  }
}

// Standard output a regular file, and Myfile.txt a link to it: the table
// goes after what is there, through standard output, as `>> log` or
// `> log` in the shell would put it.
TEST(Program, WritesThroughStandardOutputWhenItIsTheTarget) {
  struct Case {
    const char* redirection;
    std::string log_after;
  } cases[] = {
      {">>", "earlier lines\n" + kPrompts + kReferenceTable},
      {">", kPrompts + kReferenceTable},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "log", "earlier lines\n");
    fs::create_symlink("/dev/stdout", dir / "Myfile.txt");
    const std::string command =
        "cd '" + dir.path().string() + "' && printf '10 45 0.1\\n' | '" +
        TRAJECTORY_BINARY + "' " + c.redirection + " log";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.redirection;
    EXPECT_EQ(ReadFile(dir / "log"), c.log_after) << c.redirection;
    EXPECT_TRUE(fs::is_symlink(dir / "Myfile.txt")) << c.redirection;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"Myfile.txt", "log"}))
        << c.redirection;
  }
}

// An old file that an open for writing would disturb is replaced without
// one: a program that is running, a file on the lower layer of an overlay
// (which a write would first copy up, here into too small a layer).
TEST(Program, ReplacesWithoutOpeningTheOldFileForWriting) {
  {
    ScratchDirectory dir;
    fs::copy_file("/bin/sleep", dir / "Myfile.txt");
    fs::permissions(dir / "Myfile.txt", fs::perms(0755));
    const std::string program = (dir / "Myfile.txt").string();
    const pid_t running = fork();
    if (running == 0) {
      execl(program.c_str(), program.c_str(), "30",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Running once its program is mapped: /proc shows it as its exe.
    for (int i = 0; i < 2000; ++i) {
      std::error_code gone;
      if (fs::read_symlink("/proc/" + std::to_string(running) + "/exe", gone) ==
          dir / "Myfile.txt")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    EXPECT_EQ(run.status, 0) << "a running program";
    EXPECT_EQ(run.err, "") << "a running program";
    EXPECT_TRUE(ReadFile(dir / "Myfile.txt") == kReferenceTable);
  }
  ScratchDirectory dir;
  for (const char* part : {"lower", "top", "merged"})
    fs::create_directory(dir / part);
  WriteFile(dir / "lower" / "Myfile.txt", std::string(3 << 20, 'x'));
  const std::string top = (dir / "top").string();
  if (mount("tmpfs", top.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  fs::create_directory(dir / "top" / "upper");
  fs::create_directory(dir / "top" / "work");
  const std::string options = "lowerdir=" + (dir / "lower").string() +
                              ",upperdir=" + top + "/upper,workdir=" + top +
                              "/work";
  const std::string merged = (dir / "merged").string();
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
    umount2(top.c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot mount an overlay here";
  }
  const ProgramRun run =
      RunProgram("10\n45\n0.1\n", dir, {.working_directory = dir / "merged"});
  EXPECT_EQ(run.status, 0) << "an overlay's lower layer";
  EXPECT_EQ(run.err, "") << "an overlay's lower layer";
  EXPECT_TRUE(ReadFile(dir / "merged" / "Myfile.txt") == kReferenceTable);
  umount2(merged.c_str(), MNT_DETACH);
  umount2(top.c_str(), MNT_DETACH);
}

#endif  // !defined(_WIN32)

TEST(Program, TargetThatIsADirectoryFailsLoudly) {
  ScratchDirectory dir;
  fs::create_directory(dir / "Myfile.txt");
  const ProgramRun run = RunProgram("10\n45\n0.1\n", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "trajectory: cannot write Myfile.txt: Is a directory\n");
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  EXPECT_TRUE(fs::is_directory(dir / "Myfile.txt"));
}

#if !defined(_WIN32)
TEST(Program, UnwritableTargetOrDirectoryFailsLoudly) {
  const std::optional<User> user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "no unprivileged user to run as";
  struct Case {
    const char* what;
    fs::perms file, directory;
  } cases[] = {{"read-only file", fs::perms(0444), fs::perms(0755)},
               {"read-only directory", fs::perms(0644), fs::perms(0555)},
               // Its owner may write there but not open it to sync it.
               {"write-only directory", fs::perms(0644), fs::perms(0333)}};
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    ASSERT_EQ(chown(dir.path().c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(chown((dir / "Myfile.txt").c_str(), user->uid, user->gid), 0);
    fs::permissions(dir / "Myfile.txt", c.file);
    fs::permissions(dir.path(), c.directory);
    const ProgramRun run = RunProgram("10\n45\n0.1\n", dir, {.user = user});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err,
              "trajectory: cannot write Myfile.txt: Permission denied\n")
        << c.what;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.what;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << c.what;
  }
}

// A table with other hard links is replaced by a new file: its other names
// keep the old table.
TEST(Program, OtherHardLinksKeepTheOldTable) {
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  fs::create_hard_link(dir / "Myfile.txt", dir / "other.txt");
  ASSERT_EQ(RunProgram("10\n45\n0.1\n", dir).status, 0);
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kReferenceTable);
  EXPECT_EQ(ReadFile(dir / "other.txt"), kOldTable);
  EXPECT_EQ(fs::hard_link_count(dir / "other.txt"), 1u);
  EXPECT_EQ(dir.Listing(),
            (std::vector<std::string>{"Myfile.txt", "other.txt"}));
}

// The real program's pipeline, planned for more processors than this
// machine may have (a setting only the tests use), writes the table one
// thread writes: 14 431 rows, seven blocks of rows and a partial eighth.
TEST(Program, ThreadedWriterWritesTheOneThreadTable) {
  const char* const input = "10 45 1e-4\n";
  ScratchDirectory alone;
  ASSERT_EQ(RunProgram(input, alone,
                       {.environment = {"TRAJECTORY_TEST_PROCESSORS=1"}})
                .status,
            0);
  const std::string table = ReadFile(alone / "Myfile.txt");
  ASSERT_EQ(big_text::LinesIn(table), 14431u);
  for (const char* processors : {"2", "3", "4", "6", "16"}) {
    ScratchDirectory dir;
    const ProgramRun run =
        RunProgram(input, dir,
                   {.environment = {std::string("TRAJECTORY_TEST_PROCESSORS=") +
                                    processors}});
    EXPECT_EQ(run.status, 0) << processors;
    EXPECT_EQ(run.err, "") << processors;
    EXPECT_TRUE(SameText(ReadFile(dir / "Myfile.txt"), table)) << processors;
  }
}

#endif  // !defined(_WIN32)

}  // namespace
