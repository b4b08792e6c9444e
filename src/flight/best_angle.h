#pragma once

// The launch angle of the longest range. With drag it is no longer 45°: the
// same speed, step and body are launched at every whole degree from 1° to
// 89°, the range of each scheme and of the reference flight is read where
// its path comes back to the ground (as the summary reads it), and then each
// one's best whole degree is refined to 0.01° by a bracketing search between
// its neighbours. Every flight steps at the given step, with no table text.

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "flight/launch.h"

// What the ranges are read off: the explicit scheme, the implicit scheme and
// the reference flight, in that order everywhere.
enum Flyer : int { kExplicitFlyer, kImplicitFlyer, kReferenceFlyer };
inline constexpr int kFlyers = 3;

// The angles are searched in hundredths of a degree, from 0.01° to 89.99°.
inline constexpr int kLowestAngle = 1;      // 0.01°
inline constexpr int kHighestAngle = 8999;  // 89.99°
inline constexpr int kSweepAngles = 89;     // 1°, 2°, … 89°

// Rows that the flights of a search may step together, counted as their
// tables would have them (rows to the drag-free flight time): the bound of
// the convergence study, 50 million rows, about a second on one core.
inline constexpr long long kBestAngleRowBound = 50'000'000;

// The ranges at one whole degree, in metres; NaN where that one does not
// come back to the ground (see BestAngleSearch::no_landing for why).
struct AngleRanges {
  double angle;  // degrees
  std::array<double, kFlyers> range;
};

// One flyer's best angle, where it has one.
struct BestAngle {
  bool found = false;  // false: it lands at none of the whole degrees
  int hundredths = 0;  // the angle in hundredths of a degree
  double range = 0;    // m
  double Degrees() const { return hundredths / 100.0; }
  bool AtAnEnd() const {
    return hundredths == kLowestAngle || hundredths == kHighestAngle;
  }
};

// A flyer that does not land at one of the whole degrees, and why, in the
// summary's words.
struct NoLanding {
  Flyer flyer;
  int degrees;
  std::string why;
};

struct BestAngleSearch {
  Launch launch = {};
  bool flew = true;  // false: at this speed nothing leaves the ground
  std::string why_no_flight;
  std::vector<AngleRanges> sweep;  // the whole degrees, in order
  std::array<BestAngle, kFlyers> best;
  // Each scheme's range at its best angle against the reference's range at
  // that same angle, (scheme - reference) / |reference|: how far its range
  // readings are off at this step. NaN where there is no figure.
  std::array<double, 2> range_error = {};
  // How much less each one's range is 0.01° either side of its best angle,
  // relative to the range there, the larger of the two: what the search's
  // resolution is worth in range. NaN where there is no figure.
  std::array<double, kFlyers> top_flatness = {};
  std::vector<NoLanding> no_landing;
  int flights = 0;     // flights of the schemes stepped
  long long rows = 0;  // rows they stepped
};

// Most flights the refinement of one best angle takes, whatever the ranges
// are: a golden-section search over the hundredths between a whole degree's
// neighbours, and at an end of the search's span the end itself.
int MostRefinementFlights();

// The rows a search of `launch` may step, counted up front as the tables
// would have them: the 89 whole degrees, and for each scheme's refinement
// its most flights, each counted as the table at 89.99° (the most rows an
// angle of the search has). A table whose row count does not fit an int
// counts as 2^31 rows.
long long BestAngleRows(const Launch& launch);

// Launches at every whole degree and refines each best. The rows of each
// flight, counted as its table has them, are added to `counted_rows` as it
// ends, for a progress line.
BestAngleSearch FindBestAngles(
    const Launch& launch, std::atomic<std::uint64_t>* counted_rows = nullptr);

// The report, numbers written as the table writes them (`exponent_digits`
// as there). Comment lines start with '#'; each data line is a whole degree
// and the three ranges, "nan" where one does not land.
void WriteBestAngleReport(std::ostream& out, const BestAngleSearch& search,
                          int exponent_digits);

// Where the search probes an interval of `width` hundredths (at least 2)
// beside the best so far: 0.382 of the way in, and at least a hundredth
// from either end.
inline int ProbeOffset(int width) {
  const int offset = static_cast<int>(width * 0.381966 + 0.5);
  return offset < 1 ? 1 : offset > width - 1 ? width - 1 : offset;
}

// The bracketing search itself, over hundredths of a degree: `best` is the
// highest of the whole degrees, `low` and `high` the ends of the span it is
// refined in, and `range(h)` the range at h hundredths (NaN where there is
// none, which is never the best). Each probe lies in the larger of the two
// intervals beside the best so far, 0.382 of the way in; the best moves to
// it when its range is longer, else it ends that interval. Ends once both
// intervals are a hundredth at most. Returns the best hundredths.
template <class Range>
int RefineBest(int low, int best, int high, Range range) {
  double at_best = range(best);
  // At an end of the search's span the end itself may be better.
  for (const int end : {low, high})
    if (const double at_end = range(end); at_end > at_best)
      best = end, at_best = at_end;
  while (best - low > 1 || high - best > 1) {
    const bool right = high - best >= best - low;
    const int width = right ? high - best : best - low;
    const int offset = ProbeOffset(width);
    const int probe = right ? best + offset : best - offset;
    const double at_probe = range(probe);
    if (at_probe > at_best) {
      (right ? low : high) = best;
      best = probe, at_best = at_probe;
    } else {
      (right ? high : low) = probe;
    }
  }
  return best;
}
