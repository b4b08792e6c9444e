#pragma once

// The table's number text: printf's "%g" with precision 6 in the "C" locale
// (six significant digits, plain notation for decimal exponents -4..5,
// exponent notation otherwise, trailing zeros dropped), with two changes:
// the exponent has at least three digits ("1.32679e-005") unless the user
// asks for two, and a NaN is always "nan", whatever its sign bit.

// Longest text a number can have: "-1.79769e+308".
inline constexpr int kMaxNumberText = 13;

// Minimum exponent digits: 3, or 2 when the environment variable
// PRINTF_EXPONENT_DIGITS is set and starts with 0, 1 or 2.
int exponent_digits_from_environment();

// Writes the text of `value` at `out` (room for kMaxNumberText chars, no
// terminating NUL) and returns the end of what was written.
char* write_number(char* out, double value, int exponent_digits);

// Writes one table field: a blank, then the number right-aligned in nine
// columns. A longer text keeps its blank, so fields never run together.
char* write_field(char* out, double value, int exponent_digits);
