#include "text/number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

int ExponentDigitsFromEnvironment() {
  const char* setting = std::getenv("PRINTF_EXPONENT_DIGITS");
  if (setting != nullptr && setting[0] >= '0' && setting[0] <= '2') return 2;
  return 3;
}

namespace {

// "00".."99", for writing two digits at a time.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

// Digits of a written exponent: three from 100 on, else at least
// `exponent_digits` (2 or 3).
int ExponentDigitCount(int exponent, int exponent_digits) {
  return std::abs(exponent) >= 100 ? 3 : std::max(2, exponent_digits);
}

char* WriteExponent(char* out, int exponent, int exponent_digits) {
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(std::abs(exponent));
  if (ExponentDigitCount(exponent, exponent_digits) == 3)
    *out++ = static_cast<char>('0' + magnitude / 100);
  std::memcpy(out, kDigitPairs + 2 * (magnitude % 100), 2);
  return out + 2;
}

// The exact routine: the C library's conversion rules, for every double.
char* WriteNumberExact(char* out, double value, int exponent_digits) {
  if (std::isnan(value)) return std::copy_n("nan", 3, out);
  char* end = std::to_chars(out, out + kMaxNumberText, value,
                            std::chars_format::general, 6)
                  .ptr;
  char* e = std::find(out, end, 'e');
  if (e == end) return end;
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  return WriteExponent(e, exponent, exponent_digits);
}

// Digit characters are gathered in 64-bit words in the order of the text
// from the low byte up: the first character is bits 0-7, the second 8-15,
// and so on. Shifts and comparisons on such a word mean the same on every
// machine (`>> 8 * n` drops the first n characters); only the stores from
// a word to memory depend on the byte order, and Store8 below is all that
// knows it. (The tables of digit characters hold integers, built by
// arithmetic, never read as bytes.)
static_assert(std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big,
              "the number text stores words of characters in little- or "
              "big-endian byte order; this machine has neither");
// The bits of a double are read as an integer of the same byte order: its
// exponent is bits 52-62.
static_assert(std::bit_cast<std::uint64_t>(1.0) == 0x3ff0000000000000ULL,
              "the number text reads a double's exponent from its bits, "
              "which needs IEEE doubles in the integers' byte order");

// The word with its bytes in the reverse order.
constexpr std::uint64_t ReversedBytes(std::uint64_t word) {
  std::uint64_t reversed = 0;
  for (int i = 0; i < 8; ++i, word >>= 8)
    reversed = reversed << 8 | (word & 0xff);
  return reversed;
}

// Stores the eight characters of `characters` at `out`, the first at out[0].
void Store8(char* out, std::uint64_t characters) {
  if (std::endian::native == std::endian::big)
    characters = ReversedBytes(characters);
  std::memcpy(out, &characters, 8);
}

// Powers of ten 1e-22..1e28 as doubles. From 1e0 to 1e22 they are exact;
// below, each is within half an ulp of the true power. Above 1e22 they are
// a little off, which only matters for the first guess of an exponent.
constexpr int kLowestPower = -22, kHighestPower = 28;
constexpr int kMaxScale = 22;  // scaling uses only the accurate 1e-22..1e22
constexpr auto kPowersOfTen = [] {
  struct {
    double value[kHighestPower - kLowestPower + 1];
  } table{};
  double power = 1;
  for (int p = 0; p <= kHighestPower; ++p, power *= 10) {
    table.value[p - kLowestPower] = power;
    if (-p >= kLowestPower) table.value[-p - kLowestPower] = 1 / power;
  }
  return table;
}();

constexpr double PowerOfTen(int p) {
  return kPowersOfTen.value[p - kLowestPower];
}

// The decimal exponents of the fast path, about 1e-16..1e27: rounding at
// any of them, or again one decade either side, scales by 10^(5-exponent)
// with |5-exponent| <= kMaxScale, an accurate power, and needs no check.
constexpr int kLowestExponent = 6 - kMaxScale, kHighestExponent = 4 + kMaxScale;

// Six significant digits of a positive value, as the integer 100000..999999
// and the decimal exponent of its first digit: value ≈ digits·10^(exponent-5).
struct SixDigits {
  std::uint32_t digits;
  int exponent;
};

// The value scaled to six whole digits, s = magnitude·10^(5-exponent), in
// fixed point with 32 fraction bits. Multiplying by 2^32 only moves the
// exponent, so magnitude·2^32·10^(5-exponent) is exactly s·2^32 (below 2^52
// for s < 10^6), and converting it to an integer drops only bits under
// 2^-32: the low 32 bits are s's fraction, the rest its whole part. With an
// exponent one below the value's, s < 10^7 and s·2^32 is still well inside
// the integer's range.
std::uint64_t FixedScaled(double magnitude, int exponent) {
  return static_cast<std::uint64_t>(
      static_cast<std::int64_t>(magnitude * 0x1p32 * PowerOfTen(5 - exponent)));
}

// Whether the fraction of the scaled value `fixed` leaves its rounding to six
// digits in doubt. s carries at most two roundings (the power below 1 and
// the product), so it is within 2.3e-16·s, under 2.5e-10 for s < 1e6, of the
// true one. In units of 2^-32, the true fraction is then at most 1.1 below
// this one (the 2.5e-10 of the scaled value) and 2.1 above it (and the
// dropped bits): in doubt within 8 units (1.9e-9) of one half, either side.
constexpr bool InDoubt(std::uint32_t fraction) {
  constexpr std::uint32_t kHalf = 0x80000000u, kDoubt = 8;
  return fraction - (kHalf - kDoubt) < 2 * kDoubt;
}

// The whole part of the scaled value `fixed`, plus one where its fraction is
// at least one half.
constexpr std::uint32_t Rounded(std::uint64_t fixed) {
  return static_cast<std::uint32_t>((fixed + 0x80000000u) >> 32);
}

// Rounds the scaled value `fixed` (see FixedScaled) to six digits. Returns
// false when that is in doubt.
bool RoundToSixDigits(std::uint64_t fixed, int exponent, SixDigits& result) {
  if (InDoubt(static_cast<std::uint32_t>(fixed))) return false;
  result = {Rounded(fixed), exponent};
  return true;
}

// The fast path, for values from about 1e-16 to 1e27. False when the value
// is outside that range or too close to a rounding tie to be sure.
bool SixDigitsOf(double magnitude, SixDigits& result) {
  // With magnitude = 1.f·2^e, floor(log10(magnitude)) is floor(e·log10 2)
  // or one more. The guess is kept one below the highest exponent so that
  // both are in range.
  const int binary_exponent =
      static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52) - 1023;
  int exponent = (binary_exponent * 78913) >> 18;
  if (exponent < kLowestExponent || exponent >= kHighestExponent) return false;
  // The value is scaled for both at once, and a comparison picks one with a
  // mask rather than a branch (which of them it is follows no pattern); so
  // the multiplications need not wait for the comparison.
  const std::uint64_t at_guess = FixedScaled(magnitude, exponent);
  const std::uint64_t above = FixedScaled(magnitude, exponent + 1);
  const bool is_above = magnitude >= PowerOfTen(exponent + 1);
  const std::uint64_t pick_above = 0 - static_cast<std::uint64_t>(is_above);
  exponent += is_above;
  if (!RoundToSixDigits(at_guess ^ ((at_guess ^ above) & pick_above), exponent,
                        result))
    return false;
  // Seven digits or five: rounding carried (999999.5 -> 1000000), or the
  // value sits so close to a power of ten that the guess was off; rounding
  // again one decade over settles it.
  if (result.digits - 100000 < 900000) return true;
  exponent += result.digits >= 1000000 ? 1 : -1;
  return RoundToSixDigits(FixedScaled(magnitude, exponent), exponent, result);
}

// The "%g" text of a value with six known digits, laid out before it is
// written, so that a field can put it straight into its place.
struct SixDigitText {
  std::uint64_t characters;  // the six digit characters, first in the low byte
  int significant;           // digits left once trailing zeros are dropped
  int exponent;              // decimal exponent of the first digit
  bool negative;
  bool scientific;  // d.ddddde±XX rather than plain notation (-4..5)
  int length;       // characters in the whole text
};

// Characters of d.ddddd before the exponent: a bare digit, or the digits
// and a point.
int MantissaLength(int significant) {
  return significant > 1 ? significant + 1 : 1;
}

// "000".."999": the three characters of each as an integer, the first in
// its low byte, and beside them the digits left once its trailing zeros are
// dropped (0 for "000"), for writing three digits at a time.
constexpr auto kDigitTriples = [] {
  struct {
    std::uint32_t characters[1000];
    std::uint8_t significant[1000];
  } table{};
  for (std::uint32_t n = 0; n < 1000; ++n) {
    table.characters[n] =
        ('0' + n / 100) | ('0' + n / 10 % 10) << 8 | ('0' + n % 10) << 16;
    table.significant[n] = n == 0 ? 0 : n % 100 == 0 ? 1 : n % 10 == 0 ? 2 : 3;
  }
  return table;
}();

// The six digit characters of 100000..999999, the first in the low byte,
// and how many are left once trailing zeros are dropped.
struct DigitText {
  std::uint64_t characters;
  int significant;
};

inline DigitText DigitCharacters(std::uint32_t digits) {
  // The two halves by multiplications in fixed point, without divisions.
  // With 4294968 = ceil(2^32/1000), d·4294968 is (d/1000)·2^32 plus d·0.704,
  // under 1.7e-4·2^32 for d < 10^6: its high half is the first three digits,
  // its low half the fraction (d mod 1000)/1000 plus under 1.7e-4, and a
  // thousand times that has the last three as its whole part and an excess
  // under 0.17. The tests try every d.
  const std::uint64_t fixed = digits * std::uint64_t{4294968};
  const auto first = static_cast<std::uint32_t>(fixed >> 32);
  const auto last =
      static_cast<std::uint32_t>((fixed & 0xffffffff) * 1000 >> 32);
  const int last_significant = kDigitTriples.significant[last];
  return {kDigitTriples.characters[first] |
              std::uint64_t{kDigitTriples.characters[last]} << 24,
          last_significant != 0 ? 3 + last_significant
                                : kDigitTriples.significant[first]};
}

// LayOut and WriteSixDigitText are marked inline so that the compiler puts
// them into both writers below: called, the laid-out text passed through
// memory, and a field took about a fifth longer.
inline SixDigitText LayOut(SixDigits six, bool negative, int exponent_digits) {
  SixDigitText text{};
  const DigitText digits = DigitCharacters(six.digits);
  text.characters = digits.characters;
  text.significant = digits.significant;
  text.exponent = six.exponent;
  text.negative = negative;
  text.scientific = six.exponent >= 6 || six.exponent < -4;
  if (text.scientific) {
    text.length = MantissaLength(text.significant) + 2 +
                  ExponentDigitCount(six.exponent, exponent_digits);
  } else if (six.exponent < 0) {
    text.length = 1 - six.exponent + text.significant;  // 0.000dddddd
  } else {
    const int whole = six.exponent + 1;  // ddd.ddd
    text.length = text.significant > whole ? text.significant + 1 : whole;
  }
  text.length += negative;
  return text;
}

// Writes the laid-out text. The stores are whole words, built in registers,
// and may touch bytes past the text (see kNumberRoom).
inline char* WriteSixDigitText(char* out, const SixDigitText& text,
                               int exponent_digits) {
  char* const end = out + text.length;
  if (text.negative) *out++ = '-';
  if (text.scientific) {
    out[0] = static_cast<char>(text.characters);
    out[1] = '.';
    Store8(out + 2, text.characters >> 8);
    WriteExponent(out + MantissaLength(text.significant), text.exponent,
                  exponent_digits);
  } else if (text.exponent < 0) {
    Store8(out, 0x3030303030302e30ULL);  // "0.000000", '0' in the low byte
    Store8(out + 1 - text.exponent, text.characters);
  } else {
    const int whole = text.exponent + 1;
    Store8(out, text.characters);
    out[whole] = '.';
    Store8(out + whole + 1, text.characters >> (8 * whole));
  }
  return end;
}

}  // namespace

char* WriteNumber(char* out, double value, int exponent_digits) {
  SixDigits six;
  if (!SixDigitsOf(std::fabs(value), six))
    return WriteNumberExact(out, value, exponent_digits);
  return WriteSixDigitText(out, LayOut(six, value < 0, exponent_digits),
                           exponent_digits);
}

std::string NumberText(double value, int exponent_digits) {
  char text[kNumberRoom];
  return {text, WriteNumber(text, value, exponent_digits)};
}

namespace {

constexpr int kFieldColumns = 9;

// Where a text of `length` characters starts in its field at `out`: after
// the one blank, and further right while it is shorter than the columns.
char* FieldStart(char* out, int length) {
  return out + 1 + std::max(0, kFieldColumns - length);
}

// A field by the exact routine, kept out of line: the fast path then needs
// no stack frame of its own.
[[gnu::noinline]] char* WriteFieldExact(char* out, double value,
                                        int exponent_digits) {
  char text[kNumberRoom];
  const int length =
      static_cast<int>(WriteNumberExact(text, value, exponent_digits) - text);
  char* start = FieldStart(out, length);
  std::memcpy(start, text, kMaxNumberText);
  return start + length;
}

}  // namespace

char* WriteField(char* out, double value, int exponent_digits) {
  // Blanks over the whole field, then the text over their right end.
  std::memcpy(out, "                ", 16);
  SixDigits six;
  if (!SixDigitsOf(std::fabs(value), six))
    return WriteFieldExact(out, value, exponent_digits);
  const SixDigitText text = LayOut(six, value < 0, exponent_digits);
  return WriteSixDigitText(FieldStart(out, text.length), text, exponent_digits);
}

namespace {

// Columns of a field whose text fits its nine: the blank and the nine.
constexpr int kShortField = 1 + kFieldColumns;

// The scaling of a short field's value by its binary exponent, for 2^-13 to
// 2^17 (1.2e-4 to 131072), whose first guess of a decimal exponent (see
// SixDigitsOf) is -4..4: plain notation. The powers carry FixedScaled's 2^32
// (which only moves their exponents): one product gives the scaled value.
struct ShortScale {
  double at_guess;    // 2^32·10^(5-guess)
  double above;       // 2^32·10^(4-guess)
  double next_power;  // 10^(guess+1): the value is at least this, or below
  int guess;
};
constexpr int kLowestShortBinary = -13, kShortBinaries = 30;
constexpr auto kShortScales = [] {
  struct {
    ShortScale scale[kShortBinaries];
  } table{};
  for (int i = 0; i < kShortBinaries; ++i) {
    const int guess = ((kLowestShortBinary + i) * 78913) >> 18;
    table.scale[i] = {0x1p32 * PowerOfTen(5 - guess),
                      0x1p32 * PowerOfTen(4 - guess), PowerOfTen(guess + 1),
                      guess};
  }
  return table;
}();
static_assert(kShortScales.scale[0].guess == -4 &&
              kShortScales.scale[kShortBinaries - 1].guess == 4 &&
              ((kLowestShortBinary - 1) * 78913 >> 18) == -5 &&
              ((kLowestShortBinary + kShortBinaries) * 78913 >> 18) == 5);

// Where a plain-notation text's characters go, by its decimal exponent
// (-4..5) and its count of significant digits (1..6), sign aside: its
// length, the point's place, and where the digits after the point go (the
// first of them digit `shift / 8`): ddd.ddd, or "0.000" and the digits.
struct PlainShape {
  std::uint8_t length, point, after_point, shift;
};
constexpr auto kPlainShapes = [] {
  struct {
    PlainShape shape[10][8];
  } table{};
  for (int exponent = -4; exponent <= 5; ++exponent) {
    for (int significant = 1; significant <= 6; ++significant) {
      PlainShape& shape = table.shape[exponent + 4][significant];
      const int whole = exponent + 1;
      if (exponent < 0) {
        shape = {static_cast<std::uint8_t>(1 - exponent + significant), 1,
                 static_cast<std::uint8_t>(1 - exponent), 0};
      } else {
        shape = {static_cast<std::uint8_t>(significant > whole ? significant + 1
                                                               : whole),
                 static_cast<std::uint8_t>(whole),
                 static_cast<std::uint8_t>(whole + 1),
                 static_cast<std::uint8_t>(8 * whole)};
      }
    }
  }
  return table;
}();

// Writes the field of `value` at `field`, when its text is plain notation of
// at most nine characters: the field is then ten columns, the text ending
// at the tenth, and a row of four such fields has each in its place before
// any is made. Nearly every row of a table is such a row. Which of the
// text's shapes it is (the sign, 0.000ddd or ddd.ddd, where the point goes)
// is read from kPlainShapes and stored without branches, since the values
// of a column cross from one shape to another. Returns false, having stored
// whatever it had, where the value is outside those or too close to a rounding
// tie; the stores may reach 19 bytes past `field`.
inline bool WriteShortPlainField(char* field, double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t binary =
      (bits >> 52 & 0x7ff) - (1023 + kLowestShortBinary);
  if (binary >= kShortBinaries) return false;
  const ShortScale& scale = kShortScales.scale[binary];
  const double magnitude = std::fabs(value);
  // The value scaled for the guess or for the decimal above it. Where
  // SixDigitsOf makes both and a mask picks one, for values in any order,
  // here the choice is a branch: a column of a table crosses a power of
  // ten seldom, so the branch is predicted, and the compiler makes only
  // the product it takes (9.2 ns a field where the mask took 10.0).
  const auto at_guess = static_cast<std::uint64_t>(
      static_cast<std::int64_t>(magnitude * scale.at_guess));
  const auto above = static_cast<std::uint64_t>(
      static_cast<std::int64_t>(magnitude * scale.above));
  const bool is_above = magnitude >= scale.next_power;
  const std::uint64_t fixed = is_above ? above : at_guess;
  const int exponent = scale.guess + is_above;  // -4..5
  const std::uint32_t digits = Rounded(fixed);
  // In doubt, or not six digits (a carry to 1000000, or a value so near a
  // power of ten that the pick was off): SixDigitsOf settles those.
  if (InDoubt(static_cast<std::uint32_t>(fixed)) | (digits - 100000 >= 900000))
    return false;
  const auto [characters, significant] = DigitCharacters(digits);
  const int negative = static_cast<int>(bits >> 63);
  const PlainShape shape = kPlainShapes.shape[exponent + 4][significant];
  const int length = negative + shape.length;
  if (length > kFieldColumns) return false;
  std::memcpy(field, "                ", 16);
  // A '-' where the text starts; without a sign, the digits go over it.
  char* const text = field + kShortField - length;
  *text = '-';
  char* const digits_at = text + negative;
  Store8(digits_at, exponent < 0 ? 0x3030303030302e30ULL : characters);
  digits_at[shape.point] = '.';
  Store8(digits_at + shape.after_point, characters >> shape.shift);
  return true;
}

// A row field by field, each as wide as its text needs, and its end.
[[gnu::noinline]] char* WriteRowByFields(char* out, double x, double y,
                                         double x1, double y1,
                                         int exponent_digits) {
  out = WriteField(out, x, exponent_digits);
  out = WriteField(out, y, exponent_digits);
  out = WriteField(out, x1, exponent_digits);
  out = WriteField(out, y1, exponent_digits);
  *out++ = ' ';
  return std::copy(kTextLineEnd.begin(), kTextLineEnd.end(), out);
}

}  // namespace

char* WriteRow(char* out, double x, double y, double x1, double y1,
               int exponent_digits) {
  // Where a field does not fit ten columns, the row is written again from
  // its start, field by field.
  if (!WriteShortPlainField(out, x) ||
      !WriteShortPlainField(out + kShortField, y) ||
      !WriteShortPlainField(out + 2 * kShortField, x1) ||
      !WriteShortPlainField(out + 3 * kShortField, y1))
    return WriteRowByFields(out, x, y, x1, y1, exponent_digits);
  char* const end = out + 4 * kShortField;
  *end = ' ';
  return std::copy(kTextLineEnd.begin(), kTextLineEnd.end(), end + 1);
}

// Sizes for people: "512 bytes", "6.1 MB", "60.6 GB".
std::string HumanSize(std::uintmax_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  for (; value >= 999.95 && unit + 1 < std::size(kUnits); ++unit) value /= 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

char* WriteShortest(char* out, double value) {
  if (std::isnan(value)) return std::copy_n("nan", 3, out);
  return std::to_chars(out, out + kMaxShortestText, value).ptr;
}
