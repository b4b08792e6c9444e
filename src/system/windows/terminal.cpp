#include "system/terminal.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

HANDLE HandleOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::kOutput:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::kError:
      break;
  }
  return GetStdHandle(STD_ERROR_HANDLE);
}

// Turns on the console's own handling of control sequences (Windows 10 and
// later); false where it cannot be had.
bool TakesControlSequences(HANDLE console) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// Blanks over the console's visible width, from the start of the line.
std::string BlankLine(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  int width = 80;
  if (GetConsoleScreenBufferInfo(console, &info))
    width = info.srWindow.Right - info.srWindow.Left + 1;
  width = std::clamp(width, 2, 200);
  // One column short of the width, so that the cursor does not wrap,
  // between two returns to the start of the line.
  std::string line(static_cast<std::size_t>(width + 1), ' ');
  line.front() = line.back() = '\r';
  return line;
}

}  // namespace

// A console is the terminal of Windows; a file, a pipe or NUL is not one.
bool IsTerminal(StandardStream stream) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

// A process has one console at most, so two streams that are consoles are
// the same one.
bool AreOneTerminal(StandardStream a, StandardStream b) {
  return IsTerminal(a) && IsTerminal(b);
}

const char* TerminalLineEraser() {
  static const std::string eraser = [] {
    const HANDLE console = HandleOf(StandardStream::kError);
    return TakesControlSequences(console) ? std::string("\r\033[K")
                                          : BlankLine(console);
  }();
  return eraser.c_str();
}

void WriteToStandardError(std::string_view text) {
  const HANDLE error = HandleOf(StandardStream::kError);
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD size =
        static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(error, text.data(), size, &written, nullptr) || written == 0)
      return;
    text.remove_prefix(written);
  }
}
