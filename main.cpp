// trajectory: the flight of a body thrown from the origin with quadratic air
// drag, stepped by an explicit and an implicit scheme side by side and
// written as a table to "Myfile.txt".

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>

#include "dialogue.h"
#include "file_replacement.h"

// Whether two descriptors are one and the same terminal.
static bool SameTerminal(int a, int b) {
  struct stat first, second;
  return isatty(a) && isatty(b) && fstat(a, &first) == 0 &&
         fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

int main(int argc, char** argv) {
  // --help and --version, the first of them that comes; --summary, kept for
  // the dialogue; any other argument is ignored, as it always was.
  DialogueOptions options;
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--summary") == 0) options.summary = true;
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage(std::cout);
      return std::cout.flush() ? kTableWritten : kCannotWrite;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "trajectory " TRAJECTORY_VERSION "\n";
      return std::cout.flush() ? kTableWritten : kCannotWrite;
    }
  }
  RemoveTemporaryFileOnSignals();
  try {
    return RunDialogue(STDIN_FILENO, std::cout, std::cerr, "Myfile.txt",
                       SameTerminal(STDOUT_FILENO, STDERR_FILENO), options);
  } catch (const std::exception& error) {
    // Out of memory, say: the stack has unwound, so no temporary file is
    // left, and the old table stands.
    std::cerr << "trajectory: cannot write Myfile.txt: " << error.what()
              << '\n';
    return kCannotWrite;
  }
}
