#include "flight/func.h"

#include <cfloat>
#include <limits>
#include <numbers>

// The table is exact only in IEEE double arithmetic: its overflows write
// inf and nan, and every digit follows from operations each rounded to a
// double. -ffast-math (or -Ofast) lets the compiler assume there are no
// NaNs or infinities and reorder sums, and such a build writes -nan for nan.
#if defined(__FAST_MATH__) || \
    (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error \
    "trajectory needs IEEE arithmetic: build it without -ffast-math, -Ofast or -ffinite-math-only"
#endif
// And with no more precision kept than a double has (CMakeLists.txt chooses
// the flags for that where the compiler's default keeps more).
static_assert(FLT_EVAL_METHOD == 0,
              "trajectory needs double arithmetic rounded to double: on "
              "32-bit x86 build with -msse2 -mfpmath=sse");

static double Radians(double degrees) {
  return degrees * std::numbers::pi / 180;
}

Direction DirectionOf(double degrees) {
  if (degrees > 45) {
    // 90 - degrees is exact from 45 to 90.
    const double complement = Radians(90 - degrees);
    return {std::sin(complement), std::cos(complement)};
  }
  if (degrees < -45) {
    // And degrees + 90 from -90 to -45.
    const double complement = Radians(degrees + 90);
    return {std::sin(complement), -std::cos(complement)};
  }
  return {std::cos(Radians(degrees)), std::sin(Radians(degrees))};
}

double DragFreeFlightTime(double vy, double g, double H) {
  // Doubled last, so that it overflows only where the flight time does; the
  // same value as sin·(2·V0)/g, doubling being exact.
  if (H == 0) return 2 * (vy / g);
  // √(vy² + 2gH)·scale, with neither square overflowing on the way.
  const auto root = [&](double scale) {
    return Magnitude(vy * scale, std::sqrt(g) * std::sqrt(H) *
                                     (std::numbers::sqrt2 * scale));
  };
  const double sum = vy >= 0 ? vy + root(1) : root(1) - vy;
  if (std::isfinite(sum)) return vy >= 0 ? sum / g : 2 * (H / sum);
  // Near the largest double the sum (or the root) overflows where the time
  // need not: the same at a quarter of the scale, exact in powers of two.
  constexpr double kQuarter = 0.25;
  const double quarter =
      vy >= 0 ? vy * kQuarter + root(kQuarter) : root(kQuarter) - vy * kQuarter;
  return vy >= 0 ? quarter / g / kQuarter : H / quarter / 2;
}

// Truncates toward zero; a count that is not a number or does not fit an int
// becomes the most negative int, which means no rows.
static int RowCount(double amount) {
  constexpr double kLimit = kMaxRows + 1.0;  // 2^31
  if (!(amount > -kLimit - 1 && amount < kLimit))
    return std::numeric_limits<int>::min();
  return static_cast<int>(amount);
}

func::func(const Launch& thrown)
    : speed0(thrown.speed0),
      angle0(thrown.angle0),
      step(thrown.step),
      g(thrown.body.g),
      n(thrown.body.n),
      m(thrown.body.m),
      height(thrown.body.height) {
  launch = DirectionOf(angle0);
  angle0 = angle0 * std::numbers::pi / 180;
  time = DragFreeFlightTime(launch.sin * speed0, g, height);
  amount = time / step + 1;
  amountint = RowCount(amount);
}

func::func(double _speed0, double _angle0, double _step)
    : func(Launch{_speed0, _angle0, _step, Body{}}) {}
