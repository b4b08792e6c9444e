#pragma once

// The table's number text: printf's "%g" with precision 6 in the "C" locale
// (six significant digits, plain notation for decimal exponents -4..5,
// exponent notation otherwise, trailing zeros dropped), with two changes:
// the exponent has at least three digits ("1.32679e-005") unless the user
// asks for two, and a NaN is always "nan", whatever its sign bit.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

// A size in bytes for people, in decimal units: "512 bytes", "6.1 MB".
std::string HumanSize(std::uintmax_t bytes);

// Longest text a number can have: "-1.79769e+308".
inline constexpr int kMaxNumberText = 13;
// Room the writers below need at `out`: they store whole words, so they may
// scribble on bytes past the end of the text they return.
inline constexpr int kNumberRoom = 32;

// Minimum exponent digits: 3, or 2 when the environment variable
// PRINTF_EXPONENT_DIGITS is set and starts with 0, 1 or 2.
int ExponentDigitsFromEnvironment();

// Writes the text of `value` at `out` (kNumberRoom bytes, no terminating
// NUL) and returns the end of the text.
char* WriteNumber(char* out, double value, int exponent_digits);

// The text of `value` as the table writes it, for reports and messages.
std::string NumberText(double value,
                       int exponent_digits = ExponentDigitsFromEnvironment());

// Writes one table field: a blank, then the number right-aligned in nine
// columns. A longer text keeps its blank, so fields never run together.
// Needs kNumberRoom bytes at `out`; returns the end of the field.
char* WriteField(char* out, double value, int exponent_digits);

// The platform's text line end, which a text-mode stream writes for '\n':
// "\r\n" on Windows, "\n" elsewhere. The build says which.
inline constexpr std::string_view kTextLineEnd =
    TRAJECTORY_CRLF_LINE_ENDS ? "\r\n" : "\n";

// Longest row: four fields of at most 1 + kMaxNumberText characters, a
// blank and a line end.
inline constexpr int kMaxRowLength =
    4 * (1 + kMaxNumberText) + 1 + static_cast<int>(kTextLineEnd.size());

// Room a row needs at `out`: its longest text, plus the scratch the last
// field may touch past it.
inline constexpr int kRowRoom = kMaxRowLength + kNumberRoom;

// Shortest row: four fields of ten characters, a blank and a line end.
inline constexpr int kMinRowLength =
    4 * 10 + 1 + static_cast<int>(kTextLineEnd.size());

// Writes one table row: the four fields, then a blank and a line end.
// Needs kRowRoom bytes at `out`; returns the end of the row.
char* WriteRow(char* out, double x, double y, double x1, double y1,
               int exponent_digits);

// The CSV form of the table: a header line naming the columns, then one
// line a row of nine numbers separated by commas, each in the shortest text
// that reads back to the same double (std::to_chars), a NaN as "nan"
// whatever its sign bit, the infinities as "inf" and "-inf".
inline constexpr std::string_view kCsvHeader = "t,x,y,vx,vy,x1,y1,vx1,vy1";
inline constexpr int kCsvColumns = 9;

// Longest shortest text of a double: "-2.2250738585072014e-308".
inline constexpr int kMaxShortestText = 24;

// Writes the shortest text of `value` that reads back to it, at `out`
// (kMaxShortestText bytes), and returns the end of the text.
char* WriteShortest(char* out, double value);

// Longest and shortest CSV row, line end included.
inline constexpr int kMaxCsvRowLength = kCsvColumns * kMaxShortestText +
                                        kCsvColumns - 1 +
                                        static_cast<int>(kTextLineEnd.size());
inline constexpr int kMinCsvRowLength =
    2 * kCsvColumns - 1 + static_cast<int>(kTextLineEnd.size());

// Writes one CSV row of `values` and its line end; needs kMaxCsvRowLength
// bytes at `out`. Returns the end of the row.
inline char* WriteCsvRow(char* out, const double (&values)[kCsvColumns]) {
  for (int i = 0; i < kCsvColumns; ++i) {
    if (i > 0) *out++ = ',';
    out = WriteShortest(out, values[i]);
  }
  return std::copy(kTextLineEnd.begin(), kTextLineEnd.end(), out);
}
