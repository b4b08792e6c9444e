/*
 * Maps the standard streams to descriptors, asks whether they are terminals, and writes to
 * standard error without buffering in the process.
 */
#include "system/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

int DescriptorOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return STDIN_FILENO;
    case StandardStream::kOutput:
      return STDOUT_FILENO;
    case StandardStream::kError:
      break;
  }
  return STDERR_FILENO;
}

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)); }

bool AreOneTerminal(StandardStream a, StandardStream b) {
  struct stat first, second;
  // The terminal tests come first because st_rdev means something only for device files; it names
  // the device itself, so two paths to one terminal still match.
  return IsTerminal(a) && IsTerminal(b) &&
         fstat(DescriptorOf(a), &first) == 0 &&
         fstat(DescriptorOf(b), &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

// Carriage return, then "erase in line" (ECMA-48 EL), which every terminal
// emulator of these systems takes.
const char* TerminalLineEraser() { return "\r\033[K"; }

void WriteToStandardError(std::string_view text) {
  while (!text.empty()) {
    // A write may take only part: 4 of 10 bytes leaves 6 for the next turn.
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    // The rest is dropped, with no report to the caller.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}
