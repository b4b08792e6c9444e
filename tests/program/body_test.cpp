// End to end: the body and its world as the options set them, --mass,
// --drag, --gravity and --height, on the real binary through its real
// standard input.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "flight/func.h"
#include "harness/program_run.h"
#include "program/expected_text.h"

namespace {

// The default body given explicitly, in either spelling, or given last
// after another value, writes the very bytes of the stored tables.
TEST(Program, DefaultBodyGivenExplicitlyChangesNoByte) {
  const std::vector<std::vector<std::string>> spellings = {
      {"--mass=1", "--drag=0.3", "--gravity=9.8", "--height=0"},
      {"--mass", "1", "--drag", "0.3", "--gravity", "9.8", "--height", "0"},
      {"--height=5", "--mass", "2", "--gravity=1.62", "--drag=0", "--mass=1",
       "--drag", "0.30", "--gravity", "9.80", "--height", "0"},
      {"--height=-0", "--drag=3e-1", "--mass=1e0"},
  };
  for (const char* answers : {"10 45 0.1", "50 60 0.5", "10 90 0.5"}) {
    std::string name = answers;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string stored =
        TextLines(ReadFile(fs::path(LINUX_TABLES_DIRECTORY) / (name + ".txt")));
    ASSERT_FALSE(stored.empty()) << name;
    for (const std::vector<std::string>& arguments : spellings) {
      ScratchDirectory dir;
      const ProgramRun run = RunProgram(std::string(answers) + "\n", dir,
                                        {.arguments = arguments});
      EXPECT_EQ(run.status, 0) << answers << ", " << arguments[0];
      EXPECT_EQ(run.err, "") << answers << ", " << arguments[0];
      EXPECT_EQ(ReadFile(dir / "Myfile.txt"), stored)
          << answers << ", " << arguments[0];
    }
  }
}

// The numbers of each row of a table.
std::vector<std::vector<double>> TableNumbers(const std::string& table) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (std::string field; fields >> field;)
      row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// With --drag=0 both columns are the discrete parabola from the launch
// height, x_i = i·dt·vx, y_i = H + i·dt·vy - g·dt²·i(i+1)/2, to the table's
// six digits, whatever the mass and gravity, down to the drag-free flight
// time to the ground.
TEST(Program, WithoutDragTheTableIsTheDiscreteParabolaFromTheHeight) {
  struct Case {
    std::vector<std::string> arguments;
    double speed, angle, step, g, H;
  } cases[] = {
      {{"--drag=0", "--height=2"}, 10, 30, 0.1, 9.8, 2},
      {{"--drag", "0", "--gravity", "1.62", "--height", "10", "--mass", "3"},
       5,
       0,
       0.25,
       1.62,
       10},
      {{"--drag=0", "--mass=7.26", "--height=30", "--gravity=3.71"},
       8,
       -60,
       0.05,
       3.71,
       30},
      {{"--drag=0", "--height=100"}, 0, 90, 0.5, 9.8, 100},
  };
  for (const Case& c : cases) {
    std::ostringstream answers;
    answers << c.speed << ' ' << c.angle << ' ' << c.step << '\n';
    ScratchDirectory dir;
    ASSERT_EQ(RunProgram(answers.str(), dir, {.arguments = c.arguments}).status,
              0)
        << answers.str();
    const auto rows = TableNumbers(ReadFile(dir / "Myfile.txt"));
    const Direction d = DirectionOf(c.angle);
    const double vx = d.cos * c.speed, vy = d.sin * c.speed, dt = c.step;
    const double T = (vy + std::sqrt(vy * vy + 2 * c.g * c.H)) / c.g;
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(T / dt + 1))
        << answers.str();
    const double scale = c.H + c.speed * c.speed / c.g;
    const auto within = [&](double got, double want) {
      return std::fabs(got - want) <= 5e-6 * std::fabs(want) + 1e-12 * scale;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double x = i * dt * vx;
      const double y = c.H + i * dt * vy - c.g * dt * dt * i * (i + 1) / 2;
      ASSERT_EQ(rows[i].size(), 4u);
      EXPECT_TRUE(within(rows[i][0], x) && within(rows[i][1], y) &&
                  within(rows[i][2], x) && within(rows[i][3], y))
          << answers.str() << "row " << i << ": " << rows[i][0] << " "
          << rows[i][1] << " " << rows[i][2] << " " << rows[i][3] << ", want "
          << x << " " << y;
    }
  }
}

// A bad value is refused before anything is read or written: one line that
// names the option, the value and the range, and GNU's "Try" line.
TEST(Program, RefusesBadBodyValuesBeforeAsking) {
  const std::string mass = "; it takes a mass in kg, more than 0";
  const std::string drag = "; it takes a drag factor in kg/m, at least 0";
  const std::string gravity =
      "; it takes a gravity in m/s², more than 0, or earth, moon or mars";
  const std::string height = "; it takes a height in m, at least 0";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--mass=0"}, "invalid value '0' for --mass: out of range" + mass},
      {{"--mass", "-1"}, "invalid value '-1' for --mass: out of range" + mass},
      {{"--mass=-0"}, "invalid value '-0' for --mass: out of range" + mass},
      {{"--gravity=0"},
       "invalid value '0' for --gravity: out of range" + gravity},
      {{"--gravity", "-9.8"},
       "invalid value '-9.8' for --gravity: out of range" + gravity},
      {{"--drag=-0.1"}, "invalid value '-0.1' for --drag: out of range" + drag},
      {{"--height", "-1"},
       "invalid value '-1' for --height: out of range" + height},
      {{"--mass=inf"}, "invalid value 'inf' for --mass: not a number" + mass},
      {{"--drag=nan"}, "invalid value 'nan' for --drag: not a number" + drag},
      {{"--gravity="},
       "invalid value '' for --gravity: not a number" + gravity},
      {{"--height=2m"},
       "invalid value '2m' for --height: not a number" + height},
      {{"--drag", "0x1p-2"},
       "invalid value '0x1p-2' for --drag: not a number" + drag},
      {{"--mass=1e999"},
       "invalid value '1e999' for --mass: out of the range of a double" + mass},
      {{"--height=1e-400"},
       "invalid value '1e-400' for --height: too small: it rounds to 0" +
           height},
      {{"--gravity=1e-310"},
       "invalid value '1e-310' for --gravity: too small: it rounds to a "
       "subnormal number" +
           gravity},
      {{"--gravity", "--mass=2"},
       "invalid value '--mass=2' for --gravity: not a number" + gravity},
      {{"--mass=2", "--height"}, "option '--height' requires an argument"},
      {{"--height=1", "--mass=0", "--drag=-1"},
       "invalid value '0' for --mass: out of range" + mass},
      {{"--drag=1e300", "--mass=1e-300"},
       "--drag=1e+300 with --mass=1e-300: the drag per unit mass, n/m, is "
       "more than a double can hold"},
  };
  for (const Case& c : cases) ExpectRefusedBeforeAsking(c.arguments, c.message);
}

// From a height a throw may be level or downward, down to -90° inclusive;
// from the ground the range is as it was, and each refusal names its own.
TEST(Program, AngleRangeFollowsTheHeight) {
  const std::string ground =
      "launch angle: must be more than 0 and at most 90 degrees";
  const std::string above =
      "launch angle: must be at least -90 and at most 90 degrees from a "
      "height above 0";
  struct Case {
    std::string height;
    std::string answers;
    std::string message;  // empty: the table is written
  } cases[] = {
      {"1", "10 -90 0.1\n", ""},     {"1", "10 0 0.1\n", ""},
      {"1", "10 90 0.1\n", ""},      {"1", "10 -90.5 0.1\n", above},
      {"1", "10 91 0.1\n", above},   {"0", "10 0 0.1\n", ground},
      {"0", "10 -30 0.1\n", ground},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run =
        RunProgram(c.answers, dir, {.arguments = {"--height=" + c.height}});
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << c.answers;
      EXPECT_EQ(run.err, "") << c.answers;
      EXPECT_NE(ReadFile(dir / "Myfile.txt"), kOldTable) << c.answers;
    } else {
      EXPECT_EQ(run.status, 2) << c.answers;
      EXPECT_EQ(run.err, "trajectory: " + c.message + "\n") << c.answers;
      EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.answers;
    }
  }
}

// The question before a table of more than 1 GB counts the rows of the
// body's flight: straight up at 9.8 m/s with this step just stays under
// 1 GB on the ground under 9.8 m/s² (the dialogue's own edge case), and
// passes it under a weaker gravity or from a height. Unanswered, nothing is
// written.
TEST(Program, TheQuestionBeforeALargeTableCountsTheBodysRows) {
  for (const char* option : {"--gravity=9.7", "--height=0.001"}) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run =
        RunProgram("9.8 90 8.400000462e-8\n", dir, {.arguments = {option}});
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_NE(run.out.find("; write it? [y/N] "), std::string::npos)
        << option << ": " << run.out;
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << option;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
}

// Extreme bodies and worlds end promptly, with an honest status: a table
// (with its summary or study), or a refusal that says why with nothing
// written. Each run has a minute of processor time; one that hangs is killed
// by it (a status of 128 + SIGXCPU or SIGKILL) and fails.
TEST(Program, ExtremeBodiesEndPromptlyAndHonestly) {
  const std::string kNoRows = "time step: too small for this flight";
  const std::string kNoTime = "flight time: with --gravity=";
  struct Case {
    std::vector<std::string> arguments;
    std::string answers;
    std::string refusal;  // a part of the message; empty: written
  } cases[] = {
      {{"--gravity=1e-300"}, "10 45 0.1", kNoRows},
      {{"--gravity=1e-300"}, "10 45 1e300", ""},
      {{"--gravity=1e-300"}, "1e10 45 1", kNoTime},
      {{"--gravity=1e300"}, "10 45 0.1", ""},
      {{"--mass=1e-300", "--drag=1e300"}, "10 45 0.1", "n/m"},
      {{"--mass=1e300", "--drag=1e-300"}, "10 45 0.1", ""},
      {{"--mass=1e-300"}, "10 45 0.1", ""},
      {{"--drag=1e300"}, "10 45 0.1", ""},
      {{"--height=1e300"}, "10 45 0.1", kNoRows},
      {{"--height=1e300"}, "10 -45 1e148", ""},
      {{"--height=1e300", "--drag=0"}, "0 90 1e148", ""},
      {{"--height=1e300", "--gravity=1e300"}, "10 45 0.1", ""},
      {{"--height=1e300", "--gravity=1e-300"}, "1e10 45 1", kNoTime},
      {{"--drag=1e300", "--gravity=1e-300", "--height=1"}, "0 90 1e300", ""},
  };
  for (const Case& c : cases)
    for (const char* study : {"", "--summary", "--convergence"}) {
      std::vector<std::string> arguments = c.arguments;
      if (*study != '\0') arguments.push_back(study);
      std::string what = c.answers;
      for (const std::string& argument : arguments) what += " " + argument;
      ScratchDirectory dir;
      WriteFile(dir / "Myfile.txt", kOldTable);
      RunOptions options{.arguments = arguments};
#if !defined(_WIN32)
      options.limits = {{RLIMIT_CPU, 60}};
#endif
      const ProgramRun run = RunProgram(c.answers + "\n", dir, options);
      if (c.refusal.empty()) {
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_NE(ReadFile(dir / "Myfile.txt"), kOldTable) << what;
      } else {
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_NE(run.err.find(c.refusal), std::string::npos)
            << what << ": " << run.err;
        EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << what;
      }
      EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"}) << what;
    }
}

}  // namespace
