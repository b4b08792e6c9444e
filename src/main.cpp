// trajectory: the flight of a body thrown from the origin with quadratic air
// drag, stepped by the semi-implicit (Euler-Cromer) and the implicit
// (backward) Euler scheme side by side and written as a table to
// "Myfile.txt", or where --output says.

#include <iostream>
#include <new>

#include "console/dialogue.h"
#include "console/options.h"
#include "system/cleanup.h"
#include "system/terminal.h"

// Standard input's descriptor, on every system.
constexpr int kStandardInput = 0;

int main(int argc, char** argv) {
  DialogueOptions options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options))
    return *status;
  RemoveTemporaryFileOnSignals();
  // With the table on standard output, the prompts and the reports go to
  // standard error.
  const StandardStream reports = ReportStream(options.output);
  std::ostream& out = reports == StandardStream::kError ? std::cerr : std::cout;
  try {
    return RunDialogue(kStandardInput, out, std::cerr, options.output.c_str(),
                       AreOneTerminal(reports, StandardStream::kError),
                       options);
  } catch (const std::bad_alloc&) {
    // The stack has unwound, so no temporary file is left, and the old
    // table stands.
    std::cerr << "trajectory: out of memory\n";
    return kCannotWrite;
  } catch (const std::exception& error) {
    std::cerr << "trajectory: cannot write "
              << TableName(options.output.c_str()) << ": " << error.what()
              << '\n';
    return kCannotWrite;
  }
}
