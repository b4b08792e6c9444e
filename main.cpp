// trajectory: the flight of a body thrown from the origin with quadratic air
// drag, stepped by an explicit and an implicit scheme side by side and
// written as a table to "Myfile.txt".

#include <cstring>
#include <exception>
#include <iostream>

#include "dialogue.h"
#include "file_replacement.h"
#include "terminal.h"

// Standard input's descriptor, on every system.
constexpr int kStandardInput = 0;

int main(int argc, char** argv) {
  // --help and --version, the first of them that comes; any other argument
  // is ignored, as it always was.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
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
    return RunDialogue(
        kStandardInput, std::cout, std::cerr, "Myfile.txt",
        AreOneTerminal(StandardStream::kOutput, StandardStream::kError));
  } catch (const std::exception& error) {
    // Out of memory, say: the stack has unwound, so no temporary file is
    // left, and the old table stands.
    std::cerr << "trajectory: cannot write Myfile.txt: " << error.what()
              << '\n';
    return kCannotWrite;
  }
}
