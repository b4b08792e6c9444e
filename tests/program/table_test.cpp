// End to end: the tables the real binary writes, byte for byte, from its
// real standard input into a scratch directory.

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
    const std::vector<std::string> rows = Lines(ReadFile(dir / "Myfile.txt"));
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[3] + "\n", c.fourth_row);
    EXPECT_EQ(rows.back(), "       nan       nan   9.59884  -30.5468 ");
  }
}

// Near 90° the angle's complement is small: taken in degrees it keeps all
// its digits. The second row as a 60-digit evaluation of both schemes,
// from the same doubles, gives it (the complement taken in radians made x
// 1.22169e-012).
TEST(Program, NearVerticalThrowKeepsTheAnglesDigits) {
  ScratchDirectory dir;
  ASSERT_EQ(RunProgram("10 89.9999999999 0.1\n", dir).status, 0);
  const std::vector<std::string> rows = Lines(ReadFile(dir / "Myfile.txt"));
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

#if !defined(_WIN32)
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
