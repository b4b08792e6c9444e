// The build's install into a scratch prefix: the program, the plot scripts,
// the manual page and the documents, each working from where it lands.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/program_run.h"
#include "harness/scratch_install.h"

namespace {

TEST(Install, GivesAWorkingProgramPlotScriptsAndManualPage) {
  ScratchDirectory prefix, work, own;
  // A user who installed from this build has a manifest in it, which the
  // test must leave as it is; where there is none, none is made.
  const UserManifest before = ReadUserManifest();
  ASSERT_EQ(InstallBuildInto(prefix.path(), own.path()), "");
  EXPECT_TRUE(ReadUserManifest() == before)
      << "the user's install_manifest.txt changed";
  EXPECT_NE(ReadFile(own / "install_manifest.txt")
                .find(prefix.path().string() + "/bin/trajectory"),
            std::string::npos);

  const fs::path program = prefix / "bin" / "trajectory";
  const std::string run = "cd '" + work.path().string() +
                          "' && printf '10 45 0.1\\n' | '" + program.string() +
                          "' > /dev/null";
  ASSERT_EQ(std::system(run.c_str()), 0);
  ScratchDirectory built;
  ASSERT_EQ(RunProgram("10 45 0.1\n", built).status, 0);
  EXPECT_EQ(ReadFile(work / "Myfile.txt"), ReadFile(built / "Myfile.txt"));

  const fs::path share = prefix / "share" / "trajectory";
  const fs::path script = share / "trajectory.gp";
  EXPECT_TRUE(fs::is_regular_file(script));
  // The reports' scripts as they are in the sources, beside the plot script,
  // where --help names them.
  const struct {
    const char* source;     // in the sources
    const char* installed;  // where the program says it is installed
  } report_scripts[] = {{CONVERGENCE_SCRIPT, TRAJECTORY_CONVERGENCE_SCRIPT},
                        {BEST_ANGLE_SCRIPT, TRAJECTORY_BEST_ANGLE_SCRIPT}};
  for (const auto& report_script : report_scripts) {
    const fs::path name = fs::path(report_script.source).filename();
    EXPECT_EQ(ReadFile(share / name), ReadFile(report_script.source));
    EXPECT_EQ(fs::path(report_script.installed).filename(), name);
    EXPECT_EQ(fs::path(report_script.installed).parent_path(),
              fs::path(TRAJECTORY_PLOT_SCRIPT).parent_path());
  }
  if (!std::string(GNUPLOT).empty()) {
    // From the directory of the table, wherever the script is.
    const std::string plot = "cd '" + work.path().string() +
                             "' && '" GNUPLOT "' '" + script.string() + "'";
    EXPECT_EQ(std::system(plot.c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(work / "trajectory.png"));
  }

  // The page gzipped, as man reads it; the plot script named where the
  // configured prefix puts it.
  const fs::path page_file =
      prefix / "share" / "man" / "man1" / "trajectory.1.gz";
  ASSERT_TRUE(fs::is_regular_file(page_file));
  const std::string unpack = "gzip -dc '" + page_file.string() + "' > '" +
                             (work / "trajectory.1").string() + "'";
  ASSERT_EQ(std::system(unpack.c_str()), 0);
  const std::string page = ReadFile(work / "trajectory.1");
  EXPECT_NE(page.find(".TH TRAJECTORY 1"), std::string::npos);
  EXPECT_NE(page.find("trajectory " TRAJECTORY_VERSION), std::string::npos);
  EXPECT_NE(page.find("PRINTF_EXPONENT_DIGITS"), std::string::npos);
  EXPECT_NE(page.find(".SH FILES"), std::string::npos);
  EXPECT_NE(page.find(TRAJECTORY_PLOT_SCRIPT), std::string::npos);

  const fs::path doc = prefix / "share" / "doc" / "trajectory";
  EXPECT_EQ(ReadFile(doc / "copyright"),
            ReadFile(fs::path(SOURCE_DIRECTORY) / "LICENSE"));
  EXPECT_TRUE(fs::is_regular_file(doc / "README.md"));
  EXPECT_TRUE(fs::is_regular_file(doc / "changelog.gz"));
}

}  // namespace
