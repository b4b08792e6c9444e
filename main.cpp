// trajectory: the flight of a body thrown from the origin with quadratic air
// drag, stepped by an explicit and an implicit scheme side by side and
// written as a table to "Myfile.txt".

#include <iostream>

#include "dialogue.h"
#include "file_replacement.h"

int main() {
  RemoveTemporaryFileOnSignals();
  return RunDialogue(std::cin, std::cout, std::cerr, "Myfile.txt");
}
