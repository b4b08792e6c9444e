#pragma once

// Compares two texts of many lines, such as whole tables, in memory that does
// not grow with them: a whole-text diff of two tables of a million lines
// would take gigabytes. Says the sizes, then the first line that differs,
// with its number and a few lines around it from both texts.
//
//   EXPECT_TRUE(SameText(ReadFile(dir / "Myfile.txt"), table)) << what;

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace big_text {

inline std::size_t LinesIn(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
         (text.empty() || text.ends_with('\n') ? 0 : 1);
}

// Where each line starts: the line `number` (from 1) of `text`, or npos.
inline std::size_t LineStart(std::string_view text, std::size_t number) {
  std::size_t at = 0;
  for (std::size_t line = 1; line < number; ++line) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return at;
    ++at;
  }
  return at < text.size() ? at : std::string_view::npos;
}

// Lines `first` to `last` of `text`, numbered, each cut to a readable length.
inline std::string Excerpt(std::string_view text, std::size_t first,
                           std::size_t last, std::size_t marked) {
  constexpr std::size_t kLongest = 160;
  std::string shown;
  std::size_t at = LineStart(text, first);
  for (std::size_t line = first; line <= last; ++line) {
    if (at == std::string_view::npos) {
      if (line == marked)
        shown += "  > " + std::to_string(line) + ": (end of text)\n";
      break;
    }
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(at, end - at);
    const bool cut = content.size() > kLongest;
    shown += (line == marked ? "  > " : "    ") + std::to_string(line) +
             ": \"" + std::string(content.substr(0, kLongest)) +
             (cut ? "\"..." : "\"");
    if (end == text.size()) shown += " (no line end)";
    shown += "\n";
    at = end + 1 < text.size() ? end + 1 : std::string_view::npos;
  }
  return shown;
}

}  // namespace big_text

inline ::testing::AssertionResult SameText(std::string_view got,
                                           std::string_view want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto g =
      std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first;
  const auto offset = static_cast<std::size_t>(g - got.begin());
  const std::size_t line =
      static_cast<std::size_t>(std::count(got.begin(), g, '\n')) + 1;
  constexpr std::size_t kAround = 2;
  const std::size_t first = line > kAround ? line - kAround : 1;
  return ::testing::AssertionFailure()
         << "the texts differ: " << got.size() << " bytes in "
         << big_text::LinesIn(got) << " lines against " << want.size()
         << " bytes in " << big_text::LinesIn(want)
         << " lines wanted; first difference at byte " << offset << ", line "
         << line << "\ngot:\n"
         << big_text::Excerpt(got, first, line + kAround, line) << "wanted:\n"
         << big_text::Excerpt(want, first, line + kAround, line);
}
