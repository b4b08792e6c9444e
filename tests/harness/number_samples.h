#pragma once

// The judge of the table's number text, and the kinds of doubles it is
// tried on.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "text/number_text.h"

inline std::string TextOf(double value, int exponent_digits) {
  char buffer[kNumberRoom];
  return {buffer, WriteNumber(buffer, value, exponent_digits)};
}

// The C library's "%g", with its exponent padded with zeros to the wanted
// width and the sign of a NaN dropped.
inline std::string PrintfText(double value, int exponent_digits) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  std::string text(buffer, std::snprintf(buffer, sizeof buffer, "%g", value));
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  const std::size_t digits = text.size() - (e + 2);
  if (digits < static_cast<std::size_t>(exponent_digits))
    text.insert(e + 2, exponent_digits - digits, '0');
  return text;
}

using Random = std::mt19937_64;

// Any bit pattern: every exponent, subnormals, infinities and NaNs.
inline double AnyBits(Random& random) {
  return std::bit_cast<double>(random());
}

// A random significand at a decimal exponent from -22 to 29, either sign:
// the values a table holds, and the edges of the fast range.
inline double ordinary(Random& random) {
  const double significand = 1 + std::ldexp(double(random() >> 11), -53) * 9;
  const int exponent = static_cast<int>(random() % 52) - 22;
  const double value = significand * std::pow(10.0, exponent);
  return random() & 1 ? -value : value;
}

// `value` moved by `ulps` units in the last place (down for negative).
inline double MovedByUlps(double value, int ulps) {
  for (; ulps < 0; ++ulps) value = std::nextafter(value, 0.0);
  for (; ulps > 0; --ulps) value = std::nextafter(value, INFINITY);
  return value;
}

// Next to a six-digit rounding tie d.ddddd5·10^X: the double nearest the tie,
// or a few ulps to either side. Decimal exponents from -20 to 29 (plain and
// exponent notation and the switch between them).
inline double NearTie(Random& random) {
  const auto digits = 100000 + random() % 900000;
  const int exponent = static_cast<int>(random() % 50) - 20;
  char text[40];
  std::snprintf(text, sizeof text, "%llu5e%d",
                static_cast<unsigned long long>(digits), exponent - 6);
  return MovedByUlps(std::strtod(text, nullptr),
                     static_cast<int>(random() % 7) - 3);
}

// Next to a decimal carry or a notation switch: 9.999995·10^X, 10^X and
// 9.99999·10^X, a few ulps either side, X from -30 to 30.
inline double NearCarry(Random& random) {
  static const char* const kShapes[] = {"9.999995e%d", "1e%d", "9.99999e%d",
                                        "9.999994999e%d", "9.9999950001e%d"};
  char text[40];
  std::snprintf(text, sizeof text, kShapes[random() % 5],
                static_cast<int>(random() % 61) - 30);
  return MovedByUlps(std::strtod(text, nullptr),
                     static_cast<int>(random() % 9) - 4);
}

// Subnormal magnitudes, either sign.
inline double subnormal(Random& random) {
  return std::bit_cast<double>(random() & 0x800fffffffffffffULL);
}

// A row as the C library's "%g" makes it: each field a blank and the text
// right-aligned in nine columns, then a blank and the line end.
inline std::string PrintfRow(const double (&values)[4], int exponent_digits) {
  std::string row;
  for (double value : values) {
    const std::string text = PrintfText(value, exponent_digits);
    row += ' ';
    if (text.size() < 9) row.append(9 - text.size(), ' ');
    row += text;
  }
  row += ' ';
  row += kTextLineEnd;
  return row;
}

inline std::string RowOf(const double (&values)[4], int exponent_digits) {
  char buffer[kRowRoom];
  return {buffer, WriteRow(buffer, values[0], values[1], values[2], values[3],
                           exponent_digits)};
}

// A value a table's short fields hold: six digits, some of them trailing
// zeros, at a decimal exponent from -5 to 6 (both ends just outside plain
// notation), either sign.
inline double ShortPlain(Random& random) {
  auto digits = 100000 + random() % 900000;
  std::uint64_t zeros = 1;
  for (auto n = random() % 6; n > 0; --n) zeros *= 10;
  digits -= digits % zeros;
  const int exponent = static_cast<int>(random() % 12) - 5;
  char text[40];
  std::snprintf(text, sizeof text, "%s%llue%d", random() & 1 ? "-" : "",
                static_cast<unsigned long long>(digits), exponent - 5);
  return std::strtod(text, nullptr);
}
