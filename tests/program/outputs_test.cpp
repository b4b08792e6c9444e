// End to end: where the table goes (--output, -o -), its CSV form (--csv),
// the table that ends at the landing (--until-landing), and the named
// bodies (--body, --list-bodies), on the real binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/big_text.h"
#include "harness/program_run.h"
#include "harness/report_reader.h"
#include "program/expected_text.h"

namespace {

// `bytes` as the harness reads what the program wrote to standard output:
// on Windows as a text stream, "\r\n" becoming "\n" (so that a table with
// its line ends doubled, "\r\r\n", would still show).
std::string AsStandardOutput(const std::string& bytes) {
  if (kTextLineEnd == "\n") return bytes;
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
      text += bytes[i];
  return text;
}

// The words of `line` split at `separator`, or at blanks when it is ' '.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> words;
  if (separator == ' ') {
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  }
  std::size_t at = 0;
  for (std::size_t end; (end = line.find(separator, at)) != std::string::npos;
       at = end + 1)
    words.push_back(line.substr(at, end - at));
  words.push_back(line.substr(at));
  return words;
}

// `text` read as a double, the whole of it, as C reads it (the tests run in
// the "C" locale; LLVM's libc++ 14 has no std::from_chars for a double);
// fails the test otherwise.
double Number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && end == text.c_str() + text.size())
      << "not a number: \"" << text << '"';
  return value;
}

// Significant digits of a number's text: those of its mantissa, without
// leading zeros.
int SignificantDigits(std::string_view text) {
  text = text.substr(0, text.find_first_of("eE"));
  const std::size_t first = text.find_first_of("123456789");
  if (first == std::string_view::npos) return 1;  // "0"
  int digits = 0;
  for (const char c : text.substr(first)) digits += c >= '0' && c <= '9';
  // Trailing zeros of an integer without a point are not significant.
  if (text.find('.') == std::string_view::npos)
    for (std::size_t i = text.size(); i > first && text[i - 1] == '0'; --i)
      --digits;
  return digits;
}

// printf's "%g", as the default table writes a field with two exponent
// digits.
std::string G(double value) {
  if (std::isnan(value)) return "nan";
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

ProgramRun RunWith(const std::string& answers, const ScratchDirectory& dir,
                   std::vector<std::string> arguments,
                   std::vector<std::string> environment = {}) {
  return RunProgram(answers + "\n", dir,
                    {.environment = std::move(environment),
                     .arguments = std::move(arguments)});
}

// The default table of `answers`, as written to Myfile.txt.
std::string DefaultTable(const std::string& answers,
                         std::vector<std::string> environment = {}) {
  ScratchDirectory dir;
  EXPECT_EQ(RunWith(answers, dir, {}, std::move(environment)).status, 0);
  return ReadFile(dir / "Myfile.txt");
}

// The table of 10 45 0.1 with `arguments`.
std::string DefaultTableWith(const std::vector<std::string>& arguments) {
  ScratchDirectory dir;
  EXPECT_EQ(RunWith("10 45 0.1", dir, arguments).status, 0)
      << arguments.front();
  return ReadFile(dir / "Myfile.txt");
}

// Every spelling of --output puts the default table there, and nothing in
// Myfile.txt.
TEST(Outputs, OutputWritesTheTableToTheFileNamed) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{
           {"--output=flight.txt"},
           {"--output", "flight.txt"},
           {"-o", "flight.txt"},
           {"-oflight.txt"},
           {"-o", "Myfile.txt", "-o", "flight.txt"}}) {
    ScratchDirectory dir;
    const ProgramRun run = RunWith("10 45 0.1", dir, arguments);
    EXPECT_EQ(run.status, 0) << arguments.back();
    EXPECT_EQ(run.out, kPrompts) << arguments.back();
    EXPECT_EQ(run.err, "") << arguments.back();
    EXPECT_EQ(ReadFile(dir / "flight.txt"), kReferenceTable) << arguments[0];
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"flight.txt"});
  }
}

// -o - puts the table on standard output, byte for byte, and everything
// else that went there (the prompts, the summary, the convergence report)
// on standard error, as it would have been.
TEST(Outputs, DashWritesTheTableToStandardOutputAndTheRestToStandardError) {
  for (const std::vector<std::string>& reports :
       std::vector<std::vector<std::string>>{
           {},
           {"--summary"},
           {"--summary", "--convergence"},
           {"--summary", "--convergence", "--best-angle"}}) {
    ScratchDirectory plain, dashed;
    const ProgramRun usual = RunWith("10 45 0.1", plain, reports);
    std::vector<std::string> arguments = reports;
    arguments.insert(arguments.end(), {"-o", "-"});
    const ProgramRun run = RunWith("10 45 0.1", dashed, arguments);
    EXPECT_EQ(run.status, 0) << reports.size();
    EXPECT_EQ(run.out, AsStandardOutput(kReferenceTable)) << reports.size();
    EXPECT_EQ(run.err, usual.out) << reports.size();
    EXPECT_TRUE(run.err.starts_with(kPrompts));
    EXPECT_TRUE(dashed.Listing().empty()) << reports.size();
  }
  // A report to a file of its own, beside a table on standard output (even
  // a file named "-") or in another file (even Myfile.txt).
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{
           {"-o", "-", "--convergence=./-"},
           {"-o", "flight.txt", "--convergence=Myfile.txt"}}) {
    ScratchDirectory dir;
    const ProgramRun run = RunWith("10 45 0.1", dir, arguments);
    EXPECT_EQ(run.status, 0) << arguments[1];
    EXPECT_EQ(run.err, arguments[1] == "-" ? kPrompts : "") << arguments[1];
    EXPECT_EQ(dir.Listing().size(), 1u + (arguments[1] != "-"));
  }
  // The CSV too.
  ScratchDirectory file, dashed;
  ASSERT_EQ(RunWith("10 45 0.1", file, {"--csv"}).status, 0);
  const ProgramRun run = RunWith("10 45 0.1", dashed, {"--csv", "-o", "-"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, AsStandardOutput(ReadFile(file / "Myfile.txt")));
  EXPECT_EQ(run.err, kPrompts);
}

// The CSV of a flight: the header, then one line for each row of the
// default table, whose positions it holds exactly (to six digits they are
// the table's), with the time i·step and the velocity that moved each
// scheme into the row, v = (r - r_before) / step (at the first row, the
// launch velocity).
void ExpectCsvIsTheTable(const std::string& answers, double step,
                         std::vector<std::string> environment = {}) {
  environment.push_back("PRINTF_EXPONENT_DIGITS=2");  // as snprintf writes
  ScratchDirectory dir;
  ASSERT_EQ(RunWith(answers, dir, {"--csv"}, environment).status, 0) << answers;
  const std::vector<std::string> csv = Lines(ReadFile(dir / "Myfile.txt"));
  const std::vector<std::string> table =
      Lines(DefaultTable(answers, environment));
  ASSERT_EQ(csv.size(), table.size() + 1) << answers;
  EXPECT_EQ(csv[0], "t,x,y,vx,vy,x1,y1,vx1,vy1");
  std::vector<double> before;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::vector<std::string> fields = Split(csv[i + 1], ',');
    ASSERT_EQ(fields.size(), 9u) << answers << " row " << i;
    std::vector<double> row;
    for (const std::string& field : fields) row.push_back(Number(field));
    // Shortest: no text of fewer significant digits reads back to the
    // same double.
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (!std::isfinite(row[f])) {
        EXPECT_TRUE(fields[f] == "nan" || fields[f] == "inf" ||
                    fields[f] == "-inf")
            << fields[f];
        continue;
      }
      const int digits = SignificantDigits(fields[f]);
      if (digits > 1) {
        char shorter[400];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits - 1, row[f]);
        EXPECT_NE(Number(shorter), row[f]) << fields[f] << " is not shortest";
      }
    }
    EXPECT_EQ(row[0], static_cast<double>(i) * step) << answers << " row " << i;
    const std::vector<std::string> columns = Split(table[i], ' ');
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(G(row[1]), columns[0]) << answers << " row " << i;
    EXPECT_EQ(G(row[2]), columns[1]) << answers << " row " << i;
    EXPECT_EQ(G(row[5]), columns[2]) << answers << " row " << i;
    EXPECT_EQ(G(row[6]), columns[3]) << answers << " row " << i;
    if (i > 0) {
      for (const int v : {3, 4, 7, 8}) {
        const double moved = (row[v - 2] - before[v - 2]) / step;
        if (std::isfinite(moved) && std::fabs(moved) < 1e100) {
          EXPECT_NEAR(row[v], moved, 1e-9 * (1 + std::fabs(moved)))
              << answers << " row " << i << " column " << v;
        }
      }
    }
    before = row;
  }
}

TEST(Outputs, CsvHoldsTheTableRowsWithTimeAndVelocitiesExactly) {
  ExpectCsvIsTheTable("10 45 0.1", 0.1);
  ExpectCsvIsTheTable("10 90 0.5", 0.5);
  ExpectCsvIsTheTable("50 60 0.5", 0.5);  // the explicit scheme diverges
  ExpectCsvIsTheTable("0 45 0.1", 0.1);   // the launch row alone
  // 0.1 added up drifts: 0.1 + 0.1 + 0.1 is not 0.3, 3·0.1 is.
  ExpectCsvIsTheTable("10 45 0.001", 0.001);
}

// The pool of threads writes the one-thread CSV byte for byte, also while
// it shows the summary the rows.
TEST(Outputs, CsvIsTheSameWhicheverThreadsWriteIt) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--csv"},
                                             {"--csv", "--summary"}}) {
    ScratchDirectory one, pool;
    ASSERT_EQ(RunWith("10 45 0.00003", one, arguments,
                      {"TRAJECTORY_TEST_PROCESSORS=1"})
                  .status,
              0);
    ASSERT_EQ(RunWith("10 45 0.00003", pool, arguments,
                      {"TRAJECTORY_TEST_PROCESSORS=6"})
                  .status,
              0);
    const std::string csv = ReadFile(one / "Myfile.txt");
    EXPECT_GT(big_text::LinesIn(csv), 40000u);  // the pool's size
    EXPECT_TRUE(SameText(ReadFile(pool / "Myfile.txt"), csv));
  }
}

// With --until-landing the table is the full table's first rows, up to and
// with the first row after the launch where both schemes are at or below
// the ground (y and y1 at most 0), or all of it where they are not both
// there before its end; in one thread and in the pool, in columns and as
// CSV.
TEST(Outputs, UntilLandingIsThePrefixOfTheTableUpToTheLanding) {
  struct Case {
    const char* answers;
    std::size_t rows;  // that end at the landing
  } cases[] = {
      {"10 45 0.1", 11},     // the implicit scheme lands last
      {"10 90 0.5", 4},      // straight up and down
      {"10 45 0.00003", 0},  // rows in many blocks of the pool
      {"50 60 0.5", 8},      // the diverging explicit y is below 0 then
      {"200 45 0.5", 58},    // it is nan then: all the rows
      {"0 45 0.1", 1},       // the launch row alone
  };
  for (const Case& c : cases) {
    for (const char* processors : {"1", "6"}) {
      for (const bool csv : {false, true}) {
        const std::vector<std::string> environment = {
            std::string("TRAJECTORY_TEST_PROCESSORS=") + processors};
        std::vector<std::string> full_arguments,
            arguments = {"--until-landing"};
        if (csv)
          full_arguments.push_back("--csv"), arguments.push_back("--csv");
        ScratchDirectory full_dir, dir;
        ASSERT_EQ(
            RunWith(c.answers, full_dir, full_arguments, environment).status,
            0);
        ASSERT_EQ(RunWith(c.answers, dir, arguments, environment).status, 0);
        const std::string full = ReadFile(full_dir / "Myfile.txt");
        const std::string table = ReadFile(dir / "Myfile.txt");
        const std::string what = std::string(c.answers) + ", " + processors +
                                 (csv ? " threads, csv" : " threads");
        ASSERT_TRUE(full.starts_with(table)) << what;
        const std::vector<std::string> lines = Lines(table);
        const std::size_t header = csv ? 1 : 0;
        ASSERT_GT(lines.size(), header) << what;
        const std::size_t y = csv ? 2 : 1, y1 = csv ? 6 : 3;
        const auto landed = [&](const std::string& line) {
          const std::vector<std::string> fields = Split(line, csv ? ',' : ' ');
          return Number(fields[y]) <= 0 && Number(fields[y1]) <= 0;
        };
        for (std::size_t i = header + 1; i + 1 < lines.size(); ++i)
          ASSERT_FALSE(landed(lines[i])) << what << " row " << i - header;
        const std::size_t rows = lines.size() - header;
        if (table.size() < full.size()) {
          EXPECT_TRUE(rows > 1 && landed(lines.back())) << what;
        }
        if (c.rows > 0) {
          EXPECT_EQ(rows, c.rows) << what;
        }
      }
    }
  }
}

// Every named body is listed with its mass and drag factor in a text that
// reads back to the values it is thrown with, and the drag factor is
// ½·ρ·C_d·π·d²/4 of the figures its line shows.
TEST(Outputs, ListBodiesShowsEachBodyWithItsFigures) {
  ScratchDirectory dir;
  const ProgramRun run = RunProgram("", dir, {.arguments = {"--list-bodies"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> names;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> words = Split(line, ' ');
    ASSERT_GE(words.size(), 3u) << line;
    names.push_back(words[0]);
    const double m = Number(words[1]), n = Number(words[2]);
    EXPECT_GT(m, 0) << line;
    if (words[0] == "textbook") {
      EXPECT_EQ(m, 1);
      EXPECT_EQ(n, 0.3);
      continue;
    }
    // "diameter 73.7 mm, C_d 0.35, air 1.225 kg/m³"
    double diameter = 0, drag_coefficient = 0;
    ASSERT_EQ(
        std::sscanf(line.c_str() + line.find("diameter"),
                    "diameter %lf mm, C_d %lf", &diameter, &drag_coefficient),
        2)
        << line;
    EXPECT_NE(line.find("air 1.225 kg/m³"), std::string::npos) << line;
    const double d = diameter / 1000;
    EXPECT_NEAR(n,
                0.5 * 1.225 * drag_coefficient * std::numbers::pi * d * d / 4,
                1e-15 * n)
        << line;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"baseball", "golf-ball",
                                             "soccer-ball", "table-tennis-ball",
                                             "shot-put", "textbook"}));
}

// Each named body throws the table that --mass and --drag with the texts
// --list-bodies shows give, byte for byte; options apply in order, so a
// --mass after --body wins over it and one before it does not. The named
// worlds are their gravities.
TEST(Outputs, NamedBodiesAndWorldsAreTheirListedValues) {
  ScratchDirectory listing;
  const ProgramRun list =
      RunProgram("", listing, {.arguments = {"--list-bodies"}});
  ASSERT_EQ(list.status, 0);
  std::istringstream lines(list.out);
  std::string baseball_n;
  int bodies = 0;
  for (std::string line; std::getline(lines, line); ++bodies) {
    const std::vector<std::string> words = Split(line, ' ');
    ASSERT_GE(words.size(), 3u);
    if (words[0] == "baseball") baseball_n = words[2];
    EXPECT_EQ(DefaultTableWith({"--body=" + words[0]}),
              DefaultTableWith({"--mass=" + words[1], "--drag=" + words[2]}))
        << line;
  }
  EXPECT_EQ(bodies, 6);
  EXPECT_EQ(DefaultTableWith({"--body=textbook"}), kReferenceTable);
  // In order.
  EXPECT_EQ(DefaultTableWith({"--body=baseball", "--mass=2"}),
            DefaultTableWith({"--mass=2", "--drag=" + baseball_n}));
  EXPECT_EQ(DefaultTableWith({"--mass=2", "--body=baseball"}),
            DefaultTableWith({"--body=baseball"}));
  EXPECT_EQ(DefaultTableWith({"--drag=0", "--body", "golf-ball"}),
            DefaultTableWith({"--body=golf-ball"}));
  EXPECT_NE(DefaultTableWith({"--body=golf-ball"}), kReferenceTable);
  for (const auto& [world, g] :
       std::vector<std::pair<std::string, std::string>>{
           {"earth", "9.80665"}, {"moon", "1.62"}, {"mars", "3.71"}}) {
    EXPECT_EQ(DefaultTableWith({"--gravity=" + world}),
              DefaultTableWith({"--gravity=" + g}))
        << world;
    EXPECT_NE(DefaultTableWith({"--gravity=" + world}), kReferenceTable);
  }
}

// Refused before the first prompt, with status 2, one message, and nothing
// written: an old Myfile.txt stands, and the named file is not made.
TEST(Outputs, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {{"--output=room"}, "trajectory: --output: room is a directory\n"},
      {{"-o", "room/"}, "trajectory: --output: room/ is a directory\n"},
      {{"-o", "room", "--csv"}, "trajectory: --output: room is a directory\n"},
      {{"--output="},
       "trajectory: option '--output' needs a file name\n"
       "Try 'trajectory --help' for more information.\n"},
      {{"-o"},
       "trajectory: option '-o' requires an argument\n"
       "Try 'trajectory --help' for more information.\n"},
      {{"--body=cannonball"},
       "trajectory: option '--body' takes baseball, golf-ball, soccer-ball, "
       "table-tennis-ball, shot-put, textbook; not 'cannonball'\n"
       "Try 'trajectory --help' for more information.\n"},
      {{"--body", "Baseball"},
       "trajectory: option '--body' takes baseball, golf-ball, soccer-ball, "
       "table-tennis-ball, shot-put, textbook; not 'Baseball'\n"
       "Try 'trajectory --help' for more information.\n"},
      {{"--gravity=Moon"},
       "trajectory: invalid value 'Moon' for --gravity: not a number; it "
       "takes a gravity in m/s², more than 0, or earth, moon or mars\n"
       "Try 'trajectory --help' for more information.\n"},
      // The table's file by the sameness rule of the reports.
      {{"-o", "flight.txt", "--convergence=./flight.txt"},
       "trajectory: --convergence=./flight.txt names the table's file, "
       "flight.txt\n"},
      {{"--convergence=room/../flight.txt", "--output=flight.txt"},
       "trajectory: --convergence=room/../flight.txt names the table's "
       "file, flight.txt\n"},
      {{"--csv=yes"},
       "trajectory: unrecognized option '--csv=yes'\n"
       "Try 'trajectory --help' for more information.\n"},
      {{"--until-landing=1"},
       "trajectory: unrecognized option '--until-landing=1'\n"
       "Try 'trajectory --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    fs::create_directory(dir / "room");
    const ProgramRun run = RunWith("10 45 0.1", dir, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments[0];
    EXPECT_EQ(run.out, "") << c.arguments[0];
    EXPECT_EQ(run.err, c.said) << c.arguments[0];
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.arguments[0];
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"Myfile.txt", "room"}));
    EXPECT_TRUE(ScratchDirectory::ListingOf(dir / "room").empty());
  }
}

// A link to the table that dangles when the run starts reaches the table
// once the table is written: neither report ever goes over it, on any
// system. The POSIX rule follows the dangling link and refuses it up front;
// where a system's rule cannot, the report is refused once the table stands
// (status 1), and the table stays.
TEST(Outputs, ALinkToTheTableDanglingAtTheStartNeverTakesAReport) {
  for (const std::string option : {"--convergence", "--best-angle"}) {
    SCOPED_TRACE(option);
    ScratchDirectory dir;
    std::error_code made;
    fs::create_symlink("Myfile.txt", dir / "link", made);
    if (made) GTEST_SKIP() << "no symbolic link made here: " << made.message();
    const ProgramRun run =
        RunProgram("10 45 0.1\n", dir, {.arguments = {option + "=link"}});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("trajectory: " + option +
                           "=link names the table's file, Myfile.txt"),
              std::string::npos)
        << run.err;
    const std::string table = ReadFile(dir / "Myfile.txt");
    EXPECT_TRUE(table.empty() || Words(table).size() == 4u * 15)
        << "the table is now: " << table.substr(0, 80);
  }
}

// With -o - the table's file is whatever standard output is: a report named
// as that file, by any spelling, is refused up front as it is when --output
// names it, instead of being written into the table (status 0, one file
// holding both).
TEST(Outputs, ReportNamingStandardOutputsFileIsRefusedWithDash) {
  for (const std::string option : {"--convergence=", "--best-angle="}) {
    ScratchDirectory dir;
    const fs::path out = StreamsDirectoryOf(dir.path()) / "out";
    const ProgramRun run =
        RunWith("10 45 0.1", dir, {"-o", "-", option + out.string()});
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_EQ(run.out, "") << option;
    EXPECT_EQ(run.err, "trajectory: " + option + out.string() +
                           " names the table's file, standard output\n")
        << option;
    EXPECT_TRUE(dir.Listing().empty()) << option;
  }
}

#if !defined(_WIN32)  // ulimit
// The question before a table of more than 1 GB counts the rows of the
// drag-free flight in the table's format, goes where the prompts go, and
// says so when the table may end sooner at the landing. Every run has a
// file-size limit of 1 MB, so that no big table is written.
TEST(Outputs, QuestionBeforeALargeTableCountsWhatItCan) {
  const std::string not_written =
      ", not written; take a larger time step, or answer y or run with --yes "
      "to write it\n";
  const std::string unless =
      " unless both schemes land before the drag-free flight time";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string out, err;
    int status;
  } cases[] = {
      {{"-o", "-"},
       "n\n",
       "",
       kPrompts + " the table will take at least 60.6 GB; write it? [y/N] " +
           "trajectory: table size: at least 60.6 GB" + not_written,
       2},
      // 1443075064 CSV rows of at least 18 bytes, and the header.
      {{"--csv"},
       "n\n",
       kPrompts + " the table will take at least 26.0 GB; write it? [y/N] ",
       "trajectory: table size: at least 26.0 GB" + not_written,
       2},
      {{"--until-landing"},
       "",
       kPrompts + " the table will take at least 60.6 GB" + unless +
           "; write it? [y/N] ",
       "trajectory: table size: at least 60.6 GB" + unless + not_written,
       2},
      // Taken: the room it checks for is that of the two rows it writes at
      // least, so the limit stops it part way.
      {{"--until-landing", "--yes"},
       "",
       kPrompts,
       "trajectory: cannot write Myfile.txt: File too large\n",
       1},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    WriteFile(dir / "Myfile.txt", kOldTable);
    const ProgramRun run = RunProgram(
        "10 45 1e-9\n" + c.input, dir,
        {.limits = {{RLIMIT_FSIZE, 1000000}}, .arguments = c.arguments});
    EXPECT_EQ(run.status, c.status) << c.arguments[0];
    EXPECT_EQ(run.out, c.out) << c.arguments[0];
    EXPECT_EQ(run.err, c.err) << c.arguments[0];
    EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable) << c.arguments[0];
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
  }
}
#endif

}  // namespace
