// The convergence study in this process: its orders against a closed form,
// its runs against the summary's reading of the table's own rows, and the
// steps it takes under the row bound.

#include "flight/convergence.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "flight/func.h"
#include "harness/row_count.h"

namespace {

constexpr double kG = 9.8, kK = 0.3;

// A body thrown straight up at v0 under gravity and drag k v² per unit
// mass, solved apart from the reference. Up: v dv/dy = -(g + k v²) gives
// the top H = ln(1 + k v0²/g) / (2k), reached after atan(v0/vt)/r, with
// vt = √(g/k) and r = √(gk). Down from rest at H: v = vt tanh(r t) and
// H - y = ln cosh(r t) / k, so the body lands after acosh(e^{kH}) / r at
// vt tanh of that.
FlightFigures ClosedFormVerticalThrow(double v0) {
  const double vt = std::sqrt(kG / kK), r = std::sqrt(kG * kK);
  const double top = std::log(1 + kK * v0 * v0 / kG) / (2 * kK);
  const double fall = std::acosh(std::exp(kK * top)) / r;
  return {.flight_time = std::atan(v0 / vt) / r + fall,
          .range = 0,
          .max_height = top,
          .impact_speed = vt * std::tanh(r * fall),
          .impact_angle = -90};
}

// Both schemes are first order: against the closed form, every halving of
// the step halves each error, from the given step down to the finest where
// the step resolves the flight. At 40 m/s drag brakes the body at first
// within 1/(k v0) = 0.08 s, and the implicit impact speed, whose error
// terms nearly cancel, comes to order 1 only at the finest steps.
TEST(ConvergenceStudy, VerticalThrowIsFirstOrderAgainstTheClosedForm) {
  struct Case {
    double v0;
    std::size_t first;  // the first step whose order is checked
  } cases[] = {{3, 1}, {10, 1}, {40, kStudySteps - 1}};
  for (const auto [v0, first] : cases) {
    const ConvergenceStudy study = StudyConvergence(Launch{v0, 90, 0.01, {}});
    ASSERT_EQ(study.runs.size(), static_cast<std::size_t>(kStudySteps));
    const FlightFigures exact = ClosedFormVerticalThrow(v0);
    const double FlightFigures::*figures[] = {&FlightFigures::flight_time,
                                              &FlightFigures::max_height,
                                              &FlightFigures::impact_speed};
    for (const auto figure : figures) {
      // The reference the report measures against is the closed form.
      EXPECT_NEAR(study.reference.figures.*figure, exact.*figure,
                  1e-9 * exact.*figure);
      for (const auto scheme :
           {&StudiedStep::explicit_scheme, &StudiedStep::implicit_scheme})
        for (std::size_t i = first; i < study.runs.size(); ++i) {
          const SchemeRows::Outcome &coarse = study.runs[i - 1].*scheme,
                                    &fine = study.runs[i].*scheme;
          ASSERT_TRUE(coarse.landed && fine.landed) << v0;
          const double order =
              std::log2(std::fabs(coarse.figures.*figure - exact.*figure) /
                        std::fabs(fine.figures.*figure - exact.*figure));
          EXPECT_NEAR(order, 1, 0.1)
              << v0 << " m/s, step " << study.runs[i].step;
        }
    }
  }
}

// Real bodies from a height: a baseball (0.145 kg, 73.7 mm, C_d 0.35, so
// n = 0.000915 kg/m in air of 1.225 kg/m³) hit from 1.8 m, and a men's shot
// (7.26 kg, 120 mm, 0.47: n = 0.00326 kg/m) put from 2 m. Against the
// reference both schemes come to order 1 as the step halves, in every
// figure; and the report's heading names the body.
TEST(ConvergenceStudy, RealBodiesFromAHeightComeToOrderOne) {
  struct Case {
    Launch launch;
    std::string heading;
  } cases[] = {
      {{40, 35, 0.01, {.m = 0.145, .n = 0.000915, .height = 1.8}},
       "# body: mass 0.145 kg, drag 0.000915 kg/m, gravity 9.8 m/s², height "
       "1.8 m\n"},
      {{13.5, 38, 0.01, {.m = 7.26, .n = 0.00326, .height = 2}},
       "# body: mass 7.26 kg, drag 0.00326 kg/m, gravity 9.8 m/s², height 2 "
       "m\n"},
  };
  for (const Case& c : cases) {
    const ConvergenceStudy study = StudyConvergence(c.launch);
    ASSERT_EQ(study.runs.size(), static_cast<std::size_t>(kStudySteps));
    const FlightFigures& reference = study.reference.figures;
    EXPECT_GT(reference.max_height, c.launch.body.height);
    for (const auto figure :
         {&FlightFigures::flight_time, &FlightFigures::range,
          &FlightFigures::max_height, &FlightFigures::impact_speed})
      for (const auto scheme :
           {&StudiedStep::explicit_scheme, &StudiedStep::implicit_scheme})
        for (std::size_t i = 1; i < study.runs.size(); ++i) {
          const SchemeRows::Outcome &coarse = study.runs[i - 1].*scheme,
                                    &fine = study.runs[i].*scheme;
          ASSERT_TRUE(coarse.landed && fine.landed) << c.heading;
          const double order = ObservedOrder(
              RelativeError(coarse.figures.*figure, reference.*figure),
              RelativeError(fine.figures.*figure, reference.*figure));
          EXPECT_NEAR(order, 1, 0.05)
              << c.heading << "step " << study.runs[i].step;
        }
    std::ostringstream report;
    WriteConvergenceReport(report, study, 3);
    EXPECT_NE(report.str().find("\n" + c.heading), std::string::npos)
        << report.str();
  }
}

// The runs step the launch as the table does and stop once both schemes
// are down: each run's outcome is, to the bit, the summary's when it
// watches every row of the table at that step.
TEST(ConvergenceStudy, EachRunReadsAsTheSummaryReadsTheTable) {
  struct Launch {
    double speed, angle, step;
  } launches[] = {{10, 45, 0.1}, {10, 45, 0.01},  {10, 90, 0.01},
                  {50, 60, 0.5}, {10, 45, 1},     {7, 75, 0.05},
                  {1e6, 45, 8},  {0.3, 10, 0.001}};
  for (const Launch& l : launches) {
    const ConvergenceStudy study =
        StudyConvergence(::Launch{l.speed, l.angle, l.step, {}});
    ASSERT_EQ(study.runs.size(), static_cast<std::size_t>(kStudySteps));
    double h = l.step;
    for (const StudiedStep& run : study.runs) {
      EXPECT_EQ(run.step, h);
      func table(l.speed, l.angle, h);
      FlightSummary summary(::Launch{l.speed, l.angle, h, {}});
      table.observer = &summary;
      table.Trace([](double, double, double, double) { return true; });
      const SchemeRows::Outcome pairs[][2] = {
          {run.explicit_scheme, summary.ExplicitOutcome()},
          {run.implicit_scheme, summary.ImplicitOutcome()}};
      for (const auto& [studied, summarised] : pairs) {
        EXPECT_EQ(studied.landed, summarised.landed) << l.speed << " " << h;
        EXPECT_EQ(studied.why, summarised.why) << l.speed << " " << h;
        if (!studied.landed) continue;
        EXPECT_EQ(studied.figures.flight_time, summarised.figures.flight_time);
        EXPECT_EQ(studied.figures.range, summarised.figures.range);
        EXPECT_EQ(studied.figures.max_height, summarised.figures.max_height);
        EXPECT_EQ(studied.figures.impact_speed,
                  summarised.figures.impact_speed);
      }
      h /= 2;
    }
  }
}

TEST(ConvergenceStudy, TakesTheStepsThatFitTheRowBound) {
  // 10 m/s at 45° with a step of 0.01 s: a table of 145 rows, so that the
  // first n steps have 145 (2^n - 1) - (n - 1) rows or so; counted below.
  long long rows_of[kStudySteps + 1] = {0};
  for (int n = 1; n <= kStudySteps; ++n)
    rows_of[n] = rows_of[n - 1] + TableRows(10, 45, 0.01 / std::exp2(n - 1));
  ASSERT_EQ(rows_of[1], 145);
  struct Case {
    long long bound;
    int steps;
  } cases[] = {
      {kStudyRowBound, 8},
      {rows_of[8], 8},
      {rows_of[8] - 1, 7},
      {rows_of[5], 5},
      {rows_of[3], 3},
      {rows_of[3] - 1, 2},
      // Never fewer than the step and one halving.
      {rows_of[2], 2},
      {1, 2},
      {0, 2},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(StepsThatFit(Launch{10, 45, 0.01, {}}, c.bound, why), c.steps)
        << c.bound;
    if (c.steps == kStudySteps) {
      EXPECT_EQ(why, "") << c.bound;
    } else {
      EXPECT_EQ(why, "the runs of " + std::to_string(c.steps + 1) +
                         " steps would take " +
                         std::to_string(rows_of[c.steps + 1]) +
                         " rows, more than the " + std::to_string(c.bound) +
                         " a study may take")
          << c.bound;
    }
    const ConvergenceStudy study =
        StudyConvergence(Launch{10, 45, 0.01, {}}, c.bound);
    EXPECT_EQ(study.runs.size(), static_cast<std::size_t>(c.steps));
    EXPECT_EQ(study.fewer, why);
  }
}

// A halving whose table would have more rows than an int counts ends the
// study there, even short of two steps.
TEST(ConvergenceStudy, StopsWhereATableWouldHaveTooManyRows) {
  const double flight = func(10, 45, 1).flight_time();
  struct Case {
    double step;
    int steps;
  } cases[] = {{flight / 1.5e9, 1}, {flight / 3e8, 3}};
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(StepsThatFit(Launch{10, 45, c.step, {}},
                           std::numeric_limits<long long>::max(), why),
              c.steps)
        << c.step;
    // "at 4.81125e-010 s the table would have more than 2147483647 rows",
    // the step that does not fit.
    const std::string tail =
        " s the table would have more than 2147483647 rows";
    ASSERT_TRUE(why.starts_with("at ")) << why;
    ASSERT_TRUE(why.ends_with(tail)) << why;
    const double at = std::strtod(why.c_str() + 3, nullptr);
    EXPECT_NEAR(at, c.step / std::exp2(c.steps), 1e-5 * at) << why;
  }
}

// From a height the rows are counted to the ground: a million metres up the
// drag-free flight takes 452 s, and the fourth halving of a microsecond
// passes what an int counts, where from the ground all eight fit.
TEST(ConvergenceStudy, CountsTheRowsOfAFlightFromAHeight) {
  std::string why;
  EXPECT_EQ(StepsThatFit(Launch{10, 45, 1e-6, {}},
                         std::numeric_limits<long long>::max(), why),
            kStudySteps);
  EXPECT_EQ(StepsThatFit(Launch{10, 45, 1e-6, {.height = 1e6}},
                         std::numeric_limits<long long>::max(), why),
            3);
}

TEST(ConvergenceStudy, ObservedOrderIsLog2OfTheRatioOfSizes) {
  EXPECT_EQ(ObservedOrder(0.02, 0.01), 1);
  EXPECT_EQ(ObservedOrder(-0.04, 0.01), 2);
  EXPECT_EQ(ObservedOrder(0.01, -0.02), -1);
  EXPECT_TRUE(std::isnan(ObservedOrder(0, 0)));
  EXPECT_TRUE(std::isnan(ObservedOrder(0.01, 0)));
  EXPECT_TRUE(std::isnan(ObservedOrder(0, 0.01)));
  EXPECT_TRUE(std::isnan(ObservedOrder(NAN, 0.01)));
}

// A study made up for its report: errors of 0.01 in every figure of both
// schemes at the given step of 0.1 s, each divided by 2^order at each
// halving, the orders given by pair of steps and then by figure.
ConvergenceStudy MadeUpStudy(const std::vector<std::array<double, 4>>& orders,
                             const std::string& fewer) {
  ConvergenceStudy study{{10, 45, 0.1, {}}, {}, {}, 1000, fewer};
  study.reference.landed = true;
  study.reference.figures = {1, 1, 1, 1, -45};
  std::array<double, 4> error = {0.01, 0.01, 0.01, 0.01};
  double step = 0.1;
  for (std::size_t i = 0; i <= orders.size(); ++i, step /= 2) {
    if (i > 0)
      for (std::size_t q = 0; q < 4; ++q)
        error[q] /= std::exp2(orders[i - 1][q]);
    const SchemeRows::Outcome outcome{
        true,
        {1 + error[0], 1 + error[1], 1 + error[2], 1 + error[3], -45},
        ""};
    study.runs.push_back({step, outcome, outcome});
  }
  return study;
}

// The report's words on what the orders come to: "step" for one, no
// "-0.00" for an order that rounds to 0 from below, and "not settled" where
// the orders at the finest steps spread, or still move from the pair of
// steps before, by more than 0.1; and not where they do neither.
TEST(ConvergenceStudy, ReportSaysPlainlyWhatTheOrdersComeTo) {
  struct Case {
    const char* what;
    std::vector<std::array<double, 4>> orders;
    const char* fewer;
    std::vector<std::string> said, not_said;
  } cases[] = {
      {"one step",
       {},
       "at 5e-11 s the table would have more than 2147483647 rows",
       {"\n# 1 step; 1000 rows stepped\n",
        "\n# 1 step, not 8: at 5e-11 s the table would have more than "
        "2147483647 rows\n",
        "\n# order: none, a single step has nothing to compare with\n"},
       {"1 steps"}},
      {"orders just below 0",
       {{-0.003, -0.004, -0.001, -0.0049}},
       "",
       {"#         0.05            0.00            0.00            0.00        "
        "    0.00",
        ": explicit 0.00, implicit 0.00\n"},
       {"-0.00", "not settled"}},
      {"settled at 1",
       {{1.1, 0.95, 1.05, 1}, {1.04, 0.98, 1.01, 1}},
       "",
       {": explicit 0.98 to 1.04, implicit 0.98 to 1.04\n"},
       {"not settled"}},
      {"spread at the finest steps",
       {{0.74, 0.97, 1, 1}, {0.74, 0.97, 1, 1}},
       "",
       {": explicit 0.74 to 1.00 (not settled), implicit 0.74 to 1.00 (not "
        "settled)\n# not settled: orders at the finest steps still more "
        "than 0.1 apart, or more\n"},
       {}},
      {"agreeing, but still moving",
       {{0.5, 0.5, 0.5, 0.5}, {0.8, 0.8, 0.8, 0.8}},
       "",
       {": explicit 0.80 (not settled), implicit 0.80 (not settled)\n"},
       {}},
      {"moving by no more than 0.1",
       {{0.9, 0.9, 0.9, 0.9}, {0.99, 0.99, 0.99, 0.99}},
       "",
       {": explicit 0.99, implicit 0.99\n"},
       {"not settled"}},
      {"one pair, agreeing",
       {{0.95, 1, 1.02, 1}},
       "",
       {": explicit 0.95 to 1.02, implicit 0.95 to 1.02\n"},
       {"not settled"}},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    WriteConvergenceReport(out, MadeUpStudy(c.orders, c.fewer), 3);
    const std::string report = out.str();
    for (const std::string& said : c.said)
      EXPECT_NE(report.find(said), std::string::npos)
          << c.what << ": wants " << said << "\n"
          << report;
    for (const std::string& not_said : c.not_said)
      EXPECT_EQ(report.find(not_said), std::string::npos)
          << c.what << ": has " << not_said << "\n"
          << report;
  }
}

// A launch that does not fly steps nothing and says why.
TEST(ConvergenceStudy, NoFlightStepsNothing) {
  const ConvergenceStudy study = StudyConvergence(Launch{0, 45, 0.1, {}});
  EXPECT_FALSE(study.reference.flew);
  EXPECT_TRUE(study.runs.empty());
  EXPECT_EQ(study.rows, 0);
  std::ostringstream report;
  WriteConvergenceReport(report, study, 3);
  EXPECT_NE(report.str().find("\n# no flight: at a launch speed of 0 the "
                              "body never leaves the ground\n"),
            std::string::npos)
      << report.str();
}

}  // namespace
