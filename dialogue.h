#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

// Exit statuses of a run.
enum ExitStatus : int {
  kTableWritten = 0,
  kCannotWrite = 1,    // the table file could not be written; old file kept
  kCannotRead = 1,     // standard input could not be read; nothing written
  kAnswerRefused = 2,  // an answer was not a number or out of range
};

// Longest answer read: far more than any double needs.
inline constexpr int kMaxAnswerLength = 1000;

// The launch dialogue: asks for the launch speed, angle and time step on
// `out`, reads them from the file descriptor `in`, and writes the table to
// `filename`. The first answer that is refused ends the dialogue with one
// line on `err`, and the file is not touched. With `shared_terminal` (`out`
// and `err` are one terminal) a refusal starts on a line of its own.
ExitStatus RunDialogue(int in, std::ostream& out, std::ostream& err,
                       const char* filename, bool shared_terminal);

// Reads `word` as a decimal number: an optional sign, digits with an
// optional point, an optional exponent ("inf", "nan" and hexadecimal are
// not numbers here), whatever the locale. Returns what is wrong with it, or
// an empty string. A value too small for a double becomes 0 or a subnormal,
// as C reads it.
std::string ParseNumber(std::string_view word, double& value);

// What --help prints: the answers, the table, the settings, the statuses.
void PrintUsage(std::ostream& out);
