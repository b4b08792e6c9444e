#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "flight/launch.h"
#include "system/terminal.h"

// Exit statuses of a run.
enum ExitStatus : int {
  kTableWritten = 0,
  kFinished = 0,       // --help or --version was shown
  kCannotWrite = 1,    // the table file could not be written; old file kept
  kCannotRead = 1,     // standard input could not be read; nothing written
  kOutputFailed = 1,   // --help or --version could not be written out
  kAnswerRefused = 2,  // an answer was not a number or out of range, or a
                       // large table was not confirmed
  kBadOption = 2,      // an option that does not exist; nothing was done
};

// Longest answer read: far more than any double needs.
inline constexpr int kMaxAnswerLength = 1000;

// A table whose shortest possible text takes more than this many bytes
// (1 GB, in decimal units as sizes are shown) is written only once the
// user confirms it.
inline constexpr std::uintmax_t kConfirmAbove = 1'000'000'000;

// Settings from the command line.
struct DialogueOptions {
  bool assume_yes = false;   // --yes: write a large table without asking
  bool summary = false;      // --summary: after the table, report on it
  bool convergence = false;  // --convergence: then study halved steps
  std::string convergence_file = "";  // --convergence=FILE: the study's report
                                      // goes there, not to standard output
  bool best_angle = false;            // --best-angle: then the best angles
  std::string best_angle_file = "";   // --best-angle=FILE: their report goes
                                      // there, not to standard output
  Body body;                          // the body thrown and its world
  std::string output = "Myfile.txt";  // --output=FILE: where the table goes;
                                      // "-" for standard output
  bool output_given = false;          // --output was given
  bool csv = false;                   // --csv: the table as CSV
  bool until_landing = false;         // --until-landing: the table ends
                                      // once both schemes have landed
};

// The table's name that stands for standard output: "-o -".
inline constexpr std::string_view kStandardOutputName = "-";

// Where the prompts, the question before a large table and every report
// without a file of its own go, for the table's name `table_name`: standard
// output, or standard error when the table takes standard output
// (kStandardOutputName). Every report reads this one rule.
StandardStream ReportStream(std::string_view table_name);

// "standard output" or "standard error", for messages.
const char* NameOf(StandardStream stream);

// The table's name in messages: `filename`, or "the table to standard
// output" for kStandardOutputName ("cannot write " comes before it).
std::string TableName(const char* filename);

// The launch dialogue: asks for the launch speed, angle and time step on
// `out`, reads them from the file descriptor `in`, and writes the table to
// `filename` (standard output where it is kStandardOutputName, and the
// reports then say they go to standard error); a table of more than
// kConfirmAbove bytes is first confirmed by a fourth answer, unless `options`
// say yes already. The first answer that is refused ends the dialogue with one
// line on `err`, and the file is not touched. With `shared_terminal` (`out` and
// `err` are one terminal) a refusal starts on a line of its own. The prompts
// are for whoever watches: an `out` that cannot be written does not stop the
// dialogue.
ExitStatus RunDialogue(int in, std::ostream& out, std::ostream& err,
                       const char* filename, bool shared_terminal,
                       const DialogueOptions& options = {});

// Reads `word` as a decimal number: an optional sign, digits with an
// optional point, an optional exponent ("inf", "nan" and hexadecimal are
// not numbers here), whatever the locale. Returns what is wrong with it, or
// an empty string. A value too small for a normal double becomes 0 or a
// subnormal, as C reads it, and sets `too_small`.
std::string ParseNumber(std::string_view word, double& value, bool& too_small);
