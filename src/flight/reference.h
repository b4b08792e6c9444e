#pragma once

#include <string>

#include "flight/launch.h"

// An accurate flight to measure the table's schemes against: the same
// equations of motion, from the same launch point,
//
//   dv/dt = -k |v| v - g ŷ,      dr/dt = v,      r(0) = (0, H),
//
// integrated by an adaptive Runge-Kutta method with dense output, with the
// top of the flight and the landing found as events on that output.

// What a flight comes to, in SI units: seconds, metres, m/s, degrees.
struct FlightFigures {
  double flight_time;   // from launch to the landing, y = 0 coming down
  double range;         // x at the landing
  double max_height;    // y at the top, where the vertical velocity is 0;
                        // the launch height where the throw never rises
  double impact_speed;  // |v| at the landing
  double impact_angle;  // of v at the landing, above the horizontal
                        // (negative: coming down)
};

struct ReferenceFlight {
  bool flew = true;     // false: the launch does not leave the ground
  bool landed = false;  // false: `figures` are not set, `why` says why
  FlightFigures figures = {};
  std::string why;
};

// Where a property that holds at `lo` and fails at `hi` (lo < hi) starts
// to fail, by bisection: the upper end of the last interval, once its ends
// are neighbouring doubles or after kMaxHalvings halvings, whichever comes
// first. The cap makes every search end, even where the arithmetic keeps
// the midpoint in more precision than the ends it is stored into (then
// `mid` may pass as strictly between two neighbours for ever); a double has
// 64 bits, so 200 halvings narrow any interval far below what the reference
// or the summary reads: to 2^-200 of its width, where they do not reach
// neighbours first.
inline constexpr int kMaxHalvings = 200;
template <class Holds>
double FirstFailure(double lo, double hi, Holds holds) {
  for (int halving = 0; halving < kMaxHalvings; ++halving) {
    const double mid = lo + (hi - lo) / 2;
    if (!(mid > lo && mid < hi)) break;
    (holds(mid) ? lo : hi) = mid;
  }
  return hi;
}

// Relative tolerance of the integration (its absolute tolerance is the same,
// in units where the figures are of order one).
inline constexpr double kReferenceTolerance = 1e-12;

// The flight of `body` launched from its height with velocity (Vx, Vy),
// under its gravity g and drag k|v|² per unit mass, k = n/m. A launch from
// the ground that does not rise (Vy <= 0) has no flight and says so.
//
// Any finite launch velocity is taken: the equations are solved in units of
// the flight's own scales, and against a variable that slows down with the
// speed, so neither a huge nor a tiny speed overflows (see reference.cpp).
ReferenceFlight ComputeReferenceFlight(double Vx, double Vy, const Body& body,
                                       double tolerance = kReferenceTolerance);

// The same for a launch as the table's record takes it: its speed and angle
// turned into a velocity as the record turns them.
ReferenceFlight ComputeReferenceFlight(const Launch& launch,
                                       double tolerance = kReferenceTolerance);
