#include "dialogue.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "c_locale.h"
#include "file_replacement.h"
#include "func.h"
#include "standard_input.h"

namespace {

// Reads answers from a file descriptor one word at a time, words being
// separated by white space, and keeps no more of a word than an answer may
// be long, however much input there is.
class AnswerReader {
 public:
  explicit AnswerReader(int fd) : fd_(fd) {}

  enum class Outcome { kWord, kEndOfInput, kTooLong, kReadError };

  // The next word into `word`. A word longer than kMaxAnswerLength is
  // refused as soon as that is known, without reading the rest of it.
  Outcome Next(std::string& word) {
    word.clear();
    int c;
    while ((c = Get()) >= 0 && IsSpace(c)) {
    }
    for (; c >= 0 && !IsSpace(c); c = Get()) {
      if (word.size() == kMaxAnswerLength) return Outcome::kTooLong;
      word += static_cast<char>(c);
    }
    if (c == kFailed) return Outcome::kReadError;
    return word.empty() ? Outcome::kEndOfInput : Outcome::kWord;
  }

  std::error_code error() const { return error_; }
  // Reads that ended with a line end: after one, the user's own Enter has
  // ended the line on a terminal.
  int lines_ended() const { return lines_ended_; }

 private:
  static constexpr int kEnd = -1, kFailed = -2;
  // White space of the "C" locale.
  static bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  int Get() {
    if (at_ == end_ && !Fill()) return error_ ? kFailed : kEnd;
    return static_cast<unsigned char>(buffer_[at_++]);
  }
  bool Fill() {
    // The end stays the end: at a terminal, Ctrl-D ends the input once and
    // for all, as it does for a stream.
    if (ended_) return false;
    const InputRead got = ReadInput(fd_, buffer_, sizeof buffer_);
    error_ = got.error;
    if (got.bytes == 0) {
      ended_ = true;
      return false;
    }
    at_ = 0;
    end_ = got.bytes;
    lines_ended_ += buffer_[end_ - 1] == '\n';
    return true;
  }

  int fd_;
  char buffer_[4096];
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
  std::error_code error_;
  int lines_ended_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest start of `text` that is an unsigned decimal number:
// digits with an optional point, at least one digit, then an optional
// exponent ('e' or 'E', an optional sign, digits). 0 where there is none.
std::size_t DecimalLength(std::string_view text) {
  std::size_t at = 0, digits = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) ++digits;
  if (at < text.size() && text[at] == '.')
    for (++at; at < text.size() && IsDigit(text[at]); ++at) ++digits;
  if (digits == 0) return 0;
  std::size_t end = at;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    while (at < text.size() && IsDigit(text[at])) end = ++at;
  }
  return end;
}

}  // namespace

std::string ParseNumber(std::string_view word, double& value) {
  const std::size_t sign = word.starts_with('+') || word.starts_with('-');
  const std::size_t length = sign + DecimalLength(word.substr(sign));
  if (length == sign) return "not a number";
  // The number read as C reads it, in the "C" locale: the nearest double,
  // or 0 or a subnormal when it is too small for a double.
  value = StrtodInCLocale(std::string(word.substr(0, length)).c_str());
  // A number too large is said to be so even when more follows it.
  if (std::isinf(value)) return "out of the range of a double";
  if (length != word.size()) return "not a number";
  return {};
}

namespace {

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

// The console side of one dialogue: prompts out, refusals on errors.
class Console {
 public:
  Console(int in, std::ostream& out, std::ostream& err, bool shared_terminal)
      : answers_(in), out_(out), err_(err), shared_terminal_(shared_terminal) {}

  // Asks one question. Returns the status that ends the dialogue when the
  // answer is refused or cannot be read, else kTableWritten.
  ExitStatus Ask(const Question& question, double& answer) {
    out_ << question.prompt << std::flush;
    prompt_pending_ = true;
    lines_at_prompt_ = answers_.lines_ended();
    std::string word;
    switch (answers_.Next(word)) {
      case AnswerReader::Outcome::kEndOfInput:
        return Refuse(question.name, "no answer (end of input)");
      case AnswerReader::Outcome::kTooLong:
        return Refuse(question.name, "too long (more than " +
                                         std::to_string(kMaxAnswerLength) +
                                         " characters)");
      case AnswerReader::Outcome::kReadError:
        Refuse(question.name,
               "cannot read standard input: " + answers_.error().message());
        return kCannotRead;
      case AnswerReader::Outcome::kWord:
        break;
    }
    if (const std::string problem = ParseNumber(word, answer); !problem.empty())
      return Refuse(question.name, problem);
    if (!question.acceptable(answer))
      return Refuse(question.name, question.range);
    return kTableWritten;
  }

  // Ends the prompt line: the table follows.
  void EndPrompts() {
    out_ << '\n' << std::flush;
    prompt_pending_ = false;
  }

  // One line on the error stream, on a line of its own at a terminal where
  // a prompt is still open (no Enter since it was written).
  ExitStatus Refuse(const char* name, const std::string& problem) {
    if (shared_terminal_ && prompt_pending_ &&
        answers_.lines_ended() == lines_at_prompt_)
      out_ << '\n';
    out_.flush();
    err_ << "trajectory: " << name << ": " << problem << '\n';
    return kAnswerRefused;
  }

 private:
  AnswerReader answers_;
  std::ostream& out_;
  std::ostream& err_;
  bool shared_terminal_;
  bool prompt_pending_ = false;
  int lines_at_prompt_ = 0;
};

}  // namespace

ExitStatus RunDialogue(int in, std::ostream& out, std::ostream& err,
                       const char* filename, bool shared_terminal) {
  Console console(in, out, err, shared_terminal);
  double V0 = 0, angle = 0, step = 0;
  ExitStatus status = console.Ask(kSpeed, V0);
  if (!status) status = console.Ask(kAngle, angle);
  if (!status) status = console.Ask(kStep, step);
  if (status) return status;
  console.EndPrompts();

  func f1(V0, angle, step);
  if (!std::isfinite(f1.flight_time()))
    return console.Refuse(kSpeed.name,
                          "too large: the flight time without drag, "
                          "2·V0·sin(angle)/g, is beyond the range of a double");
  if (f1.amountint == std::numeric_limits<int>::min())
    return console.Refuse(
        kStep.name,
        "too small for this flight: the table would have more than " +
            std::to_string(kMaxRows) + " rows");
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

void PrintUsage(std::ostream& out) {
  out << R"(Usage: trajectory [--help | --version]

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

The table has one line per time step, from t = 0 to the drag-free flight
time 2·V0·sin(angle)/g, and no header. Each line holds four columns, in
metres:
  x y     position by the explicit scheme
  x1 y1   position by the implicit scheme
Numbers are printf's %g (six significant digits), with exponents of at
least three digits (1.32679e-005); an explicit path that diverges shows
inf, -inf and nan. An old Myfile.txt is replaced only once the new table is
complete; a device or FIFO behind the name is written in place.

Environment:
  PRINTF_EXPONENT_DIGITS  when it starts with 0, 1 or 2, exponents have at
                          least two digits (1.32679e-05)

Exit status:
  0  the table was written
  1  the table could not be written, or standard input could not be read;
     an old Myfile.txt is left as it was
  2  an answer was refused; nothing was written

To plot the table as trajectory.png, run gnuplot on the script installed
in share/trajectory/ beside the program's bin/ directory:
  gnuplot /usr/local/share/trajectory/trajectory.gp
)";
}
