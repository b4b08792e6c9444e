#include "console/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "console/help_text.h"
#include "flight/bodies.h"
#include "text/number_text.h"

namespace {

// What an option does: it changes a setting and lets the dialogue run
// (returns nothing), or ends the program with a status. `value` is the
// option's value (see Takes), or null when there is none.
using Action = std::optional<int> (*)(DialogueOptions& options,
                                      const char* value);

// Whether an option takes a value, and how it is given.
enum class Takes {
  kNothing,   // "--yes"
  kOptional,  // "--convergence" or "--convergence=FILE", never a word apart
  kRequired,  // "--mass=KG" or "--mass KG": the next word is the value,
              // whatever it is; with a short name also "-o FILE", "-oFILE"
};

struct Option {
  const char* name;
  char short_name;  // its one-letter spelling, '\0' when it has none
  Takes takes;
  const char* value_name;  // of its value, for --help; null when it takes
                           // none
  const char* help;        // what it does, for --help; lines after the
                           // first are indented as it is
  Action action;
};

std::optional<int> ShowHelp(DialogueOptions&, const char*);
std::optional<int> ShowVersion(DialogueOptions&, const char*);
std::optional<int> SetConvergence(DialogueOptions& options, const char* file);
std::optional<int> SetMass(DialogueOptions& options, const char* value);
std::optional<int> SetDrag(DialogueOptions& options, const char* value);
std::optional<int> SetGravity(DialogueOptions& options, const char* value);
std::optional<int> SetHeight(DialogueOptions& options, const char* value);
std::optional<int> SetOutput(DialogueOptions& options, const char* file);
std::optional<int> SetBody(DialogueOptions& options, const char* name);
std::optional<int> ListBodies(DialogueOptions&, const char*);
std::optional<int> SetBestAngle(DialogueOptions& options, const char* file);

// An option that only turns a setting on, such as --yes.
template <bool DialogueOptions::*setting>
std::optional<int> Switch(DialogueOptions& options, const char*) {
  options.*setting = true;
  return {};
}

// Every option there is. A new one is a row here, and a setting in
// DialogueOptions if it needs one.
constexpr Option kOptions[] = {
    {"--help", '\0', Takes::kNothing, nullptr, "show this help and exit",
     ShowHelp},
    {"--version", '\0', Takes::kNothing, nullptr,
     "show the version and the licence and exit", ShowVersion},
    {"--yes", '\0', Takes::kNothing, nullptr,
     "write a table of more than 1 GB without asking",
     Switch<&DialogueOptions::assume_yes>},
    {"--summary", '\0', Takes::kNothing, nullptr,
     "after the table, compare both schemes with a reference",
     Switch<&DialogueOptions::summary>},
    {"--convergence", '\0', Takes::kOptional, "FILE",
     "after the table, show how the errors of both schemes shrink as\n"
     "the step is halved; the report goes to FILE when one is given",
     SetConvergence},
    {"--best-angle", '\0', Takes::kOptional, "FILE",
     "after the table, find the launch angle of the longest range for\n"
     "each scheme and the reference; the report goes to FILE when one\n"
     "is given",
     SetBestAngle},
    {"--mass", '\0', Takes::kRequired, "KG",
     "the body's mass in kg, more than 0 (default 1)", SetMass},
    {"--drag", '\0', Takes::kRequired, "N",
     "the drag factor in kg/m, at least 0: the drag force is N·v²\n"
     "(default 0.3; 0 is a vacuum)",
     SetDrag},
    {"--gravity", '\0', Takes::kRequired, "G",
     "gravity in m/s², more than 0 (default 9.8), or earth (9.80665),\n"
     "moon (1.62) or mars (3.71)",
     SetGravity},
    {"--height", '\0', Takes::kRequired, "H",
     "the launch height above the ground in m, at least 0 (default 0);\n"
     "above the ground the angle may be from -90 to 90",
     SetHeight},
    {"--output", 'o', Takes::kRequired, "FILE",
     "write the table to FILE, not Myfile.txt; with -o - to standard\n"
     "output, and the prompts and reports to standard error",
     SetOutput},
    {"--csv", '\0', Takes::kNothing, nullptr,
     "write the table as CSV: a header, then the time and both\n"
     "schemes' positions and velocities, each number exact",
     Switch<&DialogueOptions::csv>},
    {"--until-landing", '\0', Takes::kNothing, nullptr,
     "end the table at the first row where both schemes have landed",
     Switch<&DialogueOptions::until_landing>},
    {"--body", '\0', Takes::kRequired, "NAME",
     "throw a real ball: its mass and drag factor (see --list-bodies)",
     SetBody},
    {"--list-bodies", '\0', Takes::kNothing, nullptr,
     "show the named bodies, their mass, drag factor and sources, and\n"
     "exit",
     ListBodies},
};

constexpr std::string_view kEndOfOptions = "--";

// An option as --help shows it: "--yes", "--convergence[=FILE]",
// "--mass=KG", "-o, --output=FILE".
std::string Shown(const Option& option) {
  std::string shown = option.name;
  if (option.short_name != '\0')
    shown = std::string{'-', option.short_name} + ", " + shown;
  if (option.takes == Takes::kOptional)
    shown = shown + "[=" + option.value_name + ']';
  if (option.takes == Takes::kRequired) shown = shown + '=' + option.value_name;
  return shown;
}

void WriteUsageLine(std::ostream& out) {
  out << "Usage: trajectory [OPTION]...\n";
}

// Each option, its help from the fourteenth column; a longer option has
// its help on the lines below it.
void WriteOptionList(std::ostream& out) {
  constexpr std::size_t kHelpColumn = 12;  // after the two-blank indent
  const std::string indent(2 + kHelpColumn, ' ');
  out << "Options:\n";
  for (const Option& option : kOptions) {
    const std::string shown = Shown(option);
    out << "  " << shown;
    if (shown.size() < kHelpColumn)
      out << std::string(kHelpColumn - shown.size(), ' ');
    else
      out << '\n' << indent;
    for (const char* c = option.help; *c != '\0'; ++c) {
      out << *c;
      if (*c == '\n') out << indent;
    }
    out << '\n';
  }
  out << "  " << kEndOfOptions << std::string(10, ' ')
      << "end the options: no word after it is one\n"
         "Words that do not start with '-' are ignored.\n";
}

// Flushes and closes standard output, as GNU's close_stdout does, so that a
// write error is said even when it shows only at the flush or the close;
// `reason` is that of a write that failed before.
int CloseStandardOutput(int reason = 0) {
  if (std::fflush(stdout) != 0 && reason == 0) reason = errno;
  const bool failed = reason != 0 || std::ferror(stdout) || !std::cout;
  if (std::fclose(stdout) != 0 && reason == 0) reason = errno;
  if (!failed && reason == 0) return kFinished;
  std::cerr << "trajectory: write error";
  if (reason != 0) std::cerr << ": " << std::strerror(reason);
  std::cerr << '\n';
  return kOutputFailed;
}

// Writes `text` to standard output and closes it. A text longer than the
// stream's buffer may fail part way, and its reason is said, which a flush
// after it no longer knows.
int WriteAndCloseStandardOutput(const std::string& text) {
  errno = 0;
  const bool whole =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return CloseStandardOutput(whole ? 0 : errno);
}

// The usual refusal of a command line, as GNU tools word it.
int RefuseOption(const std::string& problem) {
  std::cerr << "trajectory: " << problem
            << "\nTry 'trajectory --help' for more information.\n";
  return kBadOption;
}

// A report's option, such as --convergence: the report is asked for, and
// goes to `file` when one is given (an empty name is refused), or to
// standard output.
std::optional<int> SetReport(const char* option, const char* file, bool& asked,
                             std::string& report_file) {
  if (file != nullptr && *file == '\0')
    return RefuseOption(std::string("option '") + option +
                        "=' needs a file name");
  asked = true;
  report_file = file != nullptr ? file : "";
  return {};
}

std::optional<int> SetConvergence(DialogueOptions& options, const char* file) {
  return SetReport("--convergence", file, options.convergence,
                   options.convergence_file);
}

// Reads an option's value as strictly as an answer: the whole of it one
// finite decimal number, and one a double holds in full (not rounded to 0 or
// a subnormal), at least 0, and more than 0 unless `zero_allowed`. Returns
// what is wrong with it, or an empty string. A negative 0 is taken as 0.
std::string ReadBodyValue(const char* value, bool zero_allowed,
                          double& number) {
  bool too_small = false;
  if (std::string problem = ParseNumber(value, number, too_small);
      !problem.empty())
    return problem;
  if (too_small && !std::signbit(number))
    return number == 0 ? "too small: it rounds to 0"
                       : "too small: it rounds to a subnormal number";
  if (too_small || number < 0 || (number == 0 && !zero_allowed))
    return "out of range";
  if (number == 0) number = 0;
  return {};
}

// Sets `field` from `value` or refuses it, naming the option, the value and
// the range it takes.
std::optional<int> SetBodyValue(const char* option, const char* value,
                                const char* range, bool zero_allowed,
                                double& field) {
  double number = 0;
  const std::string problem = ReadBodyValue(value, zero_allowed, number);
  if (!problem.empty())
    return RefuseOption(std::string("invalid value '") + value + "' for " +
                        option + ": " + problem + "; it takes " + range);
  field = number;
  return {};
}

std::optional<int> SetMass(DialogueOptions& options, const char* value) {
  return SetBodyValue("--mass", value, "a mass in kg, more than 0", false,
                      options.body.m);
}

std::optional<int> SetDrag(DialogueOptions& options, const char* value) {
  return SetBodyValue("--drag", value, "a drag factor in kg/m, at least 0",
                      true, options.body.n);
}

// Gravity, a number of m/s² or the name of a world (earth, moon, mars).
std::optional<int> SetGravity(DialogueOptions& options, const char* value) {
  if (const std::optional<double> g = GravityOfWorld(value)) {
    options.body.g = *g;
    return {};
  }
  return SetBodyValue("--gravity", value,
                      "a gravity in m/s², more than 0, or earth, moon or mars",
                      false, options.body.g);
}

std::optional<int> SetHeight(DialogueOptions& options, const char* value) {
  return SetBodyValue("--height", value, "a height in m, at least 0", true,
                      options.body.height);
}

// A number of an option's value in a message, as printf's "%g" writes it.
std::string OptionNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// What the options' values cannot be together: a drag per unit mass k = n/m
// that is not a finite double.
std::optional<int> CheckBody(const Body& body) {
  if (std::isfinite(body.n / body.m)) return {};
  return RefuseOption("--drag=" + OptionNumber(body.n) +
                      " with --mass=" + OptionNumber(body.m) +
                      ": the drag per unit mass, n/m, is more than a double "
                      "can hold");
}

std::optional<int> SetOutput(DialogueOptions& options, const char* file) {
  if (*file == '\0') return RefuseOption("option '--output' needs a file name");
  options.output = file;
  options.output_given = true;
  return {};
}

std::optional<int> SetBody(DialogueOptions& options, const char* name) {
  const NamedBody* const body = FindBody(name);
  if (body == nullptr)
    return RefuseOption(std::string("option '--body' takes ") + BodyNames() +
                        "; not '" + name + '\'');
  options.body.m = body->m;
  options.body.n = body->n;
  return {};
}

// One line a body: its name, its mass and drag factor in the shortest text
// that reads back to the values it is thrown with, and where they come from.
std::optional<int> ListBodies(DialogueOptions&, const char*) {
  const auto shortest = [](double value) {
    char text[kMaxShortestText];
    return std::string(text, WriteShortest(text, value));
  };
  const auto padded = [](std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
  };
  std::string list;
  for (const NamedBody& body : NamedBodies())
    list += padded(body.name, 19) + padded(shortest(body.m), 8) +
            padded(shortest(body.n), 24) + body.figures + '\n';
  return WriteAndCloseStandardOutput(list);
}

// A table name that names a directory is refused before anything is asked.
std::optional<int> RefuseOutputName(const DialogueOptions& options) {
  if (!options.output_given || options.output == kStandardOutputName) return {};
  std::error_code ignored;
  if (!std::filesystem::is_directory(options.output, ignored)) return {};
  std::cerr << "trajectory: --output: " << options.output
            << " is a directory\n";
  return kBadOption;
}

std::optional<int> SetBestAngle(DialogueOptions& options, const char* file) {
  return SetReport("--best-angle", file, options.best_angle,
                   options.best_angle_file);
}

std::optional<int> ShowHelp(DialogueOptions&, const char*) {
  std::ostringstream help;
  WriteUsageLine(help);
  WriteHelpIntroduction(help);
  WriteOptionList(help);
  WriteHelpDetails(help);
  return WriteAndCloseStandardOutput(help.str());
}

std::optional<int> ShowVersion(DialogueOptions&, const char*) {
  return WriteAndCloseStandardOutput(
      "trajectory " TRAJECTORY_VERSION
      "\n"
      "Copyright (C) 2026 The trajectory authors.\n"
      "License MIT <https://opensource.org/license/mit>: you are "
      "free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n");
}

// The option that `word` names, with `value` pointing after its '=' (or
// after its short name, "-oFILE"), if any; null when there is none, or
// when it has a value it does not take.
const Option* Find(const char* word, const char*& value) {
  value = nullptr;
  if (word[1] != '-' && word[1] != '\0') {
    for (const Option& option : kOptions)
      if (option.short_name == word[1]) {
        if (word[2] != '\0') value = word + 2;
        return value == nullptr || option.takes == Takes::kRequired ? &option
                                                                    : nullptr;
      }
    return nullptr;
  }
  const char* const equals = std::strchr(word, '=');
  const std::string_view name =
      equals != nullptr ? std::string_view(word, equals - word) : word;
  value = equals != nullptr ? equals + 1 : nullptr;
  for (const Option& option : kOptions)
    if (name == option.name)
      return value == nullptr || option.takes != Takes::kNothing ? &option
                                                                 : nullptr;
  return nullptr;
}

}  // namespace

std::optional<int> ParseOptions(int argc, const char* const* argv,
                                DialogueOptions& options) {
  for (int i = 1; i < argc && argv[i] != kEndOfOptions; ++i) {
    if (argv[i][0] != '-') continue;
    const char* value = nullptr;
    const Option* option = Find(argv[i], value);
    if (option == nullptr)
      return RefuseOption(std::string("unrecognized option '") + argv[i] +
                          '\'');
    if (option->takes == Takes::kRequired && value == nullptr) {
      // The word after it is its value, whatever it is: "--height -1".
      if (i + 1 == argc)
        return RefuseOption(std::string("option '") + argv[i] +
                            "' requires an argument");
      value = argv[++i];
    }
    if (const std::optional<int> status = option->action(options, value))
      return status;
  }
  if (const std::optional<int> refused = CheckBody(options.body))
    return refused;
  return RefuseOutputName(options);
}
