#include "console/options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

namespace {

// What an option does: it changes a setting and lets the dialogue run
// (returns nothing), or ends the program with a status.
using Action = std::optional<int> (*)(DialogueOptions& options);

struct Option {
  const char* name;
  const char* help;  // what it does, for --help
  Action action;
};

std::optional<int> ShowHelp(DialogueOptions&);
std::optional<int> ShowVersion(DialogueOptions&);

// Every option there is. A new one is a row here, and a setting in
// DialogueOptions if it needs one.
constexpr Option kOptions[] = {
    {"--help", "show this help and exit", ShowHelp},
    {"--version", "show the version and the licence and exit", ShowVersion},
    {"--yes", "write a table of more than 1 GB without asking",
     [](DialogueOptions& options) -> std::optional<int> {
       options.assume_yes = true;
       return {};
     }},
    {"--summary", "after the table, compare both schemes with a reference",
     [](DialogueOptions& options) -> std::optional<int> {
       options.summary = true;
       return {};
     }},
};

constexpr std::string_view kEndOfOptions = "--";

// "Usage: trajectory [--help] [--version] [--yes] [--summary]"
void WriteUsageLine(std::ostream& out) {
  out << "Usage: trajectory";
  for (const Option& option : kOptions) out << " [" << option.name << ']';
  out << '\n';
}

void WriteOptionList(std::ostream& out) {
  out << "Options:\n";
  for (const Option& option : kOptions) {
    const std::size_t length = std::strlen(option.name);
    out << "  " << option.name
        << std::string(length < 12 ? 12 - length : 1, ' ') << option.help
        << '\n';
  }
  out << "  " << kEndOfOptions << std::string(10, ' ')
      << "end the options: no word after it is one\n"
         "Words that do not start with '-' are ignored.\n";
}

// Flushes and closes standard output, as GNU's close_stdout does, so that a
// write error is said even when it shows only at the flush or the close.
int CloseStandardOutput() {
  int reason = std::fflush(stdout) == 0 ? 0 : errno;
  const bool failed = reason != 0 || std::ferror(stdout) || !std::cout;
  if (std::fclose(stdout) != 0 && reason == 0) reason = errno;
  if (!failed && reason == 0) return kFinished;
  std::cerr << "trajectory: write error";
  if (reason != 0) std::cerr << ": " << std::strerror(reason);
  std::cerr << '\n';
  return kOutputFailed;
}

std::optional<int> ShowHelp(DialogueOptions&) {
  WriteUsageLine(std::cout);
  std::cout << R"(
Computes the flight of a body thrown from the origin through air whose drag
grows with the square of the speed (g = 9.8 m/s², drag 0.3·v² N, mass 1 kg),
steps an explicit and an implicit Euler scheme side by side, and writes both
paths as a table to Myfile.txt in the working directory.

It asks three questions on standard input; answers are decimal numbers
separated by white space, so all three may come on one line:
  V0      launch speed in m/s, at least 0
  angle   launch angle above the ground in degrees, more than 0, at most 90
  step    time step in seconds, more than 0
For example:
  printf '10 45 0.1\n' | trajectory
A table of more than 1 GB (10^9 bytes, counting 42 bytes a row, the least
a row takes) is written only once a fourth answer says y or yes; anything
else, or the end of the input, writes nothing. --yes writes it without
asking.

)";
  WriteOptionList(std::cout);
  std::cout << R"(
The table has one line per time step, from t = 0 to the drag-free flight
time 2·V0·sin(angle)/g, and no header. Each line holds four columns, in
metres:
  x y     position by the explicit scheme
  x1 y1   position by the implicit scheme
Numbers are printf's %g (six significant digits), with exponents of at
least three digits (1.32679e-005); an explicit path that diverges shows
inf, -inf and nan. An old Myfile.txt is replaced only once the new table is
complete; a device or FIFO behind the name is written in place.

With --summary, once the table is written, a report on standard output
gives each scheme's flight time, range, top height and speed and angle at
the landing, read off its rows, beside those of an accurate reference
flight, and each scheme's relative error against it.

Environment:
  PRINTF_EXPONENT_DIGITS  when it starts with 0, 1 or 2, exponents have at
                          least two digits (1.32679e-05)

Exit status:
  0  the table was written
  1  the table could not be written, or standard input could not be read;
     an old Myfile.txt is left as it was; or the table was written but the
     summary could not be written to standard output
  2  an answer or an option was refused, or a table of more than 1 GB was
     not confirmed; nothing was written

To plot the table as trajectory.png:
  gnuplot )" TRAJECTORY_PLOT_SCRIPT "\n";
  return CloseStandardOutput();
}

std::optional<int> ShowVersion(DialogueOptions&) {
  std::cout << "trajectory " TRAJECTORY_VERSION
               "\n"
               "Copyright (C) 2026 The trajectory authors.\n"
               "License MIT <https://opensource.org/license/mit>: you are "
               "free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n";
  return CloseStandardOutput();
}

const Option* Find(std::string_view name) {
  for (const Option& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

std::optional<int> ParseOptions(int argc, const char* const* argv,
                                DialogueOptions& options) {
  for (int i = 1; i < argc && argv[i] != kEndOfOptions; ++i) {
    if (argv[i][0] != '-') continue;
    const Option* option = Find(argv[i]);
    if (option == nullptr) {
      std::cerr << "trajectory: unrecognized option '" << argv[i]
                << "'\nTry 'trajectory --help' for more information.\n";
      return kBadOption;
    }
    if (const std::optional<int> status = option->action(options))
      return status;
  }
  return {};
}
