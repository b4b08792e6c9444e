#pragma once

#include <iosfwd>

// Exit statuses of a run.
enum ExitStatus : int {
  kTableWritten = 0,
  kCannotWrite = 1,    // the table file could not be written; old file kept
  kAnswerRefused = 2,  // an answer was not a number or out of range
};

// The launch dialogue: asks for the launch speed, angle and time step on
// `out`, reads them from `in`, and writes the table to `filename`. The first
// answer that is refused ends the dialogue with one line on `err`, and the
// file is not touched.
ExitStatus RunDialogue(std::istream& in, std::ostream& out, std::ostream& err,
                       const char* filename);
