#include "flight/summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <ostream>

#include "text/number_text.h"

namespace {

// The parabola through (0, p0), (1, p1), (2, p2), at s.
double Parabola(double p0, double p1, double p2, double s) {
  return p0 + s * (p1 - p0) + s * (s - 1) / 2 * (p2 - 2 * p1 + p0);
}

// Where the parabola through y0, y1 > 0 and y2 <= 0 (at s = 0, 1, 2) comes
// down to 0 between s = 1 and 2. A parabola positive at one end of the
// interval and not at the other crosses 0 there once.
double ParabolaCrossing(double y0, double y1, double y2) {
  return FirstFailure(1, 2,
                      [&](double s) { return Parabola(y0, y1, y2, s) > 0; });
}

// The top of the parabola through y0 < y1 >= y2 (at s = -1, 0, 1), the
// highest row and its neighbours: it lies within half a row of y1. Written
// so that huge heights do not overflow.
double ParabolaTop(double y0, double y1, double y2) {
  const double curvature = y0 - 2 * y1 + y2;  // < 0, as y1 is the highest
  if (!(curvature < 0)) return y1;
  const double difference = y2 - y0;
  return y1 - difference / 8 * (difference / curvature);
}

// The top of a throw whose launch row (at s = 0, height y0, vertical
// velocity Vy0) is its highest, the next row y1 a step dt later: the launch
// height where it never rises, else the vertex of the parabola with that
// start and slope through y1, which lies within the first half step.
double LaunchTop(double y0, double Vy0, double dt, double y1) {
  const double rise = Vy0 * dt;             // the slope at s = 0
  const double curvature = y1 - y0 - rise;  // < 0 where it rises
  if (!(rise > 0) || !(curvature < 0)) return y0;
  return std::max(y0, y0 - rise / 4 * (rise / curvature));
}

double Degrees(double radians) { return radians * 180 / std::numbers::pi; }

// Whether `value` lies between `end` and `other_end`, ends included.
bool Between(double value, double end, double other_end) {
  return std::min(end, other_end) <= value && value <= std::max(end, other_end);
}

// The straight line through (1, p1) and (2, p2), at s.
double Line(double p1, double p2, double s) { return p1 + (s - 1) * (p2 - p1); }

// One quantity of the rows a, b, c (at s = 0, 1, 2) at s, between b and c:
// off the parabola through the three where it stays between b's and c's,
// else off the line between b and c.
double Within(double a, double b, double c, double s) {
  const double curved = Parabola(a, b, c, s);
  return Between(curved, b, c) ? curved : Line(b, c, s);
}

// A velocity as the summary reads it: its speed and its angle above the
// horizontal, in degrees.
struct Impact {
  double speed, angle;
};
Impact ImpactOf(double Vx, double Vy) {
  return {Magnitude(Vx, Vy), Degrees(std::atan2(Vy, Vx))};
}

// The velocity of the rows a, b, c (at s = 0, 1, 2) at s, between b and c:
// off the parabolas through the three rows' velocities, where its speed
// and its angle are between b's and c's; else the speed and the angle each
// off the line between b's and c's, and so between them. (The line between
// the velocities themselves keeps the angle between theirs, but not the
// speed: it may pass nearer to a standstill than either.)
//
// Unless b still climbs: then the top of the flight lies between the same
// rows as the landing, and neither reading follows the turn (from a
// vertical throw's +90° and -90°, the line gives any angle, rising ones
// too). The angle is then that of the path where it crosses the ground,
// `crossing_angle`: the straight step from b to c, which comes down.
struct RowVelocity {
  double Vx, Vy;
};
Impact ImpactWithin(const RowVelocity& a, const RowVelocity& b,
                    const RowVelocity& c, double s, double crossing_angle) {
  const Impact curved =
      ImpactOf(Parabola(a.Vx, b.Vx, c.Vx, s), Parabola(a.Vy, b.Vy, c.Vy, s));
  const Impact from = ImpactOf(b.Vx, b.Vy), to = ImpactOf(c.Vx, c.Vy);
  Impact impact = {Line(from.speed, to.speed, s),
                   Line(from.angle, to.angle, s)};
  if (Between(curved.speed, from.speed, to.speed) &&
      Between(curved.angle, from.angle, to.angle))
    impact = curved;
  if (from.angle > 0) impact.angle = crossing_angle;
  return impact;
}

// The angle of the straight step from row b, above the ground, to row c,
// at or below it: always a descent, and straight down for a vertical throw,
// whose x stays 0.
double CrossingAngle(double bx, double by, double cx, double cy) {
  return Degrees(std::atan2(cy - by, cx - bx));
}

}  // namespace

void SchemeRows::See(double t, double x, double y, double Vx, double Vy) {
  if (landed_ || diverged_ || landed_at_once_) return;
  const Sample now{t, x, y, Vx, Vy};
  if (rows_ == 0) {
    // Drag only slows a body faster than the terminal speed, so the true
    // speed never exceeds the larger of it and the launch speed.
    largest_speed_ = std::max(Magnitude(Vx, Vy), terminal_speed_);
    const double below_limit = 2 * largest_speed_ * (1 - 0x1p-40);
    surely_below_limit_squared_ = below_limit * below_limit;
  } else if (!(Vx * Vx + Vy * Vy < surely_below_limit_squared_ &&
               std::isfinite(x) && std::isfinite(y))) {
    // Most rows are far below the limit, and their squared speed says so
    // without a root: its few roundings are well within the margin. Near
    // the limit, or where the squares overflow or underflow, the speed
    // itself decides.
    const double speed = Magnitude(Vx, Vy);
    if (!(speed <= 2 * largest_speed_) || !std::isfinite(x) ||
        !std::isfinite(y)) {
      diverged_ = true;
      diverged_t_ = t, diverged_speed_ = speed;
      return;
    }
  }
  if (peak_after_pending_) {
    peak_after_ = now;
    peak_after_pending_ = false;
  }
  if (rows_ > 0 && !(y > 0)) {
    if (rows_ == 1) {
      landed_at_once_ = true;
    } else {
      landed_ = true;
      crossing_[0] = before_last_, crossing_[1] = last_, crossing_[2] = now;
    }
  } else if (y > peak_.y) {
    peak_before_ = last_, peak_ = now;
    peak_after_pending_ = true;
  }
  before_last_ = last_, last_ = now;
  ++rows_;
}

// Plain flight is a row after the first that neither lands nor diverges:
// finite, above the ground, and surely slower than the limit. Seeing such
// a row changes only the last two rows, the count, and the peak with its
// neighbours, so a stretch of them is taken in one sweep that tells where
// it ends and finds its highest row as it goes; each other row is seen on
// its own.
template <class Read>
void SchemeRows::SeeAll(std::span<const SteppedRow> rows, Read read) {
  std::size_t i = 0;
  while (i < rows.size() && !Done()) {
    if (rows_ > 0) {
      i = TakePlainFlight(rows, i, read);
      if (i == rows.size()) break;
    }
    const Sample row = read(rows[i++]);
    See(row.t, row.x, row.y, row.Vx, row.Vy);
  }
}

// Sees the rows from `first` on that are plain flight, as seeing them one at
// a time would, and returns where they end.
template <class Read>
std::size_t SchemeRows::TakePlainFlight(std::span<const SteppedRow> rows,
                                        std::size_t first, Read read) {
  // The last row higher than every row before it, if any is.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t top = kNone;
  double highest = peak_.y;
  std::size_t end = first;
  for (; end < rows.size(); ++end) {
    const Sample row = read(rows[end]);
    if (!(row.Vx * row.Vx + row.Vy * row.Vy < surely_below_limit_squared_ &&
          std::isfinite(row.x) && row.y > 0 && std::isfinite(row.y)))
      break;
    if (row.y > highest) highest = row.y, top = end;
  }
  if (end == first) return end;
  if (peak_after_pending_) peak_after_ = read(rows[first]);
  if (top != kNone) {
    peak_before_ = top > first ? read(rows[top - 1]) : last_;
    peak_ = read(rows[top]);
    peak_after_pending_ = top + 1 == end;
    if (!peak_after_pending_) peak_after_ = read(rows[top + 1]);
  } else {
    peak_after_pending_ = false;
  }
  before_last_ = end - first >= 2 ? read(rows[end - 2]) : last_;
  last_ = read(rows[end - 1]);
  rows_ += static_cast<long long>(end - first);
  return end;
}

void SchemeRows::See(std::span<const SteppedRow> rows, Scheme scheme) {
  if (scheme == Scheme::kExplicit) {
    SeeAll(rows, [](const SteppedRow& row) {
      return Sample{row.t, row.x, row.y, row.Vx, row.Vy};
    });
  } else {
    SeeAll(rows, [](const SteppedRow& row) {
      return Sample{row.t, row.x1, row.y1, row.Vx1, row.Vy1};
    });
  }
}

SchemeRows::Outcome SchemeRows::Finish() const {
  Outcome outcome;
  if (diverged_) {
    outcome.why = "diverged: its speed reached " + NumberText(diverged_speed_) +
                  " m/s at t = " + NumberText(diverged_t_) +
                  " s, more than twice the largest the flight can have, " +
                  NumberText(largest_speed_) + " m/s";
  } else if (landed_at_once_) {
    outcome.why =
        "the first row after launch is already at or below the ground: the "
        "step is too large to follow the flight";
  } else if (!landed_) {
    outcome.why = rows_ == 1 ? "the table has only the launch row"
                             : "still above the ground at the table's last "
                               "row, t = " +
                                   NumberText(last_.t) + " s";
  } else {
    const auto& [a, b, c] = crossing_;
    const double s = ParabolaCrossing(a.y, b.y, c.y);
    const Impact impact = ImpactWithin({a.Vx, a.Vy}, {b.Vx, b.Vy}, {c.Vx, c.Vy},
                                       s, CrossingAngle(b.x, b.y, c.x, c.y));
    outcome.landed = true;
    outcome.figures = {
        .flight_time = a.t + s * (b.t - a.t),
        .range = Within(a.x, b.x, c.x, s),
        .max_height =
            peak_.t == 0
                ? LaunchTop(peak_.y, peak_.Vy, peak_after_.t, peak_after_.y)
                : ParabolaTop(peak_before_.y, peak_.y, peak_after_.y),
        .impact_speed = impact.speed,
        .impact_angle = impact.angle,
    };
  }
  return outcome;
}

FlightSummary::FlightSummary(const Launch& launch)
    : launch_(launch),
      explicit_rows_(
          TerminalSpeed(launch.body.g, launch.body.n / launch.body.m)),
      implicit_rows_(
          TerminalSpeed(launch.body.g, launch.body.n / launch.body.m)) {}

void FlightSummary::Observe(std::span<const SteppedRow> rows) {
  explicit_rows_.See(rows, SchemeRows::Scheme::kExplicit);
  implicit_rows_.See(rows, SchemeRows::Scheme::kImplicit);
}

void FlightSummary::Write(std::ostream& out) const {
  WriteSummary(out, explicit_rows_.Finish(), implicit_rows_.Finish(),
               ComputeReferenceFlight(launch_),
               ExponentDigitsFromEnvironment());
}

namespace {

constexpr int kNameWidth = 20;
constexpr int kColumnWidth = 14;  // room for "-1.79769e+308" and a blank

struct Quantity {
  const char* name;  // with its unit
  const char* error_name;
  double FlightFigures::*figure;
};
constexpr std::array<Quantity, 5> kQuantities{{
    {"flight time (s)", "flight time", &FlightFigures::flight_time},
    {"range (m)", "range", &FlightFigures::range},
    {"max height (m)", "max height", &FlightFigures::max_height},
    {"impact speed (m/s)", "impact speed", &FlightFigures::impact_speed},
    {"impact angle (deg)", "impact angle", &FlightFigures::impact_angle},
}};

void Name(std::ostream& out, const std::string& name) {
  out << name
      << std::string(kNameWidth - std::min<int>(kNameWidth,
                                                static_cast<int>(name.size())),
                     ' ');
}

void Column(std::ostream& out, const std::string& text) {
  const int pad = kColumnWidth - static_cast<int>(text.size());
  out << std::string(std::max(pad, 1), ' ') << text;
}

}  // namespace

void WriteSummary(std::ostream& out, const SchemeRows::Outcome& explicit_,
                  const SchemeRows::Outcome& implicit_,
                  const ReferenceFlight& reference, int exponent_digits) {
  const auto figure = [&](bool known, const FlightFigures& figures,
                          double FlightFigures::*which) {
    return known ? NumberText(figures.*which, exponent_digits) : "-";
  };
  Name(out, "");
  Column(out, "explicit");
  Column(out, "implicit");
  Column(out, "reference");
  out << '\n';
  for (const Quantity& q : kQuantities) {
    Name(out, q.name);
    Column(out, figure(explicit_.landed, explicit_.figures, q.figure));
    Column(out, figure(implicit_.landed, implicit_.figures, q.figure));
    Column(out, figure(reference.landed, reference.figures, q.figure));
    out << '\n';
  }
  out << "relative error\n";
  const auto error = [&](const SchemeRows::Outcome& scheme,
                         double FlightFigures::*which) -> std::string {
    if (!scheme.landed || !reference.landed) return "-";
    return NumberText(
        RelativeError(scheme.figures.*which, reference.figures.*which),
        exponent_digits);
  };
  for (const Quantity& q : kQuantities) {
    Name(out, q.error_name);
    Column(out, error(explicit_, q.figure));
    Column(out, error(implicit_, q.figure));
    out << '\n';
  }
  // Why a column has no figures. With no flight at all, one line says so
  // for all three.
  if (!reference.flew) {
    out << "no flight: " << reference.why << '\n';
    return;
  }
  if (!reference.landed) out << "reference: " << reference.why << '\n';
  if (!explicit_.landed) out << "explicit: " << explicit_.why << '\n';
  if (!implicit_.landed) out << "implicit: " << implicit_.why << '\n';
}

long long WatchUntilDown(func& flight, FlightSummary& summary,
                         bool explicit_wanted, bool implicit_wanted) {
  flight.observer = &summary;
  bool explicit_down = !explicit_wanted, implicit_down = !implicit_wanted;
  long long seen = 0;
  // The observer has seen a row before it gets here, so the row that comes
  // down is read before the stepping stops.
  flight.Trace([&](double, double y, double, double y1) {
    if (seen++ > 0) {
      explicit_down = explicit_down || !(y > 0);
      implicit_down = implicit_down || !(y1 > 0);
    }
    return !(explicit_down && implicit_down);
  });
  flight.observer = nullptr;
  return seen;
}
