// trajectory: the flight of a body thrown from the origin with quadratic air
// drag, stepped by an explicit and an implicit scheme side by side and
// written as a table to "Myfile.txt".

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <new>

#include "cleanup.h"
#include "dialogue.h"
#include "options.h"

// Whether two descriptors are one and the same terminal.
static bool SameTerminal(int a, int b) {
  struct stat first, second;
  return isatty(a) && isatty(b) && fstat(a, &first) == 0 &&
         fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

int main(int argc, char** argv) {
  DialogueOptions options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options))
    return *status;
  RemoveTemporaryFileOnSignals();
  try {
    return RunDialogue(STDIN_FILENO, std::cout, std::cerr, "Myfile.txt",
                       SameTerminal(STDOUT_FILENO, STDERR_FILENO), options);
  } catch (const std::bad_alloc&) {
    // The stack has unwound, so no temporary file is left, and the old
    // table stands.
    std::cerr << "trajectory: out of memory\n";
    return kCannotWrite;
  } catch (const std::exception& error) {
    std::cerr << "trajectory: cannot write Myfile.txt: " << error.what()
              << '\n';
    return kCannotWrite;
  }
}
