#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

int exponent_digits_from_environment() {
  const char* setting = std::getenv("PRINTF_EXPONENT_DIGITS");
  if (setting != nullptr && setting[0] >= '0' && setting[0] <= '2') return 2;
  return 3;
}

char* write_number(char* out, double value, int exponent_digits) {
  if (std::isnan(value)) return std::copy_n("nan", 3, out);
  char* end = std::to_chars(out, out + kMaxNumberText, value,
                            std::chars_format::general, 6)
                  .ptr;
  // to_chars writes at least two exponent digits ("e-05"); widen to the
  // required count by shifting the digits right and filling with zeros.
  char* e = std::find(out, end, 'e');
  if (e == end) return end;
  char* digits = e + 2;  // past the 'e' and its sign
  const int missing = exponent_digits - static_cast<int>(end - digits);
  if (missing <= 0) return end;
  std::memmove(digits + missing, digits,
               static_cast<std::size_t>(end - digits));
  std::memset(digits, '0', static_cast<std::size_t>(missing));
  return end + missing;
}

char* write_field(char* out, double value, int exponent_digits) {
  constexpr int kColumns = 9;
  char text[kMaxNumberText];
  const int length =
      static_cast<int>(write_number(text, value, exponent_digits) - text);
  *out++ = ' ';
  for (int pad = kColumns - length; pad > 0; --pad) *out++ = ' ';
  return std::copy_n(text, length, out);
}
