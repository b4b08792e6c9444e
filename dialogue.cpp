#include "dialogue.h"

#include <cctype>
#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "func.h"

namespace {

// Reads one answer as a formatted double. Returns what is wrong with it, or
// an empty string when it is a number. A number must end at white space or
// at the end of input, so "10abc" is refused rather than split in two.
std::string read_number(std::istream& in, double& value) {
  in >> std::ws;
  if (in.eof()) return "no answer (end of input)";
  if (!(in >> value)) {
    if (std::isinf(value) ||
        std::fabs(value) == std::numeric_limits<double>::max())
      return "out of the range of a double";
    return "not a number";
  }
  if (!in.eof() && !std::isspace(in.peek())) return "not a number";
  return {};
}

struct Question {
  const char* prompt;
  const char* name;                  // for error messages
  bool (*acceptable)(double value);  // the range the answer must lie in
  const char* range;                 // that range, said in words
};

const Question kSpeed{" enter V0 = ", "launch speed",
                      [](double v) { return std::isfinite(v) && v >= 0; },
                      "must be at least 0"};
const Question kAngle{" enter an angle , 0 < angle <= 90, angle = ",
                      "launch angle", [](double a) { return a > 0 && a <= 90; },
                      "must be more than 0 and at most 90 degrees"};
const Question kStep{"\n enter step of time ", "time step",
                     [](double s) { return std::isfinite(s) && s > 0; },
                     "must be more than 0"};

}  // namespace

static bool refuse(std::ostream& out, std::ostream& err, const char* name,
                   const std::string& problem) {
  out.flush();
  err << "trajectory: " << name << ": " << problem << '\n';
  return false;
}

static bool ask(std::istream& in, std::ostream& out, std::ostream& err,
                const Question& question, double& answer) {
  out << question.prompt << std::flush;
  const std::string problem = read_number(in, answer);
  if (!problem.empty()) return refuse(out, err, question.name, problem);
  if (!question.acceptable(answer))
    return refuse(out, err, question.name, question.range);
  return true;
}

ExitStatus RunDialogue(std::istream& in, std::ostream& out, std::ostream& err,
                       const char* filename) {
  double V0 = 0, angle = 0, step = 0;
  if (!ask(in, out, err, kSpeed, V0) || !ask(in, out, err, kAngle, angle) ||
      !ask(in, out, err, kStep, step))
    return kAnswerRefused;
  out << '\n' << std::flush;

  func f1(V0, angle, step);
  if (f1.amountint == std::numeric_limits<int>::min()) {
    refuse(out, err, kStep.name,
           "too small for this flight: the table would have more than "
           "2147483647 rows");
    return kAnswerRefused;
  }
  if (const WriteError error = f1.SaveFile(filename)) {
    if (error.replaced)
      err << "trajectory: " << filename
          << " is replaced, but its directory could not be synced: "
          << error.reason << '\n';
    else
      err << "trajectory: cannot write " << filename << ": " << error.reason
          << '\n';
    return kCannotWrite;
  }
  return kTableWritten;
}
