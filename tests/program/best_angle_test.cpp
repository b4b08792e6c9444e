// --best-angle through the real binary: the report as readers read it, the
// table it leaves alone, the file it goes to, the refusals before anything
// is written, and the picture drawn from it.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flight/best_angle.h"
#include "harness/big_text.h"
#include "harness/png_picture.h"
#include "harness/program_run.h"
#include "harness/report_reader.h"
#include "harness/row_count.h"
#include "program/expected_text.h"

namespace {

// One flyer on the "# best angle:" line: its angle and range, as text.
struct Best {
  std::string angle, range;  // "none" and "" where it has none
};

// "# best angle: explicit 37.55 deg (range 3.49537 m), implicit …": the
// three, which must come in the order explicit, implicit, reference.
std::vector<Best> BestAngles(const std::string& line) {
  std::vector<Best> found;
  std::istringstream in(line.substr(std::string("# best angle:").size()));
  const char* const names[] = {"explicit", "implicit", "reference"};
  for (const char* name : names) {
    std::string word;
    in >> word;
    if (word != name) return {};
    Best best;
    in >> best.angle;
    if (best.angle.ends_with(',')) best.angle.pop_back();
    if (best.angle != "none") {
      std::string deg, open, unit;
      in >> deg >> open >> best.range >> unit;
      if (deg != "deg" || open != "(range" || !unit.starts_with("m)"))
        return {};
    }
    found.push_back(best);
  }
  return found;
}

ReportRun RunSearch(const std::string& answers,
                    const std::vector<std::string>& arguments = {
                        "--best-angle"}) {
  return RunWithReport(answers, arguments);
}

// The report as a reader takes it: 89 data lines, a whole degree and three
// ranges each; the best angles in order, to the hundredth, each no shorter
// than its column's longest whole-degree range and within a degree of it;
// and the differences from the reference's best.
TEST(BestAngle, ReportIsReadByAReader) {
  for (const char* answers : {"10 45 0.01", "25 30 0.001", "3 80 0.1"}) {
    const Report report = ParseReport(RunSearch(answers).report);
    ASSERT_EQ(report.data.size(), 89u) << answers;
    for (std::size_t i = 0; i < 89; ++i) {
      ASSERT_EQ(report.data[i].size(), 4u) << answers;
      EXPECT_EQ(report.data[i][0], std::to_string(i + 1)) << answers;
    }
    const std::vector<Best> best =
        BestAngles(report.CommentStarting("# best angle: "));
    ASSERT_EQ(best.size(), 3u) << report.CommentStarting("# best angle: ");
    double angles[3];
    for (std::size_t f = 0; f < 3; ++f) {
      // At most two decimals: the search's resolution, as %g writes it.
      const std::size_t point = best[f].angle.find('.');
      EXPECT_TRUE(point == std::string::npos ||
                  best[f].angle.size() - point <= 3)
          << best[f].angle;
      angles[f] = std::strtod(best[f].angle.c_str(), nullptr);
      const double range = std::strtod(best[f].range.c_str(), nullptr);
      // The longest whole-degree range; NaN (no landing) is never it.
      std::size_t longest = 0;
      for (std::size_t i = 0; i < 89; ++i)
        if (std::isnan(report.At(longest, 1 + f)) ||
            report.At(i, 1 + f) > report.At(longest, 1 + f))
          longest = i;
      EXPECT_GE(range, report.At(longest, 1 + f)) << answers << " " << f;
      EXPECT_LE(std::fabs(angles[f] - report.At(longest, 0)), 1) << answers;
    }
    char differences[200];
    std::snprintf(differences, sizeof differences,
                  "# difference from the reference's best angle: explicit "
                  "%g deg, implicit %g deg",
                  std::round((angles[0] - angles[2]) * 100) / 100,
                  std::round((angles[1] - angles[2]) * 100) / 100);
    EXPECT_EQ(report.CommentStarting("# difference from"), differences)
        << answers;
  }
}

// In a vacuum the report shows the closed forms: from the ground 45° and a
// range of v0²/g, from a height h the angle arctan(v0 / √(v0² + 2gh)) to
// the hundredth.
TEST(BestAngle, VacuumReportShowsTheClosedForms) {
  struct Case {
    double height;
    std::vector<std::string> arguments;
  } cases[] = {{0, {"--drag=0", "--best-angle"}},
               {2, {"--drag=0", "--height=2", "--best-angle"}}};
  for (const Case& c : cases) {
    const Report report =
        ParseReport(RunSearch("10 30 0.001", c.arguments).report);
    const std::vector<Best> best =
        BestAngles(report.CommentStarting("# best angle: "));
    ASSERT_EQ(best.size(), 3u) << c.height;
    const double exact = std::atan(10 / std::sqrt(100 + 2 * 9.8 * c.height)) *
                         180 / std::numbers::pi;
    char angle[32];
    std::snprintf(angle, sizeof angle, "%g", std::round(exact * 100) / 100);
    EXPECT_EQ(best[2].angle, angle) << c.height;
    if (c.height == 0) {
      EXPECT_EQ(best[2].angle, "45");
      char range[32];
      std::snprintf(range, sizeof range, "%g", 100 / 9.8);
      EXPECT_EQ(best[2].range, range);
    }
  }
}

// mawk, as the table's readers use it, reads the same data lines: four
// numbers each, the ranges positive.
TEST(BestAngle, AwkReadsTheDataLines) {
#if defined(_WIN32)
  GTEST_SKIP() << "no awk here";
#else
  ScratchDirectory dir;
  ASSERT_EQ(RunProgram("10 45 0.01\n", dir,
                       {.arguments = {"--best-angle=angles.txt"}})
                .status,
            0);
  const std::string command =
      "awk '!/^#/ { n++; if (NF != 4 || $2 <= 0 || $3 <= 0 || $4 <= 0) bad++ "
      "} END { print n, bad + 0 }' '" +
      (dir / "angles.txt").string() + "' > '" + (dir / "read").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "read"), "89 0\n");
#endif
}

// A scheme that lands at no angle is "none" on the best-angle line and "nan"
// in its column, with the reason; a launch that does not fly has no data.
TEST(BestAngle, SaysWhereOneDoesNotLand) {
  {
    // The explicit scheme blows up at every angle at 50 m/s and 0.5 s.
    const Report report = ParseReport(RunSearch("50 60 0.5").report);
    ASSERT_EQ(report.data.size(), 89u);
    for (const auto& line : report.data) EXPECT_EQ(line[1], "nan");
    const std::vector<Best> best =
        BestAngles(report.CommentStarting("# best angle: "));
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].angle, "none");
    EXPECT_NE(best[1].angle, "none");
    EXPECT_NE(best[2].angle, "none");
    EXPECT_EQ(
        report.CommentStarting("# difference from").find("explicit none"),
        std::string("# difference from the reference's best angle: ").size());
    // Every angle has its reason, a line for each run of them.
    int explained = 0;
    bool diverged = false;
    for (const std::string& line : report.comments) {
      if (!line.starts_with("# explicit at ")) continue;
      diverged = diverged || line.find(" deg: diverged: its speed reached ") !=
                                 std::string::npos;
      const std::size_t why = line.find(" deg: ");
      ASSERT_NE(why, std::string::npos) << line;
      EXPECT_GT(line.size(), why + 10) << line;
      const std::vector<std::string> words = Words(line);
      const int from = std::atoi(words[3].c_str());
      const int to = words[4] == "to" ? std::atoi(words[5].c_str()) : from;
      EXPECT_EQ(from, explained + 1) << line;
      explained = to;
    }
    EXPECT_EQ(explained, 89);
    EXPECT_TRUE(diverged);
  }
  {
    const Report report = ParseReport(RunSearch("0 45 0.1").report);
    EXPECT_TRUE(report.data.empty());
    EXPECT_EQ(report.comments.back(),
              "# no flight: at a launch speed of 0 the body never leaves the "
              "ground");
  }
}

// The search writes no table of its own and leaves the one written alone;
// it comes after the summary and the convergence study.
TEST(BestAngle, TableIsTheSameWithAndWithoutIt) {
  for (const char* answers : {"10 45 0.01\n", "50 60 0.5\n"}) {
    ScratchDirectory plain, searched;
    ASSERT_EQ(RunProgram(answers, plain).status, 0);
    const ProgramRun with = RunProgram(
        answers, searched,
        {.arguments = {"--best-angle", "--summary", "--convergence"}});
    EXPECT_EQ(with.status, 0) << answers;
    EXPECT_TRUE(SameText(ReadFile(searched / "Myfile.txt"),
                         ReadFile(plain / "Myfile.txt")))
        << answers;
    EXPECT_EQ(searched.Listing(), std::vector<std::string>{"Myfile.txt"});
    const std::size_t summary = with.out.find("\nrelative error\n"),
                      study = with.out.find("\n# How the errors"),
                      search = with.out.find("\n# The launch angle");
    EXPECT_LT(summary, study) << with.out;
    EXPECT_LT(study, search) << with.out;
    EXPECT_NE(search, std::string::npos) << with.out;
  }
}

// --best-angle=FILE: the report is the file's, whole, with the table's line
// ends, replacing an old one; standard output has the prompts alone. A
// file that cannot be written is a failure, said by name; the table stands.
TEST(BestAngle, ReportGoesToTheFileNamed) {
  const std::string on_standard_output = RunSearch("10 45 0.01").report;
  {
    ScratchDirectory dir;
    WriteFile(dir / "angles.txt", "an old report\n");
    const ProgramRun run = RunProgram(
        "10 45 0.01\n", dir, {.arguments = {"--best-angle=angles.txt"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kPrompts);
    EXPECT_EQ(ReadFile(dir / "angles.txt"), TextLines(on_standard_output));
    EXPECT_EQ(dir.Listing(),
              (std::vector<std::string>{"Myfile.txt", "angles.txt"}));
  }
  {
    ScratchDirectory dir;
    const ProgramRun run = RunProgram(
        "10 45 0.1\n", dir, {.arguments = {"--best-angle=no/such/angles.txt"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.starts_with("trajectory: cannot write the best-angle report "
                            "to no/such/angles.txt: "))
        << run.err;
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
#if !defined(_WIN32)
  {
    // A file-size limit that lets the 15-row table through, 630 bytes, but
    // not the report, about 6 kB; the old report keeps its contents.
    ScratchDirectory dir;
    WriteFile(dir / "angles.txt", "an old report\n");
    const ProgramRun run =
        RunProgram("10 45 0.1\n", dir,
                   {.limits = {{RLIMIT_FSIZE, 3000}},
                    .arguments = {"--best-angle=angles.txt"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "trajectory: cannot write the best-angle report to angles.txt: "
              "File too large\n");
    EXPECT_EQ(ReadFile(dir / "angles.txt"), "an old report\n");
    EXPECT_EQ(Words(ReadFile(dir / "Myfile.txt")).size(), 4u * 15);
  }
#endif
}

// Refused before anything is asked or written: a report file that is the
// table's or the convergence report's, by the rule that any two of a run's
// outputs are judged by (here by another path, and by a symbolic link,
// dangling, to each), or no name at all; and once the answers are in, a
// launch whose flights would step more than 50 million rows.
TEST(BestAngle, RefusalsComeBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> arguments;
    const char* link;  // a symbolic link "link.txt" to this, or null
    const char* answers;
    std::string err;
    bool prompted;
  } cases[] = {
    {{"--best-angle="},
     nullptr,
     "10 45 0.1\n",
     "trajectory: option '--best-angle=' needs a file name\n"
     "Try 'trajectory --help' for more information.\n",
     false},
    {{"--best-angle=Myfile.txt"},
     nullptr,
     "10 45 0.1\n",
     "trajectory: --best-angle=Myfile.txt names the table's file, "
     "Myfile.txt\n",
     false},
    {{"--best-angle=./Myfile.txt"},
     nullptr,
     "10 45 0.1\n",
     "trajectory: --best-angle=./Myfile.txt names the table's file, "
     "Myfile.txt\n",
     false},
    {{"--best-angle=r.txt", "--convergence=r.txt"},
     nullptr,
     "10 45 0.1\n",
     "trajectory: --best-angle=r.txt names the convergence report's file, "
     "r.txt\n",
     false},
    {{"-o", "flight.txt", "--best-angle=./flight.txt"},
     nullptr,
     "10 45 0.1\n",
     "trajectory: --best-angle=./flight.txt names the table's file, "
     "flight.txt\n",
     false},
#if !defined(_WIN32)
    {{"--best-angle=link.txt"},
     "Myfile.txt",
     "10 45 0.1\n",
     "trajectory: --best-angle=link.txt names the table's file, "
     "Myfile.txt\n",
     false},
    {{"--convergence=r.txt", "--best-angle=link.txt"},
     "r.txt",
     "10 45 0.1\n",
     "trajectory: --best-angle=link.txt names the convergence report's "
     "file, r.txt\n",
     false},
#endif
    {{"--best-angle"},
     nullptr,
     "10 45 3e-6\n",
     "trajectory: --best-angle: its flights would step up to " +
         std::to_string(SearchRows(10, 3e-6)) +
         " rows, more than the 50000000 it may take; take a larger time "
         "step\n",
     true},
    {{"--best-angle=angles.txt", "--yes"},
     nullptr,
     "1000 45 1e-6\n",
     "trajectory: --best-angle: its flights would step up to " +
         std::to_string(SearchRows(1000, 1e-6)) +
         " rows, more than the 50000000 it may take; take a larger time "
         "step\n",
     true},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    std::vector<std::string> left;
    if (c.link != nullptr) {
      fs::create_symlink(c.link, dir / "link.txt");
      left.push_back("link.txt");
    }
    const ProgramRun run =
        RunProgram(c.answers, dir, {.arguments = c.arguments});
    EXPECT_EQ(run.status, 2) << c.arguments[0];
    EXPECT_EQ(run.err, c.err) << c.arguments[0];
    EXPECT_EQ(run.out, c.prompted ? kPrompts : "") << c.arguments[0];
    EXPECT_EQ(dir.Listing(), left) << c.arguments[0];
  }
  // Just under the bound, the search runs.
  ASSERT_LE(SearchRows(10, 4e-6), 50'000'000);
  ASSERT_GT(SearchRows(10, 3e-6), 50'000'000);
}

// The option in --help, with the script that draws its report.
TEST(BestAngle, OptionAndScriptAreInTheHelp) {
  ScratchDirectory dir;
  const ProgramRun help = RunProgram("", dir, {.arguments = {"--help"}});
  EXPECT_NE(help.out.find("\n  --best-angle[=FILE]\n"), std::string::npos);
  EXPECT_NE(help.out.find("gnuplot " + ShownPlotScript("best_angle.gp") + "\n"),
            std::string::npos);
}

TEST(BestAngle, ScriptDrawsTheRangesOfARealReport) {
  if (std::string(GNUPLOT).empty()) GTEST_SKIP() << "gnuplot was not found";
  // The labels' degree sign, in a UTF-8 locale and in one that has none.
  const std::pair<const char*, const char*> runs[] = {
      {"10 45 0.01\n", "C.UTF-8"},
      {"50 60 0.5\n", "C.UTF-8"},
      {"10 45 0.01\n", "C"}};
  for (const auto& [answers, locale] : runs) {
    SCOPED_TRACE(std::string(answers) + " in " + locale);
    ScratchDirectory dir;
    ASSERT_EQ(
        RunProgram(answers, dir, {.arguments = {"--best-angle=best_angle.txt"}})
            .status,
        0);
    ASSERT_EQ(RunReportScript(dir.path(), BEST_ANGLE_SCRIPT, "", locale), 0);
    EXPECT_EQ(ReadFile(dir / "said"), "");  // not even a warning
    // The axes span the angles and every range.
    const Report report = ParseReport(ReadFile(dir / "best_angle.txt"));
    double x_low, x_high, y_low, y_high;
    std::istringstream(ReadFile(dir / "axes")) >> x_low >> x_high >> y_low >>
        y_high;
    EXPECT_EQ(x_low, 0) << answers;
    EXPECT_EQ(x_high, 90) << answers;
    EXPECT_EQ(y_low, 0) << answers;
    for (std::size_t i = 0; i < report.data.size(); ++i)
      for (std::size_t c = 1; c <= 3; ++c) {
        if (!std::isnan(report.At(i, c))) {
          EXPECT_GE(y_high, report.At(i, c)) << answers;
        }
      }
    EXPECT_TRUE(IsPngPicture(ReadFile(dir / "best_angle.png"), 800, 600))
        << answers;
  }
}

// No report, an empty one, or one without data lines (no flight): the
// script says so, naming the file, and draws nothing.
TEST(BestAngle, ScriptSaysWhenThereIsNothingToDraw) {
  if (std::string(GNUPLOT).empty()) GTEST_SKIP() << "gnuplot was not found";
  const std::string missing =
      "best_angle.gp: no report in angles.txt (missing or empty); run "
      "trajectory --best-angle=angles.txt first\n";
  struct Case {
    const char* answers;  // for a report, or null
    const char* report;   // its contents otherwise, or null for none
    std::string said;
  } cases[] = {
      {nullptr, nullptr, missing},
      {nullptr, "", missing},
      {"0 45 0.1\n", nullptr,
       "best_angle.gp: angles.txt has no ranges to draw; its comment lines "
       "say why\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    if (c.answers != nullptr) {
      ASSERT_EQ(
          RunProgram(c.answers, dir, {.arguments = {"--best-angle=angles.txt"}})
              .status,
          0);
    }
    if (c.report != nullptr) WriteFile(dir / "angles.txt", c.report);
    EXPECT_NE(
        RunReportScript(dir.path(), BEST_ANGLE_SCRIPT,
                        "-e \"report='angles.txt'; picture='angles.png'\""),
        0);
    EXPECT_EQ(ReadFile(dir / "said"), c.said);
    EXPECT_FALSE(fs::exists(dir / "angles.png"));
  }
}

}  // namespace
