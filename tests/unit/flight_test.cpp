#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "flight/func.h"

namespace {

struct Row {
  double x, y, x1, y1;
};

std::vector<Row> Trace(const Launch& launch) {
  func flight(launch);
  std::vector<Row> rows;
  flight.Trace([&rows](double x, double y, double x1, double y1) {
    rows.push_back({x, y, x1, y1});
    return true;
  });
  return rows;
}

std::vector<Row> Trace(double speed, double angle, double step) {
  return Trace(Launch{speed, angle, step, Body{}});
}

// The row count is `amount`, the drag-free flight time over the step plus
// one, truncated toward zero: fractions at and above a half are dropped too.
TEST(LaunchRecord, RowCountFollowsDragFreeFlightTime) {
  constexpr int kNoRows = std::numeric_limits<int>::min();
  struct Case {
    double speed, angle, step;
    double amount;  // NaN: not checked
    int amountint;
  } cases[] = {
      {10, 45, 0.1, 15.4307, 15},
      {50, 60, 0.5, 18.674, 18},
      {24.5, 90, 0.4, 13.5, 13},  // exactly a half
      {10, 45, 0.05, 29.8615, 29},
      {10, 45, 1, 2.44307, 2},
      {10, 45, 100, 1.0144, 1},
      {10, 45, -0.1, -13.4307, -13},
      {10, 0, 0.1, 1, 1},
      {10, 90, 0.5, 5.08163, 5},
      {0, 60, 0.1, 1, 1},
      {-10, 45, 0.1, -13.4307, -13},
      {10, 45, 0, std::numeric_limits<double>::infinity(), kNoRows},
      {0, 45, 0, std::numeric_limits<double>::quiet_NaN(), kNoRows},
      {10, 45, 1e-10, 1.44307e10, kNoRows},
      // Either side of the 1 GB the dialogue asks about: straight up at 9.8
      // m/s flies 2 s, and 23809523 rows of 42 bytes are just below it.
      {9.8, 90, 8.400000462e-8, 23809523.5, 23809523},
      {9.8, 90, 8.400000109e-8, 23809524.5, 23809524},
  };
  for (const Case& c : cases) {
    const func record(c.speed, c.angle, c.step);
    EXPECT_EQ(record.amountint, c.amountint)
        << c.speed << ", " << c.angle << ", " << c.step;
    if (std::isfinite(c.amount)) {
      EXPECT_NEAR(record.amount, c.amount, 1e-4 * std::fabs(c.amount));
    }
  }
}

// The count is taken from the sum `amount` as a double, not from the whole
// part of the quotient: here the flight time of 0.1 s comes out as
// 0.09999999999999999, an ulp below one step, and the sum with one rounds
// to exactly 2, so the table has the row at t = 0.1 as well.
TEST(LaunchRecord, RowCountTruncatesTheSumNotTheQuotient) {
  const func record(0.49, 90, 0.1);
  ASSERT_LT(record.flight_time() / 0.1, 1.0);
  EXPECT_EQ(record.amount, 2.0);
  EXPECT_EQ(record.amountint, 2);
}

// The rows are the same doubles on every processor, bit for bit, as on
// x86-64 (where these were taken): every operation rounded to a double, none
// fused with the next, none kept in more precision. Far into a long flight
// a difference in any step shows; an overflowing product is inf on every
// machine (kept in x87's 80 bits it would not be, and 0·inf would not be a
// NaN). A NaN's sign is the processor's own, so a NaN is only a NaN.
TEST(Flight, RowsAreTheSameDoublesOnEveryProcessor) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double speed, angle, step;
    int row;
    Row want;
  } cases[] = {
      {10,
       45,
       1e-4,
       14430,
       {0x1.0618c707b1649p+2, -0x1.0340089e6dc74p+1, 0x1.0626248498128p+2,
        -0x1.0315fa385d194p+1}},
      {10,
       45,
       0.1,
       14,
       {0x1.a421973c26e64p+1, -0x1.90ce346cb86ffp+1, 0x1.08029781dcdb7p+2,
        -0x1.d0c3da007746cp+0}},
      {1e300, 90, 1e297, 1, {kNaN, -kInf, 0, 0x1.5f62f326e7c01p+992}},
      {50,
       60,
       0.5,
       17,
       {kNaN, kNaN, 0x1.3329b3f97cd1cp+3, -0x1.e8bfa3640162p+4}},
      {25620,
       3.719,
       98.2,
       3,
       {-0x1.eae483fd9c85dp+157, -0x1.fe8791a284af1p+153, 0x1.6b7bdf8f2abbfp+11,
        -0x1.0459b0fb4c619p+10}},
      {1e-3,
       89.9999,
       1e-6,
       204,
       {0x1.90df9b7f0a75fp-42, -0x1.f8ad3d0dd2c9p-31, 0x1.90df9b800cd4p-42,
        -0x1.f8ad3ad6d05aap-31}},
  };
  const auto same = [](double got, double want) {
    return std::isnan(want) ? std::isnan(got) : got == want;
  };
  for (const Case& c : cases) {
    const std::vector<Row> rows = Trace(c.speed, c.angle, c.step);
    ASSERT_GT(rows.size(), static_cast<std::size_t>(c.row));
    const Row& got = rows[c.row];
    char text[200];
    std::snprintf(text, sizeof text, "%a %a %a %a", got.x, got.y, got.x1,
                  got.y1);
    EXPECT_TRUE(same(got.x, c.want.x) && same(got.y, c.want.y) &&
                same(got.x1, c.want.x1) && same(got.y1, c.want.y1))
        << c.speed << " " << c.angle << " " << c.step << ", row " << c.row
        << ": " << text;
  }
}

// The last count a table can have, and the first it cannot.
TEST(LaunchRecord, RowCountStopsAtTheRowLimit) {
  const double time = func(10, 45, 1).flight_time();
  const func largest(10, 45, time / (kMaxRows - 0.5));
  EXPECT_EQ(largest.amountint, kMaxRows);
  const func too_many(10, 45, time / (kMaxRows + 0.5));
  EXPECT_EQ(too_many.amountint, std::numeric_limits<int>::min());
}

// 2·V0·sin(angle)/g is below V0, so it fits a double for every speed that
// does, even where 2·V0 does not. The references are the exact values for
// these doubles, to 22 digits (taken with decimal arithmetic of 80 digits),
// so that they hold on every machine, whatever its long double is.
TEST(LaunchRecord, FlightTimeFitsForEverySpeed) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  struct Case {
    double speed, angle, time;
  } cases[] = {
      {9e307, 1, 3.205544039501053552362e+305},
      {9e307, 45, 1.298767557281413892190e+307},
      {9e307, 90, 1.836734693877551122037e+307},
      {1e308, 1, 3.561715599445614900210e+305},
      {1e308, 45, 1.443075063646015371764e+307},
      {1e308, 90, 2.040816326530612267304e+307},
      {kLargest, 1, 6.402871681455399351566e+305},
      {kLargest, 45, 2.594206135007441107211e+307},
      {kLargest, 90, 3.668761499719011649276e+307},
  };
  for (const Case& c : cases) {
    const double time = func(c.speed, c.angle, 1).flight_time();
    EXPECT_NEAR(time / c.time, 1, 1e-15) << c.speed << " at " << c.angle;
  }
}

// Near 90° the cosine is small; taken through the complement in degrees it
// keeps its relative precision, where the cosine of the angle in radians
// would keep only some of its digits (cos(89.9999999999°) is 1.7e-12, and
// the angle in radians is good to 1e-16). The references are the exact
// cosine and sine of these doubles in degrees, to 22 digits (decimal
// arithmetic of 80 digits).
TEST(LaunchRecord, DirectionKeepsItsDigitsNearVertical) {
  struct Case {
    double angle, cos, sin;
  } cases[] = {
      {60, 0.5, 8.660254037844386467637e-1},
      {80, 1.736481776669303488517e-1, 9.848077530122080593667e-1},
      {89.9, 1.745328365898209625448e-3, 9.999984769132876989761e-1},
      {89.9999, 1.745329252051382402093e-6, 9.999999999984769129010e-1},
      {89.9999999, 1.745329148377315098777e-9, 9.999999999999999984769e-1},
      {89.9999999999, 1.745360399679057257005e-12, 1},
  };
  for (const Case& c : cases) {
    const Direction direction = DirectionOf(c.angle);
    EXPECT_NEAR(direction.cos / c.cos, 1, 1e-15) << c.angle;
    EXPECT_NEAR(direction.sin, c.sin, 3e-16) << c.angle;
  }
  EXPECT_EQ(DirectionOf(90).cos, 0);
  EXPECT_EQ(DirectionOf(90).sin, 1);
}

TEST(LaunchRecord, ConstantsAreFixed) {
  const func record(10, 45, 0.1);
  EXPECT_EQ(record.g, 9.8);
  EXPECT_EQ(record.n, 0.3);
  EXPECT_EQ(record.m, 1.0);
}

// The three numbers alone throw the default body; a Launch carries its own.
TEST(LaunchRecord, TakesTheBodyOfTheLaunch) {
  const func record(
      Launch{10, 45, 0.1, {.m = 2, .n = 0, .g = 1.62, .height = 3}});
  EXPECT_EQ(record.m, 2.0);
  EXPECT_EQ(record.n, 0.0);
  EXPECT_EQ(record.g, 1.62);
  EXPECT_EQ(record.height, 3.0);
  EXPECT_EQ(func(10, 45, 0.1).height, 0.0);
}

// From a height the flight time is the root of H + vy·T - g·T²/2 = 0, also
// for a fast downward throw, where (vy + √(vy² + 2gH))/g would cancel to
// nothing, and for a level one; the row count follows from it as from the
// ground. The residual is measured against the size of its terms.
TEST(LaunchRecord, FlightTimeFromAHeightReachesTheGround) {
  struct Case {
    double speed, angle, height, g;
  } cases[] = {
      {10, 30, 2, 9.8},           {10, 0, 2, 9.8},        {10, -30, 2, 9.8},
      {10, -90, 20, 9.8},         {0, 45, 100, 1.62},     {1e8, -90, 1, 9.8},
      {1e8, 90, 1, 9.8},          {25, -89.9, 1e-3, 9.8}, {3, 10, 1e6, 1e-3},
      {1e-3, -45, 1e300, 1e-300},
  };
  for (const Case& c : cases) {
    const func record(
        Launch{c.speed, c.angle, 0.1, {.g = c.g, .height = c.height}});
    const double T = record.flight_time();
    const double vy = DirectionOf(c.angle).sin * c.speed;
    const double rise = vy * T, fall = c.g * T * T / 2;
    EXPECT_GT(T, 0) << c.speed << " at " << c.angle << " from " << c.height;
    EXPECT_LE(std::fabs(c.height + rise - fall),
              1e-15 * (c.height + std::fabs(rise) + fall))
        << c.speed << " at " << c.angle << " from " << c.height;
    if (T / 0.1 < 1e9) {
      EXPECT_EQ(record.amountint, static_cast<int>(T / 0.1 + 1));
    }
  }
}

// From a height too the flight time fits wherever it does, though vy and
// √(vy² + 2gH) alone come near the largest double, or their sum passes it:
// a fast throw from a small height flies 2·vy/g up (the ground's values of
// FlightTimeFitsForEverySpeed) and H/|vy| down, and with V0 = g = H = the
// largest double the root is √3·V0, so T is 1 + √3 up and √3 - 1 down.
TEST(LaunchRecord, FlightTimeFromAHeightFitsWhereverItDoes) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  struct Case {
    double speed, angle, height, g, time;
  } cases[] = {
      {1e308, 90, 5, 9.8, 2.040816326530612267304e+307},
      {kLargest, 45, 1, 9.8, 2.594206135007441107211e+307},
      {1e308, -90, 1e300, 9.8, 1e-8},
      {kLargest, 90, kLargest, kLargest, 1 + std::sqrt(3.0)},
      {kLargest, -90, kLargest, kLargest, std::sqrt(3.0) - 1},
  };
  for (const Case& c : cases) {
    const double time =
        func(Launch{c.speed, c.angle, 1, {.g = c.g, .height = c.height}})
            .flight_time();
    EXPECT_NEAR(time / c.time, 1, 1e-15)
        << c.speed << " at " << c.angle << " from " << c.height;
  }
}

// Below -45° the direction is taken through angle + 90°, so straight down is
// exactly (0, -1), and the angles near it keep their digits, mirroring
// those near straight up.
TEST(LaunchRecord, DownwardDirectionMirrorsTheUpwardOne) {
  EXPECT_EQ(DirectionOf(-90).cos, 0);
  EXPECT_EQ(DirectionOf(-90).sin, -1);
  for (double angle : {-30.0, -45.0, -60.0, -89.9, -89.9999999999}) {
    const Direction down = DirectionOf(angle), up = DirectionOf(-angle);
    EXPECT_EQ(down.cos, up.cos) << angle;
    EXPECT_EQ(down.sin, -up.sin) << angle;
  }
}

// Without drag both schemes take v' = v - dt·g ŷ and r' = r + dt·v', whose
// rows are the discrete parabola from the launch point (0, H):
//   x_i = i·dt·vx,   y_i = H + i·dt·vy - g·dt²·i(i+1)/2,
// whatever the mass, level, upward or downward.
TEST(Flight, WithoutDragBothSchemesAreTheDiscreteParabola) {
  struct Case {
    double speed, angle, step;
    Body body;
  } cases[] = {
      {10, 45, 0.1, {.n = 0}},
      {10, 30, 0.05, {.m = 7.26, .n = 0, .height = 2}},
      {10, 0, 0.1, {.n = 0, .g = 1.62, .height = 5}},
      {4, -60, 0.02, {.m = 1e-3, .n = 0, .g = 9.8, .height = 30}},
      {0, 90, 0.01, {.n = 0, .height = 1}},
  };
  for (const Case& c : cases) {
    const std::vector<Row> rows =
        Trace(Launch{c.speed, c.angle, c.step, c.body});
    const Direction d = DirectionOf(c.angle);
    const double vx = d.cos * c.speed, vy = d.sin * c.speed, dt = c.step;
    const double g = c.body.g, H = c.body.height;
    ASSERT_GT(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double x = i * dt * vx;
      const double y = H + i * dt * vy - g * dt * dt * i * (i + 1) / 2;
      const double scale = H + c.speed * c.speed / g;
      for (const double got : {rows[i].y, rows[i].y1})
        EXPECT_NEAR(got, y, 1e-13 * scale) << c.angle << ", row " << i;
      for (const double got : {rows[i].x, rows[i].x1})
        EXPECT_NEAR(got, x, 1e-13 * scale) << c.angle << ", row " << i;
    }
  }
}

TEST(LaunchRecord, TraceLeavesTimeOfLastRow) {
  func record(10, 45, 0.1);
  record.Trace([](double, double, double, double) { return true; });
  EXPECT_NEAR(record.t, 1.4, 1e-12);
}

void ExpectRowsNear(const std::vector<Row>& got, const std::vector<Row>& want) {
  ASSERT_EQ(got.size(), want.size());
  const auto near = [](double a, double b) {
    return std::fabs(a - b) <= 1e-5 * std::fabs(b) + 1e-12;
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Row& g = got[i];
    const Row& w = want[i];
    EXPECT_TRUE(near(g.x, w.x) && near(g.y, w.y) && near(g.x1, w.x1) &&
                near(g.y1, w.y1))
        << "row " << i << ": " << g.x << " " << g.y << " " << g.x1 << " "
        << g.y1;
  }
}

TEST(Flight, ReferenceRowsAt45Degrees) {
  ExpectRowsNear(Trace(10, 45, 0.1), {{0, 0, 0, 0},
                                      {0.494975, 0.396975, 0.57582, 0.496015},
                                      {0.895731, 0.620385, 1.06454, 0.833823},
                                      {1.24132, 0.715044, 1.49215, 1.04365},
                                      {1.54977, 0.701528, 1.87444, 1.14362},
                                      {1.82964, 0.591263, 2.22075, 1.14541},
                                      {2.08426, 0.392949, 2.5361, 1.0578},
                                      {2.31423, 0.115836, 2.82283, 0.889033},
                                      {2.51935, -0.22934, 3.08203, 0.647881},
                                      {2.69976, -0.630937, 3.31453, 0.343671},
                                      {2.85635, -1.07749, 3.52138, -0.0141674},
                                      {2.9907, -1.55865, 3.70401, -0.416642},
                                      {3.10492, -2.0657, 3.86419, -0.855586},
                                      {3.20133, -2.59169, 4.00388, -1.32388},
                                      {3.28228, -3.13129, 4.12516, -1.81549}});
}

TEST(Flight, ReferenceRowsOfAVerticalThrow) {
  ExpectRowsNear(Trace(10, 90, 0.5), {{0, 0, 0, 0},
                                      {0, -4.95, 0, 1.69157},
                                      {0, -4.99925, 0, 1.05479},
                                      {0, -7.49777, 0, -0.893376},
                                      {0, -10.5735, 0, -3.40263}});
}

// Closed-form height of a body thrown straight up at v0 with quadratic drag.
double VerticalHeight(double v0, double t) {
  const double g = 9.8, k = 0.3;
  const double vt = std::sqrt(g / k);  // terminal speed
  const double phi0 = std::atan(v0 / vt);
  const double apex_time = phi0 * vt / g;
  const double apex_height = std::log(1 / std::cos(phi0)) / k;
  if (t <= apex_time)
    return std::log(std::cos(phi0 - g * t / vt) / std::cos(phi0)) / k;
  return apex_height - std::log(std::cosh(g * (t - apex_time) / vt)) / k;
}

TEST(Flight, VerticalThrowStaysOnTheAxis) {
  for (double step : {0.5, 0.1, 0.01, 0.003})
    for (const Row& row : Trace(10, 90, step)) {
      ASSERT_EQ(row.x, 0.0) << step;
      ASSERT_EQ(row.x1, 0.0) << step;
    }
}

// Both schemes are first order: halving the step halves the largest error
// against the closed form over the flight, up and down.
TEST(Flight, BothSchemesConvergeAtFirstOrderToTheVerticalSolution) {
  const double v0 = 10, duration = 2.0;
  double previous_explicit = 0, previous_implicit = 0;
  for (double step = 0.01; step > 0.0003; step /= 2) {
    double explicit_error = 0, implicit_error = 0;
    const std::vector<Row> rows = Trace(v0, 90, step);
    for (std::size_t i = 0; i < rows.size() && i * step <= duration; ++i) {
      const double exact = VerticalHeight(v0, i * step);
      explicit_error = std::max(explicit_error, std::fabs(rows[i].y - exact));
      implicit_error = std::max(implicit_error, std::fabs(rows[i].y1 - exact));
    }
    EXPECT_LT(explicit_error, 20 * step) << step;
    EXPECT_LT(implicit_error, 20 * step) << step;
    if (previous_explicit > 0) {
      EXPECT_NEAR(previous_explicit / explicit_error, 2, 0.1) << step;
      EXPECT_NEAR(previous_implicit / implicit_error, 2, 0.1) << step;
    }
    previous_explicit = explicit_error;
    previous_implicit = implicit_error;
  }
}

// Drag only ever slows the body towards its terminal speed, so the implicit
// scheme's speed never exceeds the larger of the launch and terminal speeds,
// however large the step; the explicit one, with dt·k·|v| far above 2, blows
// up.
TEST(Flight, ImplicitSchemeStaysBoundedWhereExplicitDiverges) {
  const double v0 = 50, step = 0.5;
  const double bound = std::max(v0, std::sqrt(9.8 / 0.3)) * (1 + 1e-12);
  const std::vector<Row> rows = Trace(v0, 60, step);
  ASSERT_EQ(rows.size(), 18u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const double speed =
        std::hypot(rows[i].x1 - rows[i - 1].x1, rows[i].y1 - rows[i - 1].y1) /
        step;
    EXPECT_LE(speed, bound) << "row " << i;
  }
  EXPECT_FALSE(std::isfinite(rows.back().y));
  EXPECT_LT(rows.back().y1, 0);
}

}  // namespace
