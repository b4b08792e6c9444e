// cmake --install into a scratch prefix: the program, the plot script and
// the manual page, each working from where it lands.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_run.h"

namespace {

TEST(Install, GivesAWorkingProgramPlotScriptAndManualPage) {
  ScratchDirectory prefix, work;
  const std::string install =
      std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIRECTORY +
      "' --prefix '" + prefix.path().string() + "' > /dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);

  const fs::path program = prefix / "bin" / "trajectory";
  const std::string run = "cd '" + work.path().string() +
                          "' && printf '10 45 0.1\\n' | '" + program.string() +
                          "' > /dev/null";
  ASSERT_EQ(std::system(run.c_str()), 0);
  ScratchDirectory built;
  ASSERT_EQ(RunProgram("10 45 0.1\n", built).status, 0);
  EXPECT_EQ(ReadFile(work / "Myfile.txt"), ReadFile(built / "Myfile.txt"));

  const fs::path script = prefix / "share" / "trajectory" / "trajectory.gp";
  EXPECT_TRUE(fs::is_regular_file(script));
  if (!std::string(GNUPLOT).empty()) {
    // From the directory of the table, wherever the script is.
    const std::string plot = "cd '" + work.path().string() +
                             "' && '" GNUPLOT "' '" + script.string() + "'";
    EXPECT_EQ(std::system(plot.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(work / "trajectory.png"));
  }

  const std::string page =
      ReadFile(prefix / "share" / "man" / "man1" / "trajectory.1");
  EXPECT_NE(page.find(".TH TRAJECTORY 1"), std::string::npos);
  EXPECT_NE(page.find("trajectory " TRAJECTORY_VERSION), std::string::npos);
  EXPECT_NE(page.find("PRINTF_EXPONENT_DIGITS"), std::string::npos);
}

}  // namespace
