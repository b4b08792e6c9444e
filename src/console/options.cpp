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

#include "flight/bodies.h"
#include "system/plot_scripts.h"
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

// Every option there is. A new one is a row here, and a setting in
// DialogueOptions if it needs one.
constexpr Option kOptions[] = {
    {"--help", '\0', Takes::kNothing, nullptr, "show this help and exit",
     ShowHelp},
    {"--version", '\0', Takes::kNothing, nullptr,
     "show the version and the licence and exit", ShowVersion},
    {"--yes", '\0', Takes::kNothing, nullptr,
     "write a table of more than 1 GB without asking",
     [](DialogueOptions& options, const char*) -> std::optional<int> {
       options.assume_yes = true;
       return {};
     }},
    {"--summary", '\0', Takes::kNothing, nullptr,
     "after the table, compare both schemes with a reference",
     [](DialogueOptions& options, const char*) -> std::optional<int> {
       options.summary = true;
       return {};
     }},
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
     [](DialogueOptions& options, const char*) -> std::optional<int> {
       options.csv = true;
       return {};
     }},
    {"--until-landing", '\0', Takes::kNothing, nullptr,
     "end the table at the first row where both schemes have landed",
     [](DialogueOptions& options, const char*) -> std::optional<int> {
       options.until_landing = true;
       return {};
     }},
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

std::optional<int> SetConvergence(DialogueOptions& options, const char* file) {
  if (file != nullptr && *file == '\0')
    return RefuseOption("option '--convergence=' needs a file name");
  options.convergence = true;
  options.convergence_file = file != nullptr ? file : "";
  return {};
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

// A plot script's path as a command line takes it: in double quotes where
// it has a blank, as in C:\Program Files on Windows.
std::string ScriptArgument(const std::string& name) {
  const std::string path = PlotScriptPath(name);
  return path.find(' ') == std::string::npos ? path : '"' + path + '"';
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
  if (file != nullptr && *file == '\0')
    return RefuseOption("option '--best-angle=' needs a file name");
  options.best_angle = true;
  options.best_angle_file = file != nullptr ? file : "";
  return {};
}

std::optional<int> ShowHelp(DialogueOptions&, const char*) {
  std::ostringstream help;
  WriteUsageLine(help);
  help << R"(
Computes the flight of a body thrown from a height H above the ground
through air whose drag grows with the square of the speed (by default
gravity 9.8 m/s², drag 0.3·v² N, mass 1 kg, from the ground: --gravity,
--drag, --mass and --height change them, --body names real balls), steps
two schemes side by side, the semi-implicit (Euler-Cromer) Euler scheme (the
velocity stepped explicitly, the position with the new velocity) and the
implicit (backward) Euler scheme, and writes both paths as a table to
Myfile.txt in the working directory, or where --output says.

It asks three questions on standard input; answers are decimal numbers
separated by white space, so all three may come on one line:
  V0      launch speed in m/s, at least 0
  angle   launch angle above the ground in degrees, more than 0, at most 90;
          from a height above 0, from -90 (straight down) to 90
  step    time step in seconds, more than 0
For example, and a shot put from 2 m:
  printf '10 45 0.1\n' | trajectory
  printf '13.5 38 0.01\n' | trajectory --mass=7.26 --drag=0.00326 --height=2
A table of more than 1 GB (10^9 bytes, counting 42 bytes a row, the least
a row takes) is written only once a fourth answer says y or yes; anything
else, or the end of the input, writes nothing. --yes writes it without
asking.

)";
  WriteOptionList(help);
  help << R"(
The table has one line per time step, from t = 0 to the drag-free flight
time to the ground, (vy + √(vy² + 2·g·H))/g with vy = V0·sin(angle), which
is 2·V0·sin(angle)/g from the ground, and no header. Each line holds four
columns, in metres, the first row being the launch point (0, H):
  x y     position by the semi-implicit scheme
  x1 y1   position by the implicit scheme
Numbers are printf's %g (six significant digits), with exponents of at
least three digits (1.32679e-005); a semi-implicit path that diverges shows
inf, -inf and nan. An old Myfile.txt is replaced only once the new table is
complete; a device or FIFO behind the name is written in place.

With --csv the table is CSV: the header t,x,y,vx,vy,x1,y1,vx1,vy1 (time in
s; the semi-implicit scheme's position in m and velocity in m/s, then the
implicit one's), then one line a row, each number in the shortest text that
reads back to the same double. With --until-landing the table ends at the
first row after the launch where both schemes are at or below the ground.
The summary and the convergence report label the semi-implicit scheme
"explicit", as the CSV header's x, y, vx, vy are its columns.

With --summary, once the table is written, a report on standard output
gives each scheme's flight time, range, top height and speed and angle at
the landing (where the path comes back to y = 0), read off its rows, beside
those of an accurate reference flight of the same body from the same
height, and each scheme's relative error against it.

With --convergence, once the table (and the summary) is written, the same
launch is stepped again at the step and at its halvings, down to step/128
(fewer where their tables together would have more than 50 million rows,
but never fewer than two), without writing those tables. The report gives
each scheme's relative error in flight time, range, top height and impact
speed at every step, and the order they shrink at, log2 of the ratio of
errors at two steps; comment lines start with '#', data lines are numbers.
It goes to standard output, or with --convergence=FILE to FILE, replaced
as Myfile.txt is; a FILE that is the table's file (Myfile.txt or --output's,
by another name, a link or a hard link) is refused.

With --best-angle, once the table (and the summary and the study) is
written, the same speed, step and body are launched at every angle from 1
to 89 degrees, each scheme's and the reference's range is read where the
path comes back to the ground, and each one's best angle is refined to 0.01
degrees between its neighbours. The report gives the three best angles and
ranges, and each scheme's difference from the reference's; its data lines
are an angle and the three ranges. A launch whose flights would step more
than 50 million rows is refused before anything is written. It goes to
standard output, or with --best-angle=FILE to FILE, replaced as Myfile.txt
is; a FILE that is Myfile.txt or the convergence report (by any name) is
refused.

Environment:
  PRINTF_EXPONENT_DIGITS  when it starts with 0, 1 or 2, exponents have at
                          least two digits (1.32679e-05)

Exit status:
  0  the table was written
  1  the table could not be written, or standard input could not be read;
     an old Myfile.txt is left as it was; or the table was written but the
     summary or a report could not be written (an old report file is left
     as it was)
  2  an answer or an option was refused (a body's value out of its range,
     or a flight time or drag per unit mass beyond a double), or a table
     of more than 1 GB was not confirmed; nothing was written

To plot the table as trajectory.png:
  gnuplot )"
       << ScriptArgument("trajectory.gp") << R"(
To plot a convergence report convergence.txt as convergence.png (another
report: gnuplot -e "report='study.txt'" ...):
  gnuplot )"
       << ScriptArgument("convergence.gp") << R"(
To plot a best-angle report best_angle.txt as best_angle.png (another
report: gnuplot -e "report='angles.txt'" ...):
  gnuplot )"
       << ScriptArgument("best_angle.gp") << '\n';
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
