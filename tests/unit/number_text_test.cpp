#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "harness/number_samples.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

const double kEdgeValues[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 1.0 / 3,
    // plain/exponent switch points, both sides
    1e-4, 0.99999949999999e-4, 0.9999995e-4, 0.99999950000001e-4, 1e-5,
    999999.0, 999999.4999, 999999.5, 999999.5000001, 1e6, -999999.5, 100000.0,
    99999.95, 99999.949999, 99999.950001,
    // rounding carries
    9.999995, 9.9999949, 9.9999951, 0.00999999, 0.000999999, 1.999995,
    9.9999995e99, 9.999995e-100,
    // the ends of the fast path's exponents, where a carry or a five-digit
    // guess rounds again one decade over
    9.9999996e26, 1e27, 9.9999996e27, 1e28, 1e-16, 0.99999996e-16,
    9.9999996e-17, 1e-17,
    // digits from the reference tables
    0.707107, 1.32679e-06, -0.0141674, -2.22754e+010, -1.01362e+159, -243049.0,
    2.47782,
    // extremes
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(), 1e100, 1e-100, 1e-99,
    9.99999e99, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN()};

TEST(NumberText, MatchesPrintfOnEdgeValues) {
  for (int digits : {2, 3})
    for (double value : kEdgeValues)
      EXPECT_EQ(TextOf(value, digits), PrintfText(value, digits))
          << "value " << value << ", exponent digits " << digits;
}

// Over three million doubles against the C library: a million of each of
// the three main kinds, fewer near carries and among the subnormals.
TEST(NumberText, MatchesPrintfOnSampledDoubles) {
  struct Kind {
    const char* name;
    double (*sample)(Random&);
    int count;
  } kinds[] = {{"any bit pattern", AnyBits, 1000000},
               {"ordinary", ordinary, 1000000},
               {"near a rounding tie", NearTie, 1000000},
               {"near a carry or switch", NearCarry, 200000},
               {"subnormal", subnormal, 20000}};
  Random random(20261222);
  for (const Kind& kind : kinds) {
    for (int i = 0; i < kind.count; ++i) {
      const double value = kind.sample(random);
      const int digits = i % 2 ? 3 : 2;
      ASSERT_EQ(TextOf(value, digits), PrintfText(value, digits))
          << kind.name << ": " << std::hexfloat << value;
    }
  }
}

// Every six-digit integer, and so every set of digits the fast path makes.
TEST(NumberText, MatchesPrintfOnEverySixDigitInteger) {
  for (int digits = 100000; digits <= 999999; ++digits)
    ASSERT_EQ(TextOf(digits, 3), PrintfText(digits, 3));
}

TEST(NumberText, ExponentWidthAndSpecialTexts) {
  struct Case {
    double value;
    int exponent_digits;
    const char* text;
  } cases[] = {
      {1.32679e-06, 3, "1.32679e-006"},
      {1.32679e-06, 2, "1.32679e-06"},
      {-2.22754e+10, 3, "-2.22754e+010"},
      {-1.01362e+159, 2, "-1.01362e+159"},
      {kInf, 3, "inf"},
      {-kInf, 3, "-inf"},
      {-std::numeric_limits<double>::quiet_NaN(), 3, "nan"},
      {0.0, 3, "0"},
      {1e6, 3, "1e+006"},
      {123456.0, 3, "123456"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextOf(c.value, c.exponent_digits), c.text) << c.value;
}

TEST(NumberText, FieldIsBlankThenNineColumns) {
  struct Case {
    double value;
    const char* field;
  } cases[] = {
      {0.0, "         0"},
      {0.707107, "  0.707107"},
      {-0.630937, " -0.630937"},
      {-0.0141674, " -0.0141674"},  // longer than nine: still one blank
      {-2.22754e+10, " -2.22754e+010"},
      {-std::numeric_limits<double>::infinity(), "      -inf"},
  };
  for (const Case& c : cases) {
    char buffer[kNumberRoom];
    EXPECT_EQ(std::string(buffer, WriteField(buffer, c.value, 3)), c.field);
  }
}

// Whole rows, whose four fields are made together where each fits ten
// columns and one by one otherwise, against the C library: fields of every
// shape of plain notation, beside one another and beside fields of the other
// kinds, which send the row the other way.
TEST(NumberText, RowsMatchPrintf) {
  double (*const kinds[])(Random&) = {ShortPlain, ShortPlain, ShortPlain,
                                      ShortPlain, ordinary,   NearTie,
                                      NearCarry,  AnyBits};
  Random random(20270102);
  for (int i = 0; i < 200000; ++i) {
    double values[4];
    for (double& value : values) value = kinds[random() % 8](random);
    const int digits = i % 2 ? 3 : 2;
    ASSERT_EQ(RowOf(values, digits), PrintfRow(values, digits))
        << std::hexfloat << values[0] << " " << values[1] << " " << values[2]
        << " " << values[3];
  }
  const double table_rows[][4] = {
      {0, 0, 0, 0},
      {2.12132e-06, 2.12132e-06, 2.12132e-06, 2.12132e-06},
      {0.000123456, -0.00012, 123456.0, -99999.9},
      {4.09605, -2.02453, 4.09605, -2.02453},
      {-0.0141674, 0.707107, -0.630937, 1e-4}};
  for (const auto& values : table_rows)
    EXPECT_EQ(RowOf(values, 3), PrintfRow(values, 3)) << values[0];
}

// Sets (or, with nullptr, unsets) an environment variable of this process.
// Windows has no empty variables: "" unsets it there.
void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
#endif
}

TEST(NumberText, ExponentDigitsFromEnvironment) {
  struct Case {
    const char* setting;  // nullptr: unset
    int digits;
  } cases[] = {{nullptr, 3}, {"0", 2}, {"1", 2}, {"2", 2}, {"25", 2},
               {"3", 3},     {"", 3},  {"a", 3}, {"9", 3}};
  for (const Case& c : cases) {
    SetEnvironment("PRINTF_EXPONENT_DIGITS", c.setting);
    EXPECT_EQ(ExponentDigitsFromEnvironment(), c.digits)
        << (c.setting ? c.setting : "(unset)");
  }
  SetEnvironment("PRINTF_EXPONENT_DIGITS", nullptr);
}

}  // namespace
