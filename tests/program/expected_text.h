#pragma once

// What the real binary shows and writes for the launch 10 45 0.1, an old
// table that a run which fails must leave as it was, and the ways of reading
// and checking a run that the program's tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/program_run.h"

inline const std::string kPrompts =
    " enter V0 = "
    " enter an angle , 0 < angle <= 90, angle = "
    "\n enter step of time "
    "\n";

inline const std::string kReferenceTable = TextLines(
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

inline const std::string kOldTable = "an older table\nthat must survive\n";

// The lines of `text`, such as a table's rows, each without its line end,
// which must be the platform's.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end;
       (end = text.find(kTextLineEnd, at)) != std::string::npos;
       at = end + kTextLineEnd.size())
    lines.push_back(text.substr(at, end - at));
  EXPECT_EQ(at, text.size()) << "the last line has no line end";
  return lines;
}

// Runs the program with `arguments` beside an old Myfile.txt and checks that
// it was refused before anything was asked or written: status 2, nothing on
// standard output, "trajectory: `message`" and GNU's "Try" line on standard
// error, and the old table alone, as it was.
inline void ExpectRefusedBeforeAsking(const std::vector<std::string>& arguments,
                                      const std::string& message) {
  SCOPED_TRACE(message);
  ScratchDirectory dir;
  WriteFile(dir / "Myfile.txt", kOldTable);
  const ProgramRun run =
      RunProgram("10 45 0.1\n", dir, {.arguments = arguments});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "trajectory: " + message +
                         "\nTry 'trajectory --help' for more information.\n");
  EXPECT_EQ(ReadFile(dir / "Myfile.txt"), kOldTable);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"Myfile.txt"});
}

// A run that writes a report to standard output after the prompts, as
// --convergence and --best-angle without a file do.
struct ReportRun {
  ProgramRun run;
  std::string report;  // standard output after the prompts
  std::string table;   // Myfile.txt
};

// Runs the program with `arguments` on `answers` (one line, without its line
// end), and checks that it ended well, said nothing on standard error and
// prompted first.
inline ReportRun RunWithReport(const std::string& answers,
                               const std::vector<std::string>& arguments) {
  ScratchDirectory dir;
  const ProgramRun run =
      RunProgram(answers + "\n", dir, {.arguments = arguments});
  EXPECT_EQ(run.status, 0) << answers;
  EXPECT_EQ(run.err, "") << answers;
  EXPECT_TRUE(run.out.starts_with(kPrompts)) << run.out;
  return {run, run.out.substr(std::min(kPrompts.size(), run.out.size())),
          ReadFile(dir / "Myfile.txt")};
}
