// The build's install into a scratch prefix: the program, the plot script,
// the manual page and the documents, each working from where it lands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "harness/program_run.h"

namespace {

// The build's install script, as `cmake --install` runs it, but writing its
// manifest (the list `xargs rm < install_manifest.txt` uninstalls by) into
// `manifest_directory`: the user's build/install_manifest.txt is left alone.
// Empty where the script does not end as expected.
std::string InstallScriptWithManifestIn(const fs::path& manifest_directory) {
  const std::string build = BUILD_DIRECTORY;
  std::string script = ReadFile(fs::path(build) / "cmake_install.cmake");
  const std::string written =
      "file(WRITE \"" + build + "/${CMAKE_INSTALL_MANIFEST}\"";
  const std::size_t at = script.find(written);
  if (at == std::string::npos ||
      script.find(written, at + 1) != std::string::npos)
    return {};
  script.replace(at, written.size(),
                 "file(WRITE \"" + manifest_directory.string() +
                     "/${CMAKE_INSTALL_MANIFEST}\"");
  return script;
}

// What the user's manifest is: its text and when it was last changed.
struct Manifest {
  std::string text;
  struct timespec changed {};
  bool operator==(const Manifest& other) const {
    return text == other.text && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

Manifest Read(const fs::path& manifest) {
  Manifest read{ReadFile(manifest)};
  struct stat info;
  if (stat(manifest.c_str(), &info) == 0) read.changed = info.st_mtim;
  return read;
}

TEST(Install, GivesAWorkingProgramPlotScriptAndManualPage) {
  ScratchDirectory prefix, work, own;
  // A user who installed from this build has a manifest in it, which the
  // test must leave as it is; where there is none, one stands in for it.
  const fs::path users = fs::path(BUILD_DIRECTORY) / "install_manifest.txt";
  const bool stand_in = !fs::exists(users);
  if (stand_in) WriteFile(users, "/usr/local/bin/trajectory");
  const Manifest before = Read(users);
  const std::string install_script = InstallScriptWithManifestIn(own.path());
  ASSERT_NE(install_script, "")
      << "the install script ends otherwise than expected";
  WriteFile(own / "install.cmake", install_script);
  const std::string install =
      std::string("'") + CMAKE_COMMAND + "' -DCMAKE_INSTALL_PREFIX='" +
      prefix.path().string() + "' -P '" + (own / "install.cmake").string() +
      "' > /dev/null";
  const int installed = std::system(install.c_str());
  const Manifest after = Read(users);
  if (stand_in) fs::remove(users);
  ASSERT_EQ(installed, 0);
  EXPECT_TRUE(after == before) << "the user's install_manifest.txt changed";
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

  const fs::path script = prefix / "share" / "trajectory" / "trajectory.gp";
  EXPECT_TRUE(fs::is_regular_file(script));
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
