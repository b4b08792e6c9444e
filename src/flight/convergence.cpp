#include "flight/convergence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

#include "flight/func.h"
#include "text/number_text.h"

namespace {

// The launch at another step.
Launch AtStep(Launch launch, double step) {
  launch.step = step;
  return launch;
}

// One launch stepped at its step until both schemes have come down, read
// by the summary; the rows stepped go to `rows`.
StudiedStep RunAt(const Launch& at, long long& rows) {
  func launch(at);
  FlightSummary summary(at);
  rows += WatchUntilDown(launch, summary);
  return {at.step, summary.ExplicitOutcome(), summary.ImplicitOutcome()};
}

}  // namespace

int StepsThatFit(const Launch& launch, long long row_bound, std::string& why) {
  long long rows = 0;
  double h = launch.step;
  for (int taken = 0; taken < kStudySteps; ++taken, h /= 2) {
    const int count = func(AtStep(launch, h)).amountint;
    if (count == std::numeric_limits<int>::min()) {
      why = "at " + NumberText(h) + " s the table would have more than " +
            std::to_string(kMaxRows) + " rows";
      return taken;
    }
    rows += std::max(count, 0);
    if (taken >= 2 && rows > row_bound) {
      why = "the runs of " + std::to_string(taken + 1) + " steps would take " +
            std::to_string(rows) + " rows, more than the " +
            std::to_string(row_bound) + " a study may take";
      return taken;
    }
  }
  return kStudySteps;
}

ConvergenceStudy StudyConvergence(const Launch& launch, long long row_bound) {
  ConvergenceStudy study{launch, {}, {}, 0, {}};
  // The reference as the summary has it.
  study.reference = ComputeReferenceFlight(launch);
  if (!study.reference.landed) return study;
  const int steps = StepsThatFit(launch, row_bound, study.fewer);
  double h = launch.step;
  for (int i = 0; i < steps; ++i, h /= 2)
    study.runs.push_back(RunAt(AtStep(launch, h), study.rows));
  return study;
}

// For errors that behave like a power of the step, halving it divides them by 2 to that power:
// 0.08 then 0.04 gives 1, and 0.08 then 0.02 gives 2. Signs are dropped, and an error that grows
// gives a negative order. A zero error would make the ratio meaningless or infinite, so it yields
// NaN, and a NaN error passes through as NaN.
double ObservedOrder(double coarse, double fine) {
  if (coarse == 0 || fine == 0) return std::numeric_limits<double>::quiet_NaN();
  return std::log2(std::fabs(coarse) / std::fabs(fine));
}

namespace {

// The figures of the study, in the order of the report's columns.
struct Quantity {
  const char* name;    // in words
  const char* column;  // the column's name, after the scheme's
  double FlightFigures::*figure;
};
// A row here becomes a column for each scheme in both tables and widens Orders through size(). The
// column numbers spelled out in WriteErrors' text do not follow it and have to be kept in step by
// hand.
constexpr std::array<Quantity, 4> kQuantities{{
    {"flight time", "time", &FlightFigures::flight_time},
    {"range", "range", &FlightFigures::range},
    {"max height", "height", &FlightFigures::max_height},
    {"impact speed", "speed", &FlightFigures::impact_speed},
}};

struct Scheme {
  const char* name;
  SchemeRows::Outcome StudiedStep::*outcome;
};
// The position here is also the first index into Orders, whose outer size of 2 is written
// separately.
constexpr std::array<Scheme, 2> kSchemes{{
    {"explicit", &StudiedStep::explicit_scheme},
    {"implicit", &StudiedStep::implicit_scheme},
}};

constexpr int kStepWidth = 14;
constexpr int kColumnWidth = 16;  // room for "explicit_height" and a blank

// `text` right-aligned in `width`, after at least one blank.
std::string Aligned(const std::string& text, int width) {
  // "explicit_height" has 15 characters, so a width of 16 leaves one blank. Text as long as the
  // width or longer still gets one, which keeps columns separable at the price of alignment.
  const int pad = width - static_cast<int>(text.size());
  return std::string(std::max(pad, 1), ' ') + text;
}

// A scheme's relative error at one step, NaN where it has no figure.
double ErrorOf(const SchemeRows::Outcome& scheme,
               const FlightFigures& reference, double FlightFigures::*figure) {
  // The figures of a scheme that did not land are not compared; the NaN shows as nan among the
  // errors and makes each order that uses it "-".
  if (!scheme.landed) return std::numeric_limits<double>::quiet_NaN();
  return RelativeError(scheme.figures.*figure, reference.*figure);
}

// An order with two decimals, "-" where there is none. An order that
// rounds to 0 is "0.00", whichever side of 0 it lies: no "-0.00".
std::string OrderText(double order) {
  if (std::isnan(order)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", order);
  const std::string written = text;
  return written == "-0.00" ? "0.00" : written;
}

// The orders between two runs, by scheme and quantity.
using Orders = std::array<std::array<double, kQuantities.size()>, 2>;
Orders OrdersBetween(const StudiedStep& coarse, const StudiedStep& fine,
                     const FlightFigures& reference) {
  Orders orders;
  for (std::size_t s = 0; s < kSchemes.size(); ++s)
    for (std::size_t q = 0; q < kQuantities.size(); ++q) {
      const auto figure = kQuantities[q].figure;
      orders[s][q] =
          ObservedOrder(ErrorOf(coarse.*kSchemes[s].outcome, reference, figure),
                        ErrorOf(fine.*kSchemes[s].outcome, reference, figure));
    }
  return orders;
}

// "# step  explicit_time … implicit_speed", over the columns.
void WriteColumnNames(std::ostream& out) {
  // The '#' takes one character of the step column, hence the width less 1, so the names line up
  // with data lines that have no '#'.
  out << '#' << Aligned("step", kStepWidth - 1);
  for (const Scheme& scheme : kSchemes)
    for (const Quantity& q : kQuantities)
      out << Aligned(std::string(scheme.name) + '_' + q.column, kColumnWidth);
  out << '\n';
}

void WriteHeading(std::ostream& out, const ConvergenceStudy& study,
                  int digits) {
  out << "# How the errors of both Euler schemes shrink as the step is "
         "halved\n"
      << "# launch: V0 = " << NumberText(study.launch.speed0, digits)
      << " m/s, angle = " << NumberText(study.launch.angle0, digits)
      << " deg, step dt = " << NumberText(study.launch.step, digits) << " s\n"
      << "# body: mass " << NumberText(study.launch.body.m, digits)
      << " kg, drag " << NumberText(study.launch.body.n, digits)
      << " kg/m, gravity " << NumberText(study.launch.body.g, digits)
      << " m/s², height " << NumberText(study.launch.body.height, digits)
      << " m\n";
}

void WriteReference(std::ostream& out, const FlightFigures& reference,
                    int digits) {
  out << "# reference flight: flight time "
      << NumberText(reference.flight_time, digits) << " s, range "
      << NumberText(reference.range, digits) << " m, max height "
      << NumberText(reference.max_height, digits) << " m, impact speed "
      << NumberText(reference.impact_speed, digits) << " m/s\n";
}

void WriteErrors(std::ostream& out, const ConvergenceStudy& study, int digits) {
  out << "# Each data line: a step in seconds, then each figure's relative "
         "error\n"
         "# against the reference flight, (scheme - reference) / "
         "|reference|, as\n"
         "# --summary gives it: the explicit scheme in columns 2-5, the "
         "implicit one\n"
         "# in 6-9; nan where a scheme has no figure at that step.\n";
  WriteColumnNames(out);
  for (const StudiedStep& run : study.runs) {
    out << Aligned(NumberText(run.step, digits), kStepWidth);
    for (const Scheme& scheme : kSchemes)
      for (const Quantity& q : kQuantities)
        out << Aligned(NumberText(ErrorOf(run.*scheme.outcome,
                                          study.reference.figures, q.figure),
                                  digits),
                       kColumnWidth);
    out << '\n';
  }
}

void WriteOrders(std::ostream& out, const ConvergenceStudy& study, int digits) {
  out << "#\n"
         "# Observed order at each step h against the step before it,\n"
         "# log2(|e(2h)| / |e(h)|); - where an error is 0 or missing.\n";
  WriteColumnNames(out);
  const FlightFigures& reference = study.reference.figures;
  for (std::size_t i = 1; i < study.runs.size(); ++i) {
    const Orders orders =
        OrdersBetween(study.runs[i - 1], study.runs[i], reference);
    out << '#'
        << Aligned(NumberText(study.runs[i].step, digits), kStepWidth - 1);
    for (const auto& scheme : orders)
      for (const double order : scheme)
        out << Aligned(OrderText(order), kColumnWidth);
    out << '\n';
  }
}

// How far apart a scheme's orders may lie, among its figures at the
// finest pair of steps and from each figure's order at the pair before, for
// them to have settled on the scheme's order.
constexpr double kSettledWithin = 0.1;

// Whether one scheme's orders at the finest pair, `finest`, have settled:
// within kSettledWithin of each other, and each of the order of the same
// figure at the pair of steps before, `before`, where there is one. Orders
// that are missing ("-") are left out.
using SchemeOrders = std::array<double, kQuantities.size()>;
bool Settled(const SchemeOrders& finest, const SchemeOrders* before) {
  double low = INFINITY, high = -INFINITY;
  for (std::size_t q = 0; q < finest.size(); ++q) {
    if (std::isnan(finest[q])) continue;
    low = std::min(low, finest[q]), high = std::max(high, finest[q]);
    if (before != nullptr && !std::isnan((*before)[q]) &&
        !(std::fabs(finest[q] - (*before)[q]) <= kSettledWithin))
      return false;
  }
  return !(high - low > kSettledWithin);
}

// What one scheme's orders at the finest pair come to: "1.00", "0.98 to
// 1.01", the same with "(not settled)" after it unless `settled`, or "none"
// and why.
std::string OrderRange(const SchemeOrders& orders, bool settled,
                       bool has_figures) {
  double low = INFINITY, high = -INFINITY;
  for (const double order : orders)
    if (!std::isnan(order))
      low = std::min(low, order), high = std::max(high, order);
  if (low > high)
    return has_figures ? "none (its errors are 0)"
                       : "none (no figures at one of these steps, see below)";
  const std::string from = OrderText(low), to = OrderText(high);
  const std::string range = from == to ? from : from + " to " + to;
  return settled ? range : range + " (not settled)";
}

void WriteFinestOrder(std::ostream& out, const ConvergenceStudy& study,
                      int digits) {
  const std::size_t n = study.runs.size();
  if (n < 2) {
    out << "# order: none, a single step has nothing to compare with\n";
    return;
  }
  const StudiedStep &coarse = study.runs[n - 2], &fine = study.runs[n - 1];
  const Orders orders = OrdersBetween(coarse, fine, study.reference.figures);
  // The orders at the pair before, to see whether they still change.
  Orders before{};
  if (n >= 3)
    before = OrdersBetween(study.runs[n - 3], coarse, study.reference.figures);
  out << "# order at the finest steps, " << NumberText(fine.step, digits)
      << " s against " << NumberText(coarse.step, digits) << " s";
  bool settled = true;
  for (std::size_t s = 0; s < kSchemes.size(); ++s) {
    const auto outcome = kSchemes[s].outcome;
    // Orders that are all missing have settled: there is nothing to say.
    const bool scheme_settled =
        Settled(orders[s], n >= 3 ? &before[s] : nullptr);
    settled = settled && scheme_settled;
    out << (s == 0 ? ": " : ", ") << kSchemes[s].name << ' '
        << OrderRange(orders[s], scheme_settled,
                      (coarse.*outcome).landed && (fine.*outcome).landed);
  }
  out << '\n';
  if (!settled)
    out << "# not settled: orders at the finest steps still more than 0.1 "
           "apart, or more\n"
           "# than 0.1 from those at the steps before: these steps are too "
           "coarse to show\n"
           "# the order; a smaller step dt would show it\n";
}

// Why a scheme has no figures at a step, one line for each.
void WriteWhyNoFigures(std::ostream& out, const ConvergenceStudy& study,
                       int digits) {
  for (const StudiedStep& run : study.runs)
    for (const Scheme& scheme : kSchemes) {
      const SchemeRows::Outcome& outcome = run.*scheme.outcome;
      if (!outcome.landed)
        out << "# " << scheme.name << " at " << NumberText(run.step, digits)
            << " s: " << outcome.why << '\n';
    }
}

}  // namespace

void WriteConvergenceReport(std::ostream& out, const ConvergenceStudy& study,
                            int exponent_digits) {
  const int digits = exponent_digits;
  WriteHeading(out, study, digits);
  if (!study.reference.flew) {
    out << "# no flight: " << study.reference.why << '\n';
    return;
  }
  if (!study.reference.landed) {
    out << "# reference: " << study.reference.why << '\n';
    return;
  }
  WriteReference(out, study.reference.figures, digits);
  const std::size_t steps = study.runs.size();
  out << "# " << steps
      << (steps == 1 ? " step" : " steps, each half the one before") << "; "
      << study.rows << " rows stepped\n";
  if (!study.fewer.empty())
    out << "# " << steps << (steps == 1 ? " step" : " steps") << ", not "
        << kStudySteps << ": " << study.fewer << '\n';
  WriteErrors(out, study, digits);
  WriteOrders(out, study, digits);
  WriteFinestOrder(out, study, digits);
  WriteWhyNoFigures(out, study, digits);
}
