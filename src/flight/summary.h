#pragma once

// The summary of a run: for each scheme, the flight time, range, top height
// and the speed and angle at the landing, read off its rows as they are
// stepped, beside the same figures of an accurate reference flight, and
// each scheme's relative error against it.

#include <cmath>
#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>

#include "flight/func.h"
#include "flight/reference.h"

// One scheme's rows, seen one at a time until it has landed.
//
// The landing is the first row after the launch row with y <= 0. Rows are
// samples at equal times, so between them the flight is taken as the
// parabola through three neighbouring rows: the landing is where the
// parabola through the two rows around the crossing and the row before
// them reaches y = 0, and the range, and the scheme's own velocity, are
// read off the parabolas through the same rows at that time; the top is
// the vertex of the parabola through the highest row and its neighbours,
// or where the launch row is the highest, the launch height, or the vertex of
// the parabola that leaves it with the launch velocity and passes through
// the next row, when the throw rises a little within the first step.
//
// A reading stays within what the scheme had: where the parabola's range
// leaves the two rows' x, or its velocity has a speed or an angle outside
// the two rows', the rows are too far apart for a parabola to follow, and
// that reading is taken off the straight line between the two rows
// instead. Where the last row above the ground still climbs, the top lies
// between the same rows as the landing, and the angle is that of the step
// between them, which crosses the ground coming down.
class SchemeRows {
 public:
  // `terminal_speed`, √(g/k): with the launch speed it bounds the speed of
  // the true flight, and so tells a scheme that diverges.
  explicit SchemeRows(double terminal_speed)
      : terminal_speed_(terminal_speed) {}

  void See(double t, double x, double y, double Vx, double Vy);

  // The same for each of `rows` in turn, read as one scheme's: its t and
  // (x, y, Vx, Vy) or (x1, y1, Vx1, Vy1).
  enum class Scheme { kExplicit, kImplicit };
  void See(std::span<const SteppedRow> rows, Scheme scheme);

  struct Outcome {
    bool landed = false;  // false: `figures` are not set, `why` says why
    FlightFigures figures = {};
    std::string why;
  };
  // What the rows seen so far come to.
  Outcome Finish() const;

 private:
  struct Sample {
    double t, x, y, Vx, Vy;
  };
  bool Done() const { return landed_ || diverged_ || landed_at_once_; }
  // See(rows, scheme) with `read` taking a row to the scheme's Sample.
  template <class Read>
  void SeeAll(std::span<const SteppedRow> rows, Read read);
  // Sees the rows from `first` on that are plain flight (see SeeAll) in one
  // sweep; returns where they end.
  template <class Read>
  std::size_t TakePlainFlight(std::span<const SteppedRow> rows,
                              std::size_t first, Read read);
  double terminal_speed_;
  // The largest speed the true flight can have; twice it is the limit,
  // +inf where twice it overflows.
  double largest_speed_ = 0;
  // A square below which a speed is surely under the limit, rounding and
  // all (0 where the square underflows, +inf where it overflows).
  double surely_below_limit_squared_ = 0;
  long long rows_ = 0;
  Sample last_ = {}, before_last_ = {};
  // The highest row so far and its neighbours.
  Sample peak_before_ = {}, peak_ = {}, peak_after_ = {};
  bool peak_after_pending_ = false;
  // Once landed: the three rows around the crossing.
  bool landed_ = false;
  Sample crossing_[3] = {};
  // Or stopped short: a scheme that blew up, or landed with its first step.
  bool diverged_ = false, landed_at_once_ = false;
  double diverged_t_ = 0, diverged_speed_ = 0;
};

// Watches a flight's rows while its table is written, and reports on them.
class FlightSummary final : public RowObserver {
 public:
  // The launch whose rows these are; the reference flies the same.
  explicit FlightSummary(const Launch& launch);

  void Observe(std::span<const SteppedRow> rows) override;

  // What each scheme's rows seen so far come to.
  SchemeRows::Outcome ExplicitOutcome() const {
    return explicit_rows_.Finish();
  }
  SchemeRows::Outcome ImplicitOutcome() const {
    return implicit_rows_.Finish();
  }

  // The report: the figures of both schemes and the reference, then the
  // relative errors, then a line for each column that has no figures.
  void Write(std::ostream& out) const;

 private:
  Launch launch_;
  SchemeRows explicit_rows_, implicit_rows_;
};

// A flight's rows read by `summary` alone, with no table made: `flight` is
// stepped, every row shown to `summary`, until each scheme wanted has come
// down (or blown up: a NaN is not above the ground), or its rows end.
// Returns the rows stepped.
long long WatchUntilDown(func& flight, FlightSummary& summary,
                         bool explicit_wanted = true,
                         bool implicit_wanted = true);

// (scheme - reference) / |reference|; 0 where both are exactly 0, as the
// range of a vertical throw is.
inline double RelativeError(double scheme, double reference) {
  if (scheme == reference) return 0;
  return (scheme - reference) / std::fabs(reference);
}

// Writes the report for outcomes already known, numbers written as the
// table writes them (`exponent_digits` as there).
void WriteSummary(std::ostream& out, const SchemeRows::Outcome& explicit_,
                  const SchemeRows::Outcome& implicit_,
                  const ReferenceFlight& reference, int exponent_digits);
