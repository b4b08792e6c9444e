#pragma once

// The console the program talks to: which standard streams are a terminal,
// and writing a line that is redrawn in place.

#include <string_view>

enum class StandardStream { kInput, kOutput, kError };

// Whether `stream` is a terminal (on Windows: a console).
bool IsTerminal(StandardStream stream);

// Whether `a` and `b` are one and the same terminal, so that what is
// written to one shows up beside what is written to the other.
bool AreOneTerminal(StandardStream a, StandardStream b);

// Text that takes the cursor back to the start of the line on standard
// error and clears the line. Where the terminal takes no control sequences,
// blanks over the line do it.
const char* TerminalLineEraser();

// Writes `text` to standard error as it is, unbuffered; what cannot be
// written is dropped. Safe to call from a signal handler.
void WriteToStandardError(std::string_view text);
