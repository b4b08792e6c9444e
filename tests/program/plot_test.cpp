// The plot script, run by gnuplot on tables the program writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness/png_picture.h"
#include "harness/program_run.h"

namespace {

struct Box {
  double x_low = INFINITY, x_high = -INFINITY, y_low = INFINITY,
         y_high = -INFINITY;
};

// The box around the implicit path (columns three and four).
Box ImplicitBox(const std::string& table) {
  Box box;
  std::istringstream rows(table);
  double x, y, x1, y1;
  while (rows >> x >> y >> x1 >> y1) {
    box.x_low = std::min(box.x_low, x1), box.x_high = std::max(box.x_high, x1);
    box.y_low = std::min(box.y_low, y1), box.y_high = std::max(box.y_high, y1);
  }
  return box;
}

TEST(Plot, DrawsBothPathsAsAPicture) {
  if (std::string(GNUPLOT).empty()) GTEST_SKIP() << "gnuplot was not found";
  struct Case {
    const char* input;
    std::vector<std::string> arguments;
  } cases[] = {
      {"10\n45\n0.1\n", {}},  // the ordinary case
      {"50\n60\n0.5\n", {}},  // the explicit path diverges to inf and nan
      {"0\n45\n0.1\n", {}},   // one row: the launch point alone
      // Dropped from 30 m, slowed by drag: the table ends above the ground,
      // which is in view all the same.
      {"0\n0\n0.1\n", {"--height=30"}},
  };
  for (const auto& [input, arguments] : cases) {
    ScratchDirectory dir;
    ASSERT_EQ(RunProgram(input, dir, {.arguments = arguments}).status, 0)
        << input;
    // After drawing, gnuplot tells the ranges its axes ended up with.
    const std::string command =
        "cd '" + dir.path().string() +
        "' && '" GNUPLOT "' '" PLOT_SCRIPT
        "' -e 'set print \"axes\"; print GPVAL_X_MIN, GPVAL_X_MAX, "
        "GPVAL_Y_MIN, GPVAL_Y_MAX' 2>said";
    ASSERT_EQ(std::system(command.c_str()), 0) << input;
    EXPECT_EQ(ReadFile(dir / "said"), "") << input;  // not even a warning

    // The axes hold the implicit path and the ground, and stay near it
    // however far the explicit path runs off.
    const Box path = ImplicitBox(ReadFile(dir / "Myfile.txt"));
    const double span =
        std::max({path.x_high - path.x_low, path.y_high - path.y_low, 1.0});
    Box axes;
    std::istringstream(ReadFile(dir / "axes")) >> axes.x_low >> axes.x_high >>
        axes.y_low >> axes.y_high;
    EXPECT_LE(axes.x_low, path.x_low) << input;
    EXPECT_GE(axes.x_high, path.x_high) << input;
    EXPECT_LE(axes.y_low, std::min(path.y_low, 0.0)) << input;
    EXPECT_GE(axes.y_high, std::max(path.y_high, 0.0)) << input;
    EXPECT_LT(axes.x_high - axes.x_low, 4 * span) << input;
    EXPECT_LT(axes.y_high - axes.y_low, 4 * span) << input;

    EXPECT_TRUE(IsPngPicture(ReadFile(dir / "trajectory.png"), 800, 600))
        << input;
  }
}

// No table, or an empty one: the script says so, naming the file, and fails
// before gnuplot gets to it.
TEST(Plot, MissingOrEmptyTableIsSaidByName) {
  if (std::string(GNUPLOT).empty()) GTEST_SKIP() << "gnuplot was not found";
  for (const bool empty : {false, true}) {
    ScratchDirectory dir;
    if (empty) WriteFile(dir / "Myfile.txt", "");
    const std::string command = "cd '" + dir.path().string() +
                                "' && '" GNUPLOT "' '" PLOT_SCRIPT "' 2>said";
    EXPECT_NE(std::system(command.c_str()), 0) << empty;
    EXPECT_EQ(ReadFile(dir / "said"),
              "trajectory.gp: no table in Myfile.txt (missing or empty); run "
              "trajectory first\n")
        << empty;
    EXPECT_FALSE(fs::exists(dir / "trajectory.png")) << empty;
  }
}

}  // namespace
