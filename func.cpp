#include "func.h"

#include <limits>
#include <numbers>

Direction DirectionOf(double radians) {
  constexpr double kQuarterTurn = std::numbers::pi / 2;
  if (radians <= kQuarterTurn / 2)
    return {std::cos(radians), std::sin(radians)};
  const double complement = kQuarterTurn - radians;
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
  angle0 = angle0 * std::numbers::pi / 180;
  time = DirectionOf(angle0).sin * (2 * speed0) / g;
  amount = time / step + 1;
  amountint = RowCount(amount);
}
