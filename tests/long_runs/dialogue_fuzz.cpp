// Arbitrary bytes as the dialogue's standard input, through the real
// dialogue, record and table code, writing into a scratch directory. Either
// a complete table comes out, one well-formed row for each row of the
// record, or the answer is refused with one line of error and nothing is
// written; never a temporary file left, a crash, a leak or undefined
// behaviour (the sanitizers watch for those).

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "console/dialogue.h"
#include "flight/func.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrompts =
    " enter V0 = "
    " enter an angle , 0 < angle <= 90, angle = "
    "\n enter step of time "
    "\n";

// Stops the fuzzer with the broken promise.
void Require(bool kept, const char* promise) {
  if (kept) return;
  std::fprintf(stderr, "broken: %s\n", promise);
  abort();
}

// A scratch directory in the temporary directory, removed with what is in
// it when the fuzzer exits.
class Scratch {
 public:
  Scratch() {
    std::string pattern =
        (fs::temp_directory_path() / "dialogue_fuzz.XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "a scratch directory");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& ScratchDirectory() {
  static const Scratch scratch;
  return scratch.path();
}

// The number text: "nan", "inf", "-inf", or a %g number with six digits
// at most and an exponent of two or three digits.
bool IsNumber(std::string_view text) {
  if (text == "nan") return true;
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text == "inf") return true;
  std::size_t at = 0, digits = 0;
  const auto take_digits = [&] {
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  digits = take_digits();
  if (digits == 0) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (take_digits() == 0) return false;
  }
  if (at < text.size() && text[at] == 'e') {
    if (++at == text.size() || (text[at] != '+' && text[at] != '-'))
      return false;
    ++at;
    const std::size_t exponent = take_digits();
    if (exponent < 2 || exponent > 3) return false;
  }
  return at == text.size();
}

// Four fields, each a blank and a number right-aligned in nine columns (a
// longer number after just the one blank), then a blank.
bool IsTableRow(std::string_view row) {
  for (int field = 0; field < 4; ++field) {
    std::size_t blanks = 0;
    while (blanks < row.size() && row[blanks] == ' ') ++blanks;
    std::size_t end = blanks;
    while (end < row.size() && row[end] != ' ') ++end;
    const std::size_t length = end - blanks;
    const std::size_t expected_blanks = length < 9 ? 10 - length : 1;
    if (blanks != expected_blanks || !IsNumber(row.substr(blanks, length)))
      return false;
    row.remove_prefix(end);
  }
  return row == " ";
}

// The row count the record gives for the answers, read as the dialogue
// reads them; -1 when they are not three numbers.
long long RowsFor(const std::string& input) {
  std::istringstream in(input);
  double speed, angle, step;
  if (!(in >> speed >> angle >> step)) return -1;
  return func(speed, angle, step).amountint;
}

void CheckTable(const fs::path& table, long long rows) {
  std::ifstream in(table, std::ios::binary);
  Require(in.good(), "a written table exists");
  std::string row;
  long long count = 0;
  while (std::getline(in, row)) {
    Require(IsTableRow(row), "every row is four well-formed fields");
    ++count;
  }
  Require(count == rows, "the table has the record's row count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Very long tables are correct but slow; they are left to other tests.
  if (RowsFor(input) > 1000) return 0;

  const fs::path table = ScratchDirectory() / "Myfile.txt";
  // The input as a file the dialogue reads, as it reads standard input.
  const int in = memfd_create("input", MFD_CLOEXEC);
  Require(in >= 0 && write(in, data, size) == static_cast<ssize_t>(size) &&
              lseek(in, 0, SEEK_SET) == 0,
          "the input in a file");
  std::ostringstream out, err;
  const ExitStatus status = RunDialogue(in, out, err, table.c_str(), false);
  close(in);

  if (status == kTableWritten) {
    Require(err.str().empty(), "a written table comes with no error");
    Require(out.str() == kPrompts, "the console shows the prompts alone");
    CheckTable(table, RowsFor(input));
  } else {
    Require(status == kAnswerRefused, "only a refusal stops a run here");
    const std::string message = err.str();
    Require(message.starts_with("trajectory: ") &&
                message.find('\n') == message.size() - 1,
            "a refusal is one line of error");
    Require(!fs::exists(table), "a refusal writes nothing");
  }
  for (const auto& entry : fs::directory_iterator(ScratchDirectory()))
    Require(entry.path() == table, "no temporary file is left");
  fs::remove(table);
  return 0;
}
