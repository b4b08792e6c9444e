// The reference flight: against the closed-form vertical throw, and against
// itself at a tighter tolerance.

#include "flight/reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double kG = 9.8, kK = 0.3;
// The body these are thrown as: drag k = n/m = 0.3 per metre.
constexpr Body kBody{.m = 1, .n = kK, .g = kG};

// A body thrown straight up at v0 with quadratic drag. With the terminal
// speed vt = √(g/k), u0 = v0/vt and the rate r = √(gk):
//   rising,  v = vt tan(atan u0 - r t):  the top after atan(u0)/r, at the
//            height ln √(1 + u0²) / k;
//   falling, v = -vt tanh(r t): down from that height after
//            acosh(√(1 + u0²))/r = asinh(u0)/r, at vt·tanh(asinh u0).
// Written so that a huge u0 neither overflows nor cancels.
FlightFigures VerticalThrow(double v0) {
  const double vt = std::sqrt(kG / kK), rate = std::sqrt(kG * kK);
  const double u0 = v0 / vt;
  const double height = u0 < 1 ? std::log1p(u0 * u0) / (2 * kK)
                               : std::log(std::hypot(1, u0)) / kK;
  return {.flight_time = (std::atan(u0) + std::asinh(u0)) / rate,
          .range = 0,
          .max_height = height,
          .impact_speed = vt * (u0 / std::hypot(1, u0)),
          .impact_angle = -90};
}

double Relative(double got, double want) {
  return std::fabs(got - want) / std::fabs(want);
}

TEST(Reference, MatchesTheClosedFormVerticalThrow) {
  // Slow and fast against the terminal speed 5.7 m/s, up to speeds whose
  // drag term |v|² does not fit a double.
  for (double v0 : {0.01, 1.0, 5.0, 5.715476066494082, 10.0, 100.0, 1e6, 1e100,
                    1e200, 8e307}) {
    const ReferenceFlight flight = ComputeReferenceFlight(0, v0, kBody);
    ASSERT_TRUE(flight.landed) << v0 << ": " << flight.why;
    const FlightFigures want = VerticalThrow(v0);
    const FlightFigures& got = flight.figures;
    EXPECT_LT(Relative(got.flight_time, want.flight_time), 1e-10) << v0;
    EXPECT_LT(Relative(got.max_height, want.max_height), 1e-10) << v0;
    EXPECT_LT(Relative(got.impact_speed, want.impact_speed), 1e-10) << v0;
    EXPECT_EQ(got.range, 0) << v0;
    EXPECT_EQ(got.impact_angle, -90) << v0;
  }
}

// Without drag from a height H the flight is the closed-form parabola:
// it lands after T = (vy + √(vy² + 2gH))/g at vx·T, tops at H + vy²/(2g),
// or at H where it does not rise, and hits at √(vx² + vy² + 2gH), under any
// gravity; upward, level, downward, and dropped from rest.
TEST(Reference, MatchesTheParabolaFromAHeightWithoutDrag) {
  struct Case {
    double v0, degrees, H, g;
  } cases[] = {
      {10, 30, 2, 9.8},    {10, 0, 2, 9.8},    {10, -45, 30, 9.8},
      {10, -90, 30, 9.8},  {0, 0, 100, 9.8},   {13, 40, 2, 1.62},
      {1e6, 10, 1e3, 9.8}, {3, -20, 1e9, 9.8}, {1e-3, 89, 1e-6, 9.8},
  };
  for (const Case& c : cases) {
    const double radians = c.degrees * std::numbers::pi / 180;
    const double Vx = c.v0 * std::cos(radians), Vy = c.v0 * std::sin(radians);
    const Body vacuum{.n = 0, .g = c.g, .height = c.H};
    const ReferenceFlight flight = ComputeReferenceFlight(Vx, Vy, vacuum);
    const std::string what = std::to_string(c.v0) + " m/s at " +
                             std::to_string(c.degrees) + "° from " +
                             std::to_string(c.H) + " m";
    ASSERT_TRUE(flight.landed) << what << ": " << flight.why;
    const double fall = std::sqrt(Vy * Vy + 2 * c.g * c.H);
    const double T = Vy >= 0 ? (Vy + fall) / c.g : 2 * c.H / (fall - Vy);
    const FlightFigures& got = flight.figures;
    EXPECT_LT(Relative(got.flight_time, T), 1e-10) << what;
    if (Vx != 0) {
      EXPECT_LT(Relative(got.range, Vx * T), 1e-10) << what;
    }
    const double top = Vy > 0 ? c.H + Vy * Vy / (2 * c.g) : c.H;
    EXPECT_LT(Relative(got.max_height, top), 1e-10) << what;
    EXPECT_LT(Relative(got.impact_speed, std::hypot(Vx, fall)), 1e-10) << what;
    EXPECT_NEAR(got.impact_angle,
                std::atan2(-fall, Vx) * 180 / std::numbers::pi, 1e-8)
        << what;
  }
}

// A fall of more than a million drag lengths 1/k would take the
// integration's steps to no end; it is said at once, and one just short of
// that is integrated, to the closed-form terminal speed.
TEST(Reference, AFallTooLongToIntegrateIsSaidAtOnce) {
  for (const double H : {1e7, 1e300}) {
    const ReferenceFlight flight =
        ComputeReferenceFlight(1, 0, Body{.n = 0.3, .height = H});
    EXPECT_TRUE(flight.flew) << H;
    EXPECT_FALSE(flight.landed) << H;
    EXPECT_TRUE(flight.why.starts_with("the fall from this height is too long"))
        << H << ": " << flight.why;
  }
  const ReferenceFlight flight =
      ComputeReferenceFlight(1, 0, Body{.n = 0.3, .height = 3e6});
  ASSERT_TRUE(flight.landed) << flight.why;
  EXPECT_LT(Relative(flight.figures.impact_speed, std::sqrt(kG / kK)), 1e-10);
}

// Ten times tighter moves no figure by more than 1e-10 of itself: the
// integration and the events have converged.
TEST(Reference, AgreesWithItselfAtATighterTolerance) {
  for (double v0 : {0.5, 10.0, 300.0, 1e150})
    for (double degrees : {1.0, 30.0, 45.0, 80.0}) {
      const double radians = degrees * std::numbers::pi / 180;
      const double Vx = v0 * std::cos(radians), Vy = v0 * std::sin(radians);
      const ReferenceFlight usual = ComputeReferenceFlight(Vx, Vy, kBody);
      const ReferenceFlight tighter =
          ComputeReferenceFlight(Vx, Vy, kBody, kReferenceTolerance / 10);
      ASSERT_TRUE(usual.landed && tighter.landed) << v0 << " " << degrees;
      const FlightFigures &a = usual.figures, &b = tighter.figures;
      for (double FlightFigures::*figure :
           {&FlightFigures::flight_time, &FlightFigures::range,
            &FlightFigures::max_height, &FlightFigures::impact_speed,
            &FlightFigures::impact_angle})
        EXPECT_LT(Relative(a.*figure, b.*figure), 1e-10)
            << v0 << " m/s at " << degrees << "°: " << a.*figure << " "
            << b.*figure;
    }
}

// Known values of an oblique throw: the flight is shorter, lower and lands
// steeper than without drag, and slower than the terminal speed 5.7 m/s.
TEST(Reference, ObliqueThrowLandsSteeperThanItRose) {
  const double v0 = 10, radians = std::numbers::pi / 4;
  const ReferenceFlight flight = ComputeReferenceFlight(
      v0 * std::cos(radians), v0 * std::sin(radians), kBody);
  ASSERT_TRUE(flight.landed);
  const FlightFigures& f = flight.figures;
  EXPECT_LT(f.flight_time, 2 * v0 * std::sin(radians) / kG);
  EXPECT_LT(f.range, v0 * v0 / kG);
  EXPECT_LT(f.max_height, v0 * v0 / (4 * kG));
  EXPECT_LT(f.impact_speed, std::sqrt(kG / kK));
  EXPECT_LT(f.impact_angle, -45);
  EXPECT_GT(f.impact_angle, -90);
}

// The events and the summary's landing are searched for by bisection. One
// between neighbouring doubles has nothing left to halve and returns its
// upper end at once, wherever the doubles are and however the midpoint is
// computed: with x87's 80-bit registers the midpoint lies strictly between
// the two for ever, and only the cap on the halvings ends the search.
TEST(Reference, ASearchBetweenNeighbouringDoublesReturns) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double lo : {1.0, 0.0, -1.0, 0.1, 1e-300, 1e300,
                    std::numeric_limits<double>::denorm_min(),
                    std::nextafter(std::numeric_limits<double>::max(), 0)}) {
    const double hi = std::nextafter(lo, kInf);
    int halvings = 0;
    const double found = FirstFailure(lo, hi, [&](double at) {
      ++halvings;
      return at == lo;
    });
    EXPECT_EQ(found, hi) << lo;
    EXPECT_LE(halvings, kMaxHalvings) << lo;
  }
}

// A crossing near one end of a wide interval is narrowed to 2^-200 of its
// width within the cap, where neighbouring doubles there are a thousand
// halvings away.
TEST(Reference, ASearchEndsWithinItsHalvings) {
  constexpr double kCrossing = 1e-300;
  int halvings = 0;
  const double found = FirstFailure(0, 1, [&](double at) {
    ++halvings;
    return at < kCrossing;
  });
  EXPECT_LE(halvings, kMaxHalvings);
  EXPECT_GE(found, kCrossing);
  EXPECT_LE(found - kCrossing, 0x1p-200);
}

TEST(Reference, ALaunchThatDoesNotRiseHasNoFlight) {
  for (auto [Vx, Vy] :
       {std::pair{0.0, 0.0}, std::pair{3.0, 0.0}, std::pair{3.0, -1.0}}) {
    const ReferenceFlight flight = ComputeReferenceFlight(Vx, Vy, kBody);
    EXPECT_FALSE(flight.flew) << Vx << " " << Vy;
    EXPECT_FALSE(flight.landed) << Vx << " " << Vy;
    EXPECT_NE(flight.why.find("never leaves the ground"), std::string::npos)
        << flight.why;
  }
}

}  // namespace
