#pragma once

// The rows of the textbook body's tables from the ground, counted apart from
// the program, in long double: one for each step of the drag-free flight,
// 2 V0 sin(angle) / g, and the launch row.

#include <cmath>

#include "flight/best_angle.h"

inline long long TableRows(double speed, double degrees, double step) {
  const long double flight =
      2.0L * speed * std::sin(degrees * 3.14159265358979323846L / 180) / 9.8L;
  return static_cast<long long>(flight / step) + 1;
}

// The rows the best-angle search's flights would step, counted as their
// tables have them: the 89 whole degrees, and each scheme's refinement at
// the most rows an angle has.
inline long long SearchRows(double speed, double step) {
  long long rows = 0;
  for (int degrees = 1; degrees <= 89; ++degrees)
    rows += TableRows(speed, degrees, step);
  return rows + 2LL * MostRefinementFlights() * TableRows(speed, 89.99, step);
}
