#include "flight/func.h"

#include <limits>
#include <numbers>

static double Radians(double degrees) {
  return degrees * std::numbers::pi / 180;
}

Direction DirectionOf(double degrees) {
  if (degrees <= 45)
    return {std::cos(Radians(degrees)), std::sin(Radians(degrees))};
  // 90 - degrees is exact from 45 to 90.
  const double complement = Radians(90 - degrees);
  return {std::sin(complement), std::cos(complement)};
}

// Truncates toward zero; a count that is not a number or does not fit an int
// becomes the most negative int, which means no rows.
static int RowCount(double amount) {
  constexpr double kLimit = kMaxRows + 1.0;  // 2^31
  if (!(amount > -kLimit - 1 && amount < kLimit))
    return std::numeric_limits<int>::min();
  return static_cast<int>(amount);
}

func::func(double _speed0, double _angle0, double _step)
    : speed0(_speed0), angle0(_angle0), step(_step), g(9.8), n(0.3), m(1) {
  launch = DirectionOf(angle0);
  angle0 = angle0 * std::numbers::pi / 180;
  // Doubled last, so that it overflows only where the flight time does
  // (never: g > 2); the same value as sin·(2·V0)/g, doubling being exact.
  time = 2 * (launch.sin * speed0 / g);
  amount = time / step + 1;
  amountint = RowCount(amount);
}
