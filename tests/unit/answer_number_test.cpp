// Reading an answer as a number: the same words accepted and refused, with
// the same values, as a reading by std::from_chars (where the C++ library
// has it for double), and the same whatever locale the process is in.

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/dialogue.h"

namespace {

#if defined(__cpp_lib_to_chars) || defined(_GLIBCXX_RELEASE)
constexpr bool kHasFromChars = true;

// The reading the program had before: from_chars, and C's strtod to tell
// a number too large from one too small and to give the latter's value.
std::string FromCharsReading(std::string_view word, double& value,
                             bool& too_small) {
  const auto is_digit_or_point = [](char c) {
    return (c >= '0' && c <= '9') || c == '.';
  };
  const std::size_t sign = word.starts_with('+') || word.starts_with('-');
  if (word.size() == sign || !is_digit_or_point(word[sign]))
    return "not a number";
  if (word.starts_with('+')) word.remove_prefix(1);
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  if (error == std::errc::invalid_argument) return "not a number";
  if (error == std::errc::result_out_of_range) {
    value = std::strtod(std::string(word.data(), stop).c_str(), nullptr);
    if (std::isinf(value)) return "out of the range of a double";
  }
  if (stop != end) return "not a number";
  too_small = error == std::errc::result_out_of_range ||
              (value != 0 && std::fabs(value) < DBL_MIN);
  return {};
}
#else
constexpr bool kHasFromChars = false;
std::string FromCharsReading(std::string_view, double&, bool&) { return {}; }
#endif

// Words near the edges: of a double's range, of rounding, of the grammar.
const char* const kEdgeWords[] = {
    "0", "-0", "+0", "00", "0.", ".0", ".", "-.", "+.", "-", "+", "", "e", "1e",
    "1e+", "1e-", "1e+5", "1E5", "1e5.", "1.e5", ".e5", "1.5e-3x", "1..5",
    "--1", "+-1", "-+1", "1-", "0x10", "0x1p3", "0X1P3", "nan", "inf", "-inf",
    "infinity", "1,5", "1_000", "1 ", " 1", "١",
    // range of a double
    "1.7976931348623157e308", "1.7976931348623158e308",
    "1.79769313486231580793728971405301e308", "1.7976931348623159e308",
    "1.797693134862315807937289714053035e+308", "2e308", "1e309", "-1e309",
    "1e999", "1e999abc", "-1e999x", "1e99999999999999999999",
    "2.2250738585072014e-308", "2.2250738585072011e-308",
    "4.9406564584124654e-324", "2.4703282292062328e-324",
    "2.4703282292062327e-324", "2.4703282292062327e-324x", "1e-324", "1e-400",
    "1e-400abc", "-1e-400", "1e-99999999999999999999",
    "0.000000000000000000000000000000000000000000000000001e-300",
    // rounding
    "0.1", "0.30000000000000004", "9007199254740993", "9007199254740992.5",
    "9007199254740993.0000000000000000000000000000001",
    "1.00000000000000011102230246251565404236316680908203125",
    "1.00000000000000011102230246251565404236316680908203124",
    "1.00000000000000011102230246251565404236316680908203126"};

// Random words made of what numbers are made of, and of a few things that
// are not.
std::string RandomWord(std::mt19937_64& random) {
  constexpr char kLetters[] = "0123456789012345678901234567890123456789..eE+-x";
  std::string word;
  const int length = static_cast<int>(random() % 40);
  for (int i = 0; i < length; ++i)
    word += kLetters[random() % (sizeof kLetters - 1)];
  if (random() % 4 == 0) {
    word += 'e';
    word += std::to_string(static_cast<int>(random() % 700) - 350);
  }
  return word;
}

// The words of the fuzzer's seeds, split at white space as the dialogue
// splits them.
std::vector<std::string> SeedWords() {
  std::vector<std::string> words;
  for (const auto& entry :
       std::filesystem::directory_iterator(FUZZ_SEEDS_DIRECTORY)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string word;
    while (in >> word) words.push_back(word);
  }
  return words;
}

void ExpectReadAsFromCharsDoes(const std::string& word) {
  double value = 0, expected = 0;
  bool too_small = false, expected_too_small = false;
  const std::string problem = ParseNumber(word, value, too_small);
  EXPECT_EQ(problem, FromCharsReading(word, expected, expected_too_small))
      << word;
  if (problem.empty()) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value),
              std::bit_cast<std::uint64_t>(expected))
        << word;
    EXPECT_EQ(too_small, expected_too_small) << word;
  }
}

TEST(AnswerNumber, ReadsAsFromCharsDid) {
  if (!kHasFromChars)
    GTEST_SKIP() << "this C++ library has no from_chars "
                    "for double to compare with";
  for (const char* word : kEdgeWords) ExpectReadAsFromCharsDoes(word);
  for (const std::string& word : SeedWords()) ExpectReadAsFromCharsDoes(word);
  std::mt19937_64 random(14);
  for (int i = 0; i < 300000; ++i)
    ExpectReadAsFromCharsDoes(RandomWord(random));
  // Doubles written out in full, in every notation printf has.
  for (int i = 0; i < 100000; ++i) {
    const double number = std::bit_cast<double>(random());
    if (!std::isfinite(number)) continue;
    char text[64];
    for (const char* format : {"%.17g", "%.3e", "%a", "%.40f"}) {
      std::snprintf(text, sizeof text, format, number);
      ExpectReadAsFromCharsDoes(text);
    }
  }
}

// An independent judge: what is refused, and the values of the edges.
TEST(AnswerNumber, RefusesAndReadsTheEdges) {
  struct Case {
    const char* word;
    const char* problem;
    double value;
    bool too_small;
  } cases[] = {
      {"0.5", "", 0.5, false},
      {"-12.5e-1", "", -1.25, false},
      {"+.5E1", "", 5, false},
      {"10.", "", 10, false},
      {"0e-999", "", 0, false},
      {"1.7976931348623157e308", "", 1.7976931348623157e308, false},
      {"2.2250738585072014e-308", "", 2.2250738585072014e-308, false},
      {"4.9406564584124654e-324", "", 4.9406564584124654e-324, true},
      {"1e-400", "", 0, true},
      {"-1e-400", "", 0, true},
      {"2e308", "out of the range of a double", 0, false},
      {"-1e999x", "out of the range of a double", 0, false},
      {"1e-400x", "not a number", 0, false},
      {"0x1p3", "not a number", 0, false},
      {"nan", "not a number", 0, false},
      {"inf", "not a number", 0, false},
      {".", "not a number", 0, false},
      {"1e", "not a number", 0, false},
      {"1,5", "not a number", 0, false},
  };
  for (const Case& c : cases) {
    double value = -1;
    bool too_small = false;
    EXPECT_EQ(ParseNumber(c.word, value, too_small), c.problem) << c.word;
    if (*c.problem == '\0') {
      EXPECT_EQ(value, c.value) << c.word;
      EXPECT_EQ(too_small, c.too_small) << c.word;
    }
  }
}

// A locale whose decimal point is a comma: on Windows one of its own, on
// POSIX systems one made from the system's sources into a scratch
// directory; empty where that cannot be done.
#if defined(_WIN32)
std::string CommaLocale(const std::filesystem::path&) {
  return "German_Germany.1252";
}
#else
std::string CommaLocale(const std::filesystem::path& directory) {
  const std::string command = "localedef -i de_DE -f UTF-8 '" +
                              (directory / "de_DE.UTF-8").string() +
                              "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  setenv("LOCPATH", directory.c_str(), 1);
  return "de_DE.UTF-8";
}
#endif

TEST(AnswerNumber, ReadsTheSameInALocaleWithADecimalComma) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() /
      ("answer_number." + std::to_string(std::random_device{}()));
  std::filesystem::create_directory(directory);
  const std::string name = CommaLocale(directory);
  const char* const set =
      name.empty() ? nullptr : std::setlocale(LC_ALL, name.c_str());
  std::filesystem::remove_all(directory);
  if (set == nullptr) GTEST_SKIP() << "no locale with a decimal comma here";
  ASSERT_EQ(std::strtod("0,5", nullptr), 0.5);  // the locale is in force
  double value = 0;
  bool too_small = false;
  EXPECT_EQ(ParseNumber("0.5", value, too_small), "");
  EXPECT_EQ(value, 0.5);
  EXPECT_EQ(ParseNumber("0,5", value, too_small), "not a number");
  EXPECT_EQ(ParseNumber("1e999", value, too_small),
            "out of the range of a double");
  std::setlocale(LC_ALL, "C");
}

}  // namespace
