// --convergence through the real binary: the report's orders, its errors
// against the summary's, the table it leaves alone, the steps it takes
// near the row bound, the file it goes to, and the picture drawn from it.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "console/dialogue.h"
#include "harness/big_text.h"
#include "harness/png_picture.h"
#include "harness/program_run.h"
#include "harness/report_reader.h"
#include "program/expected_text.h"

namespace {

ReportRun RunStudy(const std::string& answers,
                   const std::vector<std::string>& arguments = {
                       "--convergence"}) {
  return RunWithReport(answers, arguments);
}

// The columns of a data line after the step: the explicit scheme's flight
// time, range, max height, impact speed, then the implicit scheme's.
constexpr std::size_t kErrorColumns = 8;
const char* const kColumnNames[kErrorColumns] = {
    "explicit time", "explicit range", "explicit height", "explicit speed",
    "implicit time", "implicit range", "implicit height", "implicit speed"};

// Whether `text` is a number, as strtod reads one, and nothing else.
bool IsNumber(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

// A comment line of orders: "#  0.005  1.00  1.02 …  -", a step and a
// number or "-" for each column.
bool IsOrderLine(const std::string& line) {
  const std::vector<std::string> words = Words(line.substr(1));
  if (words.size() != 1 + kErrorColumns || !IsNumber(words[0])) return false;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (words[i] != "-" && !IsNumber(words[i])) return false;
  return true;
}

// A resolved flight: every step down from 0.01 s halves every error, as
// schemes of order 1 do; the report's own orders say so, and so does its
// line on the finest steps.
TEST(Convergence, BothSchemesComeToOrderOneForAResolvedFlight) {
  for (const char* answers : {"10 45 0.01", "10 90 0.01"}) {
    const bool vertical = std::string(answers) == "10 90 0.01";
    const Report report = ParseReport(RunStudy(answers).report);
    ASSERT_EQ(report.data.size(), 8u) << answers;
    for (std::size_t i = 0; i < report.data.size(); ++i) {
      ASSERT_EQ(report.data[i].size(), 1 + kErrorColumns) << answers;
      EXPECT_EQ(report.At(i, 0), 0.01 / std::exp2(i)) << answers;
    }
    // The orders, as the report's comment lines give them, by step.
    std::vector<std::vector<std::string>> orders;
    for (const std::string& line : report.comments)
      if (IsOrderLine(line)) orders.push_back(Words(line.substr(1)));
    ASSERT_EQ(orders.size(), 7u) << answers;
    for (std::size_t c = 1; c <= kErrorColumns; ++c) {
      if (vertical && (c == 2 || c == 6)) {
        // Straight up, the range is 0, exactly as the reference's.
        for (std::size_t i = 0; i < report.data.size(); ++i)
          EXPECT_EQ(report.data[i][c], "0") << answers;
        for (const auto& line : orders) EXPECT_EQ(line[c], "-") << answers;
        continue;
      }
      const std::size_t last = report.data.size() - 1;
      const double finest =
          std::log2(std::fabs(report.At(last - 1, c) / report.At(last, c)));
      EXPECT_NEAR(finest, 1, 0.1) << answers << ", " << kColumnNames[c - 1];
      for (std::size_t i = 1; i <= last; ++i) {
        const double order =
            std::log2(std::fabs(report.At(i - 1, c) / report.At(i, c)));
        EXPECT_EQ(orders[i - 1][0], report.data[i][0]);
        EXPECT_NEAR(std::strtod(orders[i - 1][c].c_str(), nullptr), order,
                    0.0051)
            << answers << ", " << kColumnNames[c - 1] << " at "
            << report.data[i][0];
      }
    }
    EXPECT_TRUE(report.Says(
        "# order at the finest steps, 7.8125e-005 s against 0.00015625 s: "
        "explicit 1.00, implicit 1.00"))
        << answers << ": "
        << report.CommentStarting("# order at the finest steps");
  }
}

// The summary's relative errors, by quantity: explicit, implicit.
std::vector<std::vector<std::string>> SummaryErrors(const std::string& text) {
  std::vector<std::vector<std::string>> errors;
  std::istringstream lines(text.substr(text.find("\nrelative error\n")));
  for (const char* name :
       {"flight time", "range", "max height", "impact speed"})
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(name)) {
        errors.push_back(Words(line.substr(std::string(name).size())));
        break;
      }
  return errors;
}

// With --summary the summary comes first, and the study's errors at the
// given step are the summary's, number for number ("nan" where the summary
// has "-").
TEST(Convergence, ErrorsAtTheGivenStepAreTheSummarys) {
  for (const char* answers :
       {"10 45 0.01", "10 45 0.1", "7 75 0.05", "50 60 0.5", "10 45 1"}) {
    const ReportRun run = RunStudy(answers, {"--summary", "--convergence"});
    const std::size_t report_at = run.report.find("\n# ");
    ASSERT_NE(report_at, std::string::npos) << run.report;
    EXPECT_TRUE(run.report.starts_with("  ")) << run.report;  // the summary
    const auto summary = SummaryErrors(run.report.substr(0, report_at + 1));
    const Report report = ParseReport(run.report.substr(report_at + 1));
    ASSERT_EQ(summary.size(), 4u) << answers;
    ASSERT_FALSE(report.data.empty()) << answers;
    for (int scheme = 0; scheme < 2; ++scheme)
      for (int q = 0; q < 4; ++q) {
        const std::string& want = summary[q][scheme];
        EXPECT_EQ(report.data[0][1 + 4 * scheme + q],
                  want == "-" ? "nan" : want)
            << answers << ", " << kColumnNames[4 * scheme + q];
      }
  }
}

// The study writes no table of its own and leaves the one written alone.
TEST(Convergence, TableIsTheSameWithAndWithoutIt) {
  for (const char* answers :
       {"10 45 0.01\n", "50 60 0.5\n", "10 45 0.0001\n"}) {
    ScratchDirectory plain, studied;
    const ProgramRun without = RunProgram(answers, plain);
    const ProgramRun with =
        RunProgram(answers, studied, {.arguments = {"--convergence"}});
    EXPECT_EQ(without.out, kPrompts) << answers;
    EXPECT_EQ(with.status, 0) << answers;
    EXPECT_TRUE(with.out.starts_with(kPrompts + "# ")) << with.out;
    const std::string a = ReadFile(plain / "Myfile.txt"),
                      b = ReadFile(studied / "Myfile.txt");
    EXPECT_TRUE(SameText(b, a)) << answers;
    EXPECT_EQ(studied.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
}

// 1000 m/s at 45° with a step of 0.5 ms: a table of 288,562 rows, so that
// eight steps would have 255 times as many, more than the 50 million a
// study takes, and seven 127 times, fewer. (The body lands after 3.2 s of
// the drag-free 144 s, so the runs step few of them.)
TEST(Convergence, ALaunchNearTheRowBoundGetsFewerStepsAndSaysSo) {
  const ReportRun run = RunStudy("1000 45 5e-4");
  const Report report = ParseReport(run.report);
  EXPECT_EQ(report.data.size(), 7u);
  const std::string fewer = report.CommentStarting("# 7 steps, not 8: ");
  EXPECT_TRUE(fewer.ends_with(" rows, more than the 50000000 a study may take"))
      << run.report;
  const std::size_t after = fewer.find(" would take ");
  ASSERT_NE(after, std::string::npos) << fewer;
  const std::string rows = Words(fewer.substr(after + 12))[0];
  EXPECT_GT(std::strtoll(rows.c_str(), nullptr, 10), 50'000'000) << fewer;
  EXPECT_LT(std::strtoll(rows.c_str(), nullptr, 10), 256 * 288'563) << fewer;
  EXPECT_NE(report.CommentStarting("# order at the finest steps, "), "");
}

// Where there is no figure the report says why, as the summary does.
TEST(Convergence, SaysWhyThereIsNoFigure) {
  {
    const Report report = ParseReport(RunStudy("0 45 0.1").report);
    EXPECT_TRUE(report.data.empty());
    EXPECT_TRUE(report.Says(
        "# no flight: at a launch speed of 0 the body never leaves the "
        "ground"))
        << report.comments.back();
  }
  {
    // So fast that the explicit scheme blows up at every step down to
    // 1/16 s; the implicit one lands at each.
    const Report report = ParseReport(RunStudy("1e6 45 8").report);
    ASSERT_EQ(report.data.size(), 8u);
    for (const auto& line : report.data) {
      for (std::size_t c = 1; c <= 4; ++c) EXPECT_EQ(line[c], "nan");
      for (std::size_t c = 5; c <= 8; ++c) EXPECT_NE(line[c], "nan");
      EXPECT_NE(report.CommentStarting("# explicit at " + line[0] +
                                       " s: diverged: its speed reached "),
                "")
          << line[0];
    }
    EXPECT_NE(
        report.CommentStarting("# order at the finest steps, ")
            .find(": explicit none (no figures at one of these steps, see "
                  "below), implicit "),
        std::string::npos);
  }
}

// --convergence=FILE: the report is the file's, whole, with the table's
// line ends, and standard output has the prompts alone.
TEST(Convergence, ReportGoesToTheFileNamed) {
  const std::string on_standard_output = RunStudy("10 45 0.01").report;
  ScratchDirectory dir;
  WriteFile(dir / "study.txt", "an old report\n");
  const ProgramRun run = RunProgram("10 45 0.01\n", dir,
                                    {.arguments = {"--convergence=study.txt"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kPrompts);
  EXPECT_EQ(ReadFile(dir / "study.txt"), TextLines(on_standard_output));
  EXPECT_EQ(dir.Listing(),
            (std::vector<std::string>{"Myfile.txt", "study.txt"}));
}

// A report file that cannot be written is a failure, said by name; the
// table is written all the same, and an old report keeps its contents.
TEST(Convergence, AReportFileThatCannotBeWrittenIsAFailure) {
  {
    ScratchDirectory dir;
    const ProgramRun run = RunProgram(
        "10 45 0.1\n", dir, {.arguments = {"--convergence=no/such/study.txt"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with(
        "trajectory: cannot write the convergence report to "
        "no/such/study.txt: "))
        << run.err;
    EXPECT_EQ(run.out, kPrompts);
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
#if !defined(_WIN32)
  {
    // A file-size limit that lets the 15-row table through, 630 bytes, but
    // not the report, about 3 kB.
    ScratchDirectory dir;
    const std::string old = "an old report\n";
    WriteFile(dir / "study.txt", old);
    const ProgramRun run =
        RunProgram("10 45 0.1\n", dir,
                   {.limits = {{RLIMIT_FSIZE, 2000}},
                    .arguments = {"--convergence=study.txt"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "trajectory: cannot write the convergence report to study.txt: "
              "File too large\n");
    EXPECT_EQ(ReadFile(dir / "study.txt"), old);
    EXPECT_EQ(Words(ReadFile(dir / "Myfile.txt")).size(), 4u * 15);
    EXPECT_EQ(dir.Listing(),
              (std::vector<std::string>{"Myfile.txt", "study.txt"}));
  }
#endif
}

// The option in --help, with the script that draws its report; and an
// empty file name refused as an option is, before anything is asked.
TEST(Convergence, OptionIsShownAndAnEmptyFileNameRefused) {
  ScratchDirectory dir;
  const ProgramRun help = RunProgram("", dir, {.arguments = {"--help"}});
  EXPECT_NE(help.out.find("\n  --convergence[=FILE]\n"), std::string::npos);
  EXPECT_NE(
      help.out.find("gnuplot " + ShownPlotScript("convergence.gp") + "\n"),
      std::string::npos);
  const ProgramRun empty =
      RunProgram("10 45 0.1\n", dir, {.arguments = {"--convergence="}});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "trajectory: option '--convergence=' needs a file name\n"
            "Try 'trajectory --help' for more information.\n");
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{});
}

// The report never replaces the table: --convergence=FILE that is the
// table's file, however it is spelled, is refused before anything is asked
// or written, and the old table stands; a name that only looks like it is
// a report like any other. Each case makes what its name needs first.
TEST(Convergence, AReportNamedAsTheTableIsRefused) {
  struct Case {
    const char* file;       // as --convergence=FILE gives it
    bool old_table;         // an old Myfile.txt stands
    bool refused;           // it names the table
    const char* made = "";  // what the case makes: see Make below
  } cases[] = {
    {"Myfile.txt", false, true},
    {"Myfile.txt", true, true},
    {"./Myfile.txt", true, true},
    {"sub/../Myfile.txt", false, true, "sub"},
    {"sub/.././/Myfile.txt", true, true, "sub"},
    {"@/Myfile.txt", true, true},  // @: the directory's absolute path
    {"sub/Myfile.txt", true, false, "sub"},
    {"Myfile.txt.old", true, false},
#if !defined(_WIN32)
    {"link", true, true, "link"},                 // link -> Myfile.txt
    {"link", false, true, "link"},                // the same, dangling
    {"chain", false, true, "chain"},              // chain -> link -> Myfile.txt
    {"absolute", false, true, "absolute"},        // -> @/Myfile.txt, dangling
    {"here/Myfile.txt", true, true, "here"},      // here -> .
    {"hard", true, true, "hard"},                 // a hard link to Myfile.txt
    {"elsewhere", true, false, "elsewhere"},      // -> sub/Myfile.txt
    {"down/../Myfile.txt", true, false, "down"},  // down -> sub/deeper
#endif
#if defined(__linux__)
    {"myfile.txt", true, false},  // another name, where case counts
#endif
  };
  const std::string reference = RunStudy("10 45 0.1").report;
  for (const Case& c : cases) {
    ScratchDirectory dir;
    const std::string absolute = dir.path().string();
    std::string file = c.file;
    if (file.starts_with("@")) file = absolute + file.substr(1);
    const std::string made = c.made;
    if (c.old_table) WriteFile(dir / "Myfile.txt", "an old table\n");
    if (made == "sub" || made == "elsewhere") fs::create_directory(dir / "sub");
    if (made == "down") {
      fs::create_directories(dir / "sub" / "deeper");
      fs::create_directory_symlink("sub/deeper", dir / "down");
    }
    if (made == "link" || made == "chain")
      fs::create_symlink("Myfile.txt", dir / "link");
    if (made == "chain") fs::create_symlink("link", dir / "chain");
    if (made == "absolute")
      fs::create_symlink(absolute + "/Myfile.txt", dir / "absolute");
    if (made == "here") fs::create_directory_symlink(".", dir / "here");
    if (made == "hard") fs::create_hard_link(dir / "Myfile.txt", dir / "hard");
    if (made == "elsewhere")
      fs::create_symlink("sub/Myfile.txt", dir / "elsewhere");
    const std::vector<std::string> before = dir.Listing();
    const std::string what =
        std::string(c.file) + " " + made + (c.old_table ? ", old table" : "");
    const ProgramRun run = RunProgram("10 45 0.1\n", dir,
                                      {.arguments = {"--convergence=" + file}});
    if (c.refused) {
      EXPECT_EQ(run.status, 2) << what;
      EXPECT_EQ(run.out, "") << what;
      EXPECT_EQ(run.err, "trajectory: --convergence=" + file +
                             " names the table's file, Myfile.txt\n")
          << what;
      EXPECT_EQ(dir.Listing(), before) << what;
      if (c.old_table) {
        EXPECT_EQ(ReadFile(dir / "Myfile.txt"), "an old table\n") << what;
      }
    } else {
      EXPECT_EQ(run.status, 0) << what << ": " << run.err;
      EXPECT_EQ(
          ReadFile(fs::path(file).is_absolute() ? fs::path(file) : dir / file),
          TextLines(reference))
          << what;
      EXPECT_EQ(Words(ReadFile(dir / "Myfile.txt")).size(), 4u * 15) << what;
    }
  }
}

TEST(Convergence, ScriptDrawsTheErrorsOfARealReport) {
  if (std::string(GNUPLOT).empty()) GTEST_SKIP() << "gnuplot was not found";
  for (const char* answers :
       {"10 45 0.01\n", "10 90 0.01\n", "50 60 0.5\n", "1e6 45 8\n"}) {
    ScratchDirectory dir;
    ASSERT_EQ(RunProgram(answers, dir,
                         {.arguments = {"--convergence=convergence.txt"}})
                  .status,
              0);
    ASSERT_EQ(RunReportScript(dir.path(), CONVERGENCE_SCRIPT), 0) << answers;
    EXPECT_EQ(ReadFile(dir / "said"), "") << answers;  // not even a warning
    // The axes span the steps and the errors.
    const Report report = ParseReport(ReadFile(dir / "convergence.txt"));
    double x_low, x_high, y_low, y_high;
    std::istringstream(ReadFile(dir / "axes")) >> x_low >> x_high >> y_low >>
        y_high;
    EXPECT_LE(x_low, report.At(report.data.size() - 1, 0)) << answers;
    EXPECT_GE(x_high, report.At(0, 0)) << answers;
    EXPECT_GT(x_low, report.At(report.data.size() - 1, 0) / 4) << answers;
    EXPECT_LT(x_high, report.At(0, 0) * 4) << answers;
    for (std::size_t c = 1; c <= kErrorColumns; ++c) {
      const double size = std::fabs(report.At(0, c));
      if (!(size > 0)) continue;  // nan or 0: not drawn
      EXPECT_LE(y_low, size) << answers;
      EXPECT_GE(y_high, size) << answers;
    }
    EXPECT_TRUE(IsPngPicture(ReadFile(dir / "convergence.png"), 800, 600))
        << answers;
  }
}

// No report, an empty one, or one without data lines (no flight): the
// script says so, naming the file, and draws nothing.
TEST(Convergence, ScriptSaysWhenThereIsNothingToDraw) {
  if (std::string(GNUPLOT).empty()) GTEST_SKIP() << "gnuplot was not found";
  struct Case {
    const char* answers;  // for a report, or null
    const char* report;   // its contents otherwise, or null for none
    std::string said;
  } cases[] = {
      {nullptr, nullptr,
       "convergence.gp: no report in study.txt (missing or empty); run "
       "trajectory --convergence=study.txt first\n"},
      {nullptr, "",
       "convergence.gp: no report in study.txt (missing or empty); run "
       "trajectory --convergence=study.txt first\n"},
      {"0 45 0.1\n", nullptr,
       "convergence.gp: study.txt has no errors to draw; its comment lines "
       "say why\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    if (c.answers != nullptr) {
      const ProgramRun run = RunProgram(
          c.answers, dir, {.arguments = {"--convergence=study.txt"}});
      ASSERT_EQ(run.status, 0);
    }
    if (c.report != nullptr) WriteFile(dir / "study.txt", c.report);
    EXPECT_NE(RunReportScript(dir.path(), CONVERGENCE_SCRIPT,
                              "-e \"report='study.txt'; picture='study.png'\""),
              0);
    EXPECT_EQ(ReadFile(dir / "said"), c.said);
    EXPECT_FALSE(fs::exists(dir / "study.png"));
  }
}

}  // namespace
