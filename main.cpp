// trajectory: the flight of a body thrown from the origin with quadratic air
// drag, stepped by an explicit and an implicit scheme side by side and
// written as a table to "Myfile.txt".

#include <exception>
#include <iostream>

#include "dialogue.h"
#include "file_replacement.h"

int main() {
  RemoveTemporaryFileOnSignals();
  try {
    return RunDialogue(std::cin, std::cout, std::cerr, "Myfile.txt");
  } catch (const std::exception& error) {
    // Out of memory, say: the stack has unwound, so no temporary file is
    // left, and the old table stands.
    std::cerr << "trajectory: cannot write Myfile.txt: " << error.what()
              << '\n';
    return kCannotWrite;
  }
}
