#include "console/dialogue.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "console/best_angle_report.h"
#include "console/convergence_report.h"
#include "console/save_file.h"
#include "flight/func.h"
#include "flight/summary.h"
#include "system/c_locale.h"
#include "system/file_types.h"
#include "system/same_file.h"
#include "system/standard_input.h"
#include "text/number_text.h"

namespace {

// Reads answers from a file descriptor one word at a time, words being
// separated by white space, and keeps no more of a word than an answer may
// be long, however much input there is.
class AnswerReader {
 public:
  explicit AnswerReader(int fd) : fd_(fd) {}

  enum class Outcome { kWord, kEndOfInput, kTooLong, kReadError };

  // The next word into `word`, wherever it is. A word longer than
  // kMaxAnswerLength is refused as soon as that is known, without reading
  // the rest of it.
  Outcome Next(std::string& word) {
    int c;
    while ((c = Get()) >= 0 && IsSpace(c)) {
    }
    return WordFrom(c, word);
  }

  // The answer to a question asked after the last word read: the next word
  // on that word's line, or where none is left there, the first word of the
  // next line. A line with no word is an answer too, an empty `word`.
  Outcome NextOnLine(std::string& word) {
    int c = SkipBlanks();
    if (c == '\n' && !line_ended_) c = SkipBlanks();
    if (c == '\n') {
      word.clear();
      line_ended_ = true;
      return Outcome::kWord;
    }
    return WordFrom(c, word);
  }

  std::error_code error() const { return error_; }
  // Reads that ended with a line end: after one, the user's own Enter has
  // ended the line on a terminal.
  int lines_ended() const { return lines_ended_; }

 private:
  static constexpr int kEnd = -1, kFailed = -2;
  // White space of the "C" locale.
  static bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // The word that starts with `c`, and whether the character that ends it
  // ends its line too.
  Outcome WordFrom(int c, std::string& word) {
    word.clear();
    for (; c >= 0 && !IsSpace(c); c = Get()) {
      if (word.size() == kMaxAnswerLength) return Outcome::kTooLong;
      word += static_cast<char>(c);
    }
    line_ended_ = c == '\n';
    if (c == kFailed) return Outcome::kReadError;
    return word.empty() ? Outcome::kEndOfInput : Outcome::kWord;
  }

  // Reads past white space within a line; returns the first character
  // that is not such, a line end, or the end.
  int SkipBlanks() {
    int c;
    while ((c = Get()) >= 0 && c != '\n' && IsSpace(c)) {
    }
    return c;
  }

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
  bool line_ended_ = false;  // by the character after the last word read
  std::error_code error_;
  int lines_ended_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest start of `text` that is an unsigned decimal number:
// digits with an optional point, at least one digit, then an optional
// exponent ('e' or 'E', an optional sign, digits). 0 where there is none.
// Whether a digit before the exponent is not 0 goes to `nonzero`.
std::size_t DecimalLength(std::string_view text, bool& nonzero) {
  std::size_t at = 0, digits = 0;
  nonzero = false;
  const auto take_digits = [&] {
    for (; at < text.size() && IsDigit(text[at]); ++at, ++digits)
      nonzero = nonzero || text[at] != '0';
  };
  take_digits();
  if (at < text.size() && text[at] == '.') ++at, take_digits();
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

std::string ParseNumber(std::string_view word, double& value, bool& too_small) {
  const std::size_t sign = word.starts_with('+') || word.starts_with('-');
  bool nonzero = false;
  const std::size_t length = sign + DecimalLength(word.substr(sign), nonzero);
  if (length == sign) return "not a number";
  // The number read as C reads it, in the "C" locale: the nearest double,
  // or 0 or a subnormal when it is too small for a normal one.
  value = StrtodInCLocale(std::string(word.substr(0, length)).c_str());
  // A number too large is said to be so even when more follows it.
  if (std::isinf(value)) return "out of the range of a double";
  if (length != word.size()) return "not a number";
  too_small = value == 0 ? nonzero : std::fabs(value) < DBL_MIN;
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
// From above the ground a throw may be level or downward too; the prompt
// keeps its words, and the refusal says the range that applies.
const Question kAngleFromAHeight{
    kAngle.prompt, kAngle.name, [](double a) { return a >= -90 && a <= 90; },
    "must be at least -90 and at most 90 degrees from a height above 0"};
const Question kStep{"\n enter step of time ", "time step",
                     [](double s) { return std::isfinite(s) && s > 0; },
                     "must be more than 0"};

// Whether a confirming answer says yes: "y" or "yes", in any case.
bool IsYes(std::string_view word) {
  std::string folded(word.substr(0, 4));
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded == "y" || folded == "yes";
}

// The console side of one dialogue: prompts out, refusals on errors. The
// prompts are for whoever watches; an output that fails (closed, full, a
// broken pipe) only leaves them unseen.
class Console {
 public:
  Console(int in, std::ostream& out, std::ostream& err, bool shared_terminal)
      : answers_(in), out_(out), err_(err), shared_terminal_(shared_terminal) {}

  // Asks one question. Returns the status that ends the dialogue when the
  // answer is refused or cannot be read, or nothing when it is taken.
  std::optional<ExitStatus> Ask(const Question& question, double& answer) {
    std::string word;
    switch (Prompt(question.prompt, word, &AnswerReader::Next)) {
      case AnswerReader::Outcome::kEndOfInput:
        return Refuse(question.name, "no answer (end of input)");
      case AnswerReader::Outcome::kTooLong:
        return Refuse(question.name, "too long (more than " +
                                         std::to_string(kMaxAnswerLength) +
                                         " characters)");
      case AnswerReader::Outcome::kReadError:
        return RefuseUnreadable(question.name);
      case AnswerReader::Outcome::kWord:
        break;
    }
    bool too_small = false;
    if (const std::string problem = ParseNumber(word, answer, too_small);
        !problem.empty())
      return Refuse(question.name, problem);
    if (too_small && !std::signbit(answer))
      return Refuse(question.name, answer == 0 ? "too small: it rounds to 0"
                                               : "too small: it rounds to a "
                                                 "subnormal number");
    // No range takes a number below 0, so a negative one too small for a
    // double is out of it as well.
    if (too_small || !question.acceptable(answer))
      return Refuse(question.name, question.range);
    return std::nullopt;
  }

  // Asks whether to write a table of at least `bytes`, or with
  // `until_landing` of at least `bytes` unless both schemes land before
  // the drag-free flight time (its row count is an upper bound then); only
  // "y" or "yes" says to, and an empty answer (Enter alone) says no, as
  // [y/N] means. Returns the status that ends the dialogue, or nothing when
  // the answer is yes.
  std::optional<ExitStatus> ConfirmLargeTable(std::uintmax_t bytes,
                                              bool until_landing) {
    const std::string size =
        HumanSize(bytes) +
        (until_landing ? " unless both schemes land before the drag-free "
                         "flight time"
                       : "");
    std::string word;
    const AnswerReader::Outcome outcome =
        Prompt(" the table will take at least " + size + "; write it? [y/N] ",
               word, &AnswerReader::NextOnLine);
    if (outcome == AnswerReader::Outcome::kReadError)
      return RefuseUnreadable("table size");
    if (outcome == AnswerReader::Outcome::kWord && IsYes(word)) {
      EndPrompts();
      return std::nullopt;
    }
    return Refuse("table size",
                  "at least " + size +
                      ", not written; take a larger time step, or answer y "
                      "or run with --yes to write it");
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
  // Shows `prompt` and reads the word that answers it, as `read` finds it.
  AnswerReader::Outcome Prompt(
      const std::string& prompt, std::string& word,
      AnswerReader::Outcome (AnswerReader::*read)(std::string&)) {
    out_ << prompt << std::flush;
    prompt_pending_ = true;
    lines_at_prompt_ = answers_.lines_ended();
    return (answers_.*read)(word);
  }

  ExitStatus RefuseUnreadable(const char* name) {
    Refuse(name, "cannot read standard input: " + answers_.error().message());
    return kCannotRead;
  }

  AnswerReader answers_;
  std::ostream& out_;
  std::ostream& err_;
  bool shared_terminal_;
  bool prompt_pending_ = false;
  int lines_at_prompt_ = 0;
};

bool IsStandardOutputName(std::string_view filename) {
  return filename == kStandardOutputName;
}

// The table's file as a message names it.
const char* TableFileName(const char* filename) {
  return IsStandardOutputName(filename) ? NameOf(StandardStream::kOutput)
                                        : filename;
}

// Whether a report's file, `report`, is the table's file, `filename`, by
// the rule of system/same_file.h; with the table on standard output, the
// file standard output is open on (a file the shell redirected it to).
bool NamesTheTable(const std::string& report, const char* filename) {
  return IsStandardOutputName(filename)
             ? NamesStandardOutput(report.c_str())
             : NameTheSameFile(report.c_str(), filename);
}

// Another output of the run that a report's file names: what it is and
// its name, or none.
struct OutputNamed {
  const char* what = nullptr;
  const char* name = nullptr;
  explicit operator bool() const { return what != nullptr; }
};

// What a report's file, `file` (none when empty), names of the run's other
// outputs, by the rule of system/same_file.h: the table's file, `filename`,
// or the convergence report's, `convergence_file` (none when empty), for a
// report written after it.
OutputNamed ReportNames(const std::string& file, const char* filename,
                        const std::string& convergence_file = {}) {
  if (file.empty()) return {};
  if (NamesTheTable(file, filename))
    return {"the table's file", TableFileName(filename)};
  if (!convergence_file.empty() &&
      NameTheSameFile(file.c_str(), convergence_file.c_str()))
    return {"the convergence report's file", convergence_file.c_str()};
  return {};
}

// The refusal, before anything is asked, of a report's file, `file`, that
// names another output of the run: says so and returns true when `named`.
bool RefusedUpFront(const char* option, const std::string& file,
                    const OutputNamed& named, std::ostream& err) {
  if (named)
    err << "trajectory: " << option << '=' << file << " names " << named.what
        << ", " << named.name << '\n';
  return static_cast<bool>(named);
}

// The refusal of a report that would replace a file just written, `named`
// (the table's file, or the convergence report's): that stands, and the
// report is not written.
ExitStatus RefuseReportOver(const char* option, const std::string& report,
                            const OutputNamed& named, std::ostream& err) {
  err << "trajectory: " << option << '=' << report << " names " << named.what
      << ", " << named.name
      << ", now that it is written: the report is not written\n";
  return kCannotWrite;
}

// The summary after a written table, on `out`, the stream `out_name`; a
// summary that cannot be written there is a failure like any other.
ExitStatus ReportSummary(const FlightSummary& summary, std::ostream& out,
                         const char* out_name, std::ostream& err) {
  summary.Write(out);
  if (out.flush()) return kTableWritten;
  err << "trajectory: cannot write the summary to " << out_name << '\n';
  return kCannotWrite;
}

}  // namespace

StandardStream ReportStream(std::string_view table_name) {
  return IsStandardOutputName(table_name) ? StandardStream::kError
                                          : StandardStream::kOutput;
}

const char* NameOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return "standard input";
    case StandardStream::kOutput:
      return "standard output";
    case StandardStream::kError:
      break;
  }
  return "standard error";
}

std::string TableName(const char* filename) {
  if (IsStandardOutputName(filename)) return "the table to standard output";
  return filename;
}

ExitStatus RunDialogue(int in, std::ostream& out, std::ostream& err,
                       const char* filename, bool shared_terminal,
                       const DialogueOptions& options) {
  // The report would replace the table just written (Myfile.txt or the
  // file --output names; none on standard output): refused before a
  // question is asked.
  if (RefusedUpFront("--convergence", options.convergence_file,
                     ReportNames(options.convergence_file, filename), err) ||
      RefusedUpFront("--best-angle", options.best_angle_file,
                     ReportNames(options.best_angle_file, filename,
                                 options.convergence_file),
                     err))
    return kBadOption;
  Console console(in, out, err, shared_terminal);
  Launch launch{.speed0 = 0, .angle0 = 0, .step = 0, .body = options.body};
  std::optional<ExitStatus> refused = console.Ask(kSpeed, launch.speed0);
  if (!refused)
    refused = console.Ask(launch.body.height > 0 ? kAngleFromAHeight : kAngle,
                          launch.angle0);
  if (!refused) refused = console.Ask(kStep, launch.step);
  if (refused) return *refused;
  console.EndPrompts();

  func f1(launch);
  // From the ground the flight time without drag, 2·V0·sin(angle)/g, is
  // below V0 whenever g > 2; a weaker gravity or a height may take it past
  // what a double holds. The row count may not fit either.
  if (!std::isfinite(f1.flight_time()))
    return console.Refuse(
        "flight time",
        "with --gravity=" + NumberText(f1.g) +
            " and --height=" + NumberText(f1.height) +
            " this launch's flight time without drag is more than a double "
            "can hold");
  f1.until_landing = options.until_landing;
  if (f1.amountint == std::numeric_limits<int>::min())
    return console.Refuse(
        kStep.name,
        "too small for this flight: the table would have more than " +
            std::to_string(kMaxRows) + " rows");
  if (options.best_angle)
    if (const std::string refusal = BestAngleRefusal(launch); !refusal.empty())
      return console.Refuse("--best-angle", refusal);
  const TableFormat format =
      options.csv ? TableFormat::kCsv : TableFormat::kColumns;
  // Every row the drag-free flight has: the rows it writes, or with
  // --until-landing the most it may.
  const std::uintmax_t least = LeastTableSize(
      static_cast<std::uintmax_t>(std::max(f1.amountint, 0)), format);
  if (least > kConfirmAbove && !options.assume_yes)
    if (const std::optional<ExitStatus> no =
            console.ConfirmLargeTable(least, options.until_landing))
      return *no;
  // The summary watches the rows as they are stepped for the table.
  std::optional<FlightSummary> summary;
  if (options.summary) f1.observer = &summary.emplace(launch);
  const bool to_standard_output = IsStandardOutputName(filename);
  if (const WriteError error = f1.SaveFile(
          TableDestination{to_standard_output ? nullptr : filename, format})) {
    if (error.replaced)
      err << "trajectory: " << filename
          << " is replaced, but its directory could not be synced: "
          << error.reason << '\n';
    else
      err << "trajectory: cannot write " << TableName(filename) << ": "
          << error.reason << '\n';
    return kCannotWrite;
  }
  // The reports go where the prompts went.
  const char* const out_name = NameOf(ReportStream(filename));
  ExitStatus status = kTableWritten;
  if (summary) status = ReportSummary(*summary, out, out_name, err);
  if (options.convergence) {
    // Asked again now that the table stands, by its file's identity: a
    // name that reached nothing at the start may reach the table now (a
    // link that dangled, where the system's rule cannot follow one).
    const OutputNamed named = ReportNames(options.convergence_file, filename);
    const ExitStatus studied =
        named ? RefuseReportOver("--convergence", options.convergence_file,
                                 named, err)
              : ReportConvergence(launch, options.convergence_file, out,
                                  out_name, err);
    if (!status) status = studied;
  }
  if (options.best_angle) {
    // Asked again, as the convergence report's name is, now that the table
    // and that report stand.
    const OutputNamed named = ReportNames(options.best_angle_file, filename,
                                          options.convergence_file);
    const ExitStatus searched =
        named ? RefuseReportOver("--best-angle", options.best_angle_file, named,
                                 err)
              : ReportBestAngle(launch, options.best_angle_file, out, out_name,
                                err);
    if (!status) status = searched;
  }
  return status;
}
