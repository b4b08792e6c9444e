// The best-angle search in this process: the bracketing search on made-up
// ranges, the reference's best angle against a fine sweep of its own and
// against the closed forms of a vacuum, the schemes' best angles as the step
// shrinks, and the rows counted up front.

#include "flight/best_angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flight/func.h"
#include "flight/reference.h"
#include "harness/row_count.h"

namespace {

constexpr double kG = 9.8;

// The bracketing search finds the top of any range that rises to one top
// and falls after it, to the hundredth, wherever the top lies in the span:
// inside, beside the whole degree it starts from, at either end of the
// span, and at the ends of the search (0.01° and 89.99°). It flies no
// hundredth twice and none outside the span, and never more than the most
// it is counted for.
TEST(BestAngleSearch, RefinementFindsTheTopOfAnyRangeWithOneTop) {
  std::mt19937 random(33);
  std::vector<int> tops;
  for (const auto& [from, to] :
       {std::pair{1, 300}, std::pair{3500, 3800}, std::pair{8700, 8999}})
    for (int top = from; top <= to; ++top) tops.push_back(top);
  for (const int top : tops) {
    // Steeper on one side than the other, by a random factor.
    const double rise = 1 + std::uniform_real_distribution<>(0, 4)(random);
    const auto height = [&](int h) {
      const double d = (h - top) / 100.0;
      return 10 - (d < 0 ? rise * d * d : d * d);
    };
    // The sweep's best whole degree, and the span around it.
    int degrees = 1;
    for (int d = 2; d <= kSweepAngles; ++d)
      if (height(100 * d) > height(100 * degrees)) degrees = d;
    const int low = std::max(100 * degrees - 100, kLowestAngle),
              high = std::min(100 * degrees + 100, kHighestAngle);
    std::set<int> flown;
    bool outside = false;
    const auto range = [&](int h) {
      outside = outside || h < low || h > high;
      flown.insert(h);
      return height(h);
    };
    EXPECT_EQ(RefineBest(low, 100 * degrees, high, range), top);
    EXPECT_FALSE(outside) << top;
    // The whole degrees were flown in the sweep already.
    int refined = 0;
    for (const int h : flown) refined += h % 100 != 0;
    EXPECT_LE(refined, MostRefinementFlights()) << top;
  }
  // Golden-section search narrows 2° to 0.01° in a dozen probes or so.
  EXPECT_GE(MostRefinementFlights(), 11);
  EXPECT_LE(MostRefinementFlights(), 16);
}

// Where a range has none (NaN) the search looks elsewhere: a scheme that
// lands only at some angles, here from 36.5° up, with its top near there.
TEST(BestAngleSearch, RefinementPassesOverAnglesWithoutARange) {
  for (const int top : {3651, 3660, 3712}) {
    const auto range = [top](int h) {
      if (h < 3650) return std::numeric_limits<double>::quiet_NaN();
      return 5 - std::fabs(h - top) / 100.0;
    };
    EXPECT_EQ(RefineBest(3600, 3700, 3800, range), top);
  }
}

// The reference's range at `hundredths` of a degree, as the reference flight
// of the default body has it.
double ReferenceRange(double speed, int hundredths) {
  const double radians = hundredths / 100.0 * std::numbers::pi / 180;
  const ReferenceFlight flight = ComputeReferenceFlight(
      speed * std::cos(radians), speed * std::sin(radians), Body{});
  return flight.landed ? flight.figures.range : -1;
}

// With drag the reference's best angle is the one a fine sweep of its own
// finds: every hundredth of a degree over the span where it can lie.
TEST(BestAngleSearch, ReferenceBestAngleIsTheFineSweepsLongestRange) {
  struct Case {
    double speed;
    int from, to;  // hundredths swept
  } cases[] = {{10, 3000, 4500}, {3, 4000, 4500}, {200, 1500, 3000}};
  for (const Case& c : cases) {
    int best = c.from;
    for (int h = c.from; h <= c.to; ++h)
      if (ReferenceRange(c.speed, h) > ReferenceRange(c.speed, best)) best = h;
    ASSERT_GT(best, c.from) << c.speed;
    ASSERT_LT(best, c.to) << c.speed;
    const BestAngleSearch search = FindBestAngles({c.speed, 45, 0.01, {}});
    const BestAngle& found = search.best[kReferenceFlyer];
    ASSERT_TRUE(found.found) << c.speed;
    EXPECT_EQ(found.hundredths, best) << c.speed;
    EXPECT_EQ(found.range, ReferenceRange(c.speed, best)) << c.speed;
  }
}

// Each scheme's best angle comes nearer the reference's as the step shrinks,
// as its ranges do, and is within a few hundredths of it at a fine step.
TEST(BestAngleSearch, SchemesBestAnglesApproachTheReferencesAsTheStepShrinks) {
  for (const double speed : {10.0, 30.0}) {
    int off[2][3];
    const double steps[] = {0.01, 0.001, 0.0001};
    for (int i = 0; i < 3; ++i) {
      const BestAngleSearch search = FindBestAngles({speed, 45, steps[i], {}});
      const int reference = search.best[kReferenceFlyer].hundredths;
      for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(search.best[f].found) << speed << " " << steps[i];
        off[f][i] = std::abs(search.best[f].hundredths - reference);
        // The range error the report gives: the scheme against the
        // reference at the scheme's best angle.
        EXPECT_NEAR(search.range_error[f],
                    (search.best[f].range -
                     ReferenceRange(speed, search.best[f].hundredths)) /
                        ReferenceRange(speed, search.best[f].hundredths),
                    1e-9);
      }
    }
    for (int f = 0; f < 2; ++f) {
      EXPECT_GT(off[f][0], off[f][2]) << speed << ", scheme " << f;
      EXPECT_LE(off[f][1], off[f][0]) << speed << ", scheme " << f;
      EXPECT_LE(off[f][2], 3) << speed << ", scheme " << f;
    }
  }
}

// Without drag, from the ground, the range v0² sin 2θ / g is longest at 45°
// exactly; from a height h at θ* = arctan(v0 / √(v0² + 2gh)), below 45°.
TEST(BestAngleSearch, VacuumBestAnglesAreTheClosedForms) {
  struct Case {
    double speed, height;
  } cases[] = {{10, 0}, {25, 0}, {10, 2}, {10, 20}, {3, 50}};
  for (const Case& c : cases) {
    Body vacuum;
    vacuum.n = 0;
    vacuum.height = c.height;
    const BestAngleSearch search = FindBestAngles({c.speed, 45, 0.001, vacuum});
    const BestAngle& best = search.best[kReferenceFlyer];
    ASSERT_TRUE(best.found) << c.speed << " from " << c.height;
    const double exact =
        std::atan(c.speed / std::sqrt(c.speed * c.speed + 2 * kG * c.height)) *
        180 / std::numbers::pi;
    if (c.height == 0)
      EXPECT_EQ(best.hundredths, 4500) << c.speed;
    else
      EXPECT_NEAR(best.Degrees(), exact, 0.005 + 1e-9)
          << c.speed << " from " << c.height;
  }
}

// Thrown slowly from a height, the body goes furthest thrown nearly flat:
// without drag at arctan(v0 / √(v0² + 2gh)), 0.0018° for 1 mm/s from 50 m,
// below the search's lowest angle. The search stops at 0.01° and its
// report says that the best lies at an end.
TEST(BestAngleSearch, ABestAngleAtAnEndOfTheSearchIsSaid) {
  Body high;
  high.height = 50;
  const BestAngleSearch search = FindBestAngles({0.001, 45, 0.01, high});
  const BestAngle& best = search.best[kReferenceFlyer];
  ASSERT_TRUE(best.found);
  EXPECT_EQ(best.hundredths, kLowestAngle);
  EXPECT_TRUE(best.AtAnEnd());
  std::ostringstream report;
  WriteBestAngleReport(report, search, 3);
  EXPECT_NE(report.str().find("\n# reference: the best angle is at an end of "
                              "the search, 0.01 deg; the longest range may "
                              "lie beyond it\n"),
            std::string::npos)
      << report.str();
}

TEST(BestAngleSearch, RowsAreCountedUpFrontAsTheTablesHaveThem) {
  struct Case {
    double speed, step;
  } cases[] = {{10, 0.01}, {10, 4e-6}, {1, 3.5e-7}, {1000, 1e-3}, {0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(BestAngleRows({c.speed, 45, c.step, {}}),
              SearchRows(c.speed, c.step))
        << c.speed;
  }
  // And the rows a search steps, its flights stopping at the landing, are
  // fewer; the progress line's count reaches the flights' counted rows.
  std::atomic<std::uint64_t> counted = 0;
  const Launch launch{10, 45, 0.001, {}};
  const BestAngleSearch search = FindBestAngles(launch, &counted);
  EXPECT_LT(search.rows, static_cast<long long>(counted.load()));
  EXPECT_LE(static_cast<long long>(counted.load()), BestAngleRows(launch));
  EXPECT_GE(search.flights, 89 + 2 * 10);
  EXPECT_LE(search.flights, 89 + 2 * MostRefinementFlights());
}

// A launch that does not fly has no best angle and steps nothing.
TEST(BestAngleSearch, NoFlightStepsNothing) {
  const BestAngleSearch search = FindBestAngles({0, 45, 0.1, {}});
  EXPECT_FALSE(search.flew);
  EXPECT_EQ(search.why_no_flight,
            "at a launch speed of 0 the body never leaves the ground");
  EXPECT_EQ(search.flights, 0);
  for (const BestAngle& best : search.best) EXPECT_FALSE(best.found);
}

}  // namespace
