#include "flight/best_angle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>

#include "flight/func.h"
#include "flight/reference.h"
#include "flight/summary.h"
#include "text/number_text.h"

namespace {

constexpr double kNoRange = std::numeric_limits<double>::quiet_NaN();

// The one place a launch at another angle is made: the launch at
// `degrees`, its speed, step and body as they are.
Launch At(const Launch& launch, double degrees) {
  Launch at = launch;
  at.angle0 = degrees;
  return at;
}

// The reference flight at `degrees`, as the summary has it for that launch.
ReferenceFlight ReferenceAt(const Launch& launch, double degrees) {
  return ComputeReferenceFlight(At(launch, degrees));
}

// Rows of the table at `degrees`, as many as an int counts at most; one that
// does not fit counts as more than any bound.
long long TableRowsAt(const Launch& launch, double degrees) {
  const int rows = func(At(launch, degrees)).amountint;
  if (rows == std::numeric_limits<int>::min())
    return static_cast<long long>(kMaxRows) + 1;
  return std::max(rows, 0);
}

// What one flight of the schemes comes to.
struct SchemeLanding {
  SchemeRows::Outcome explicit_scheme, implicit_scheme;
};

// Steps both schemes at `degrees` until each one `wanted` has come down (or
// blown up: a NaN is not above the ground), every row watched by the
// summary's observer.
SchemeLanding Fly(const Launch& launch, double degrees, bool want_explicit,
                  bool want_implicit, BestAngleSearch& search,
                  std::atomic<std::uint64_t>* counted_rows) {
  const Launch at = At(launch, degrees);
  func flight(at);
  FlightSummary summary(at);
  search.rows += WatchUntilDown(flight, summary, want_explicit, want_implicit);
  ++search.flights;
  if (counted_rows != nullptr)
    counted_rows->fetch_add(
        static_cast<std::uint64_t>(std::max(flight.amountint, 0)),
        std::memory_order_relaxed);
  return {summary.ExplicitOutcome(), summary.ImplicitOutcome()};
}

double RangeOf(const SchemeRows::Outcome& outcome) {
  return outcome.landed ? outcome.figures.range : kNoRange;
}
double RangeOf(const ReferenceFlight& reference) {
  return reference.landed ? reference.figures.range : kNoRange;
}

// The most probes the search makes from a best with `left` and `right`
// hundredths beside it, whatever it finds: each probe either moves the best
// into the interval probed or shortens it, as RefineBest does.
int MostProbes(int left, int right, std::map<std::pair<int, int>, int>& known) {
  if (left <= 1 && right <= 1) return 0;
  const auto at = known.find({left, right});
  if (at != known.end()) return at->second;
  const bool to_right = right >= left;
  const int width = to_right ? right : left;
  const int offset = ProbeOffset(width);
  const int moved = to_right ? MostProbes(offset, width - offset, known)
                             : MostProbes(width - offset, offset, known);
  const int shortened = to_right ? MostProbes(left, offset, known)
                                 : MostProbes(offset, right, known);
  return known[{left, right}] = 1 + std::max(moved, shortened);
}

// The span a best whole degree is refined in: its neighbours, within the
// search's ends.
struct Span {
  int low, best, high;
};
Span SpanAround(int degrees) {
  return {std::max(100 * degrees - 100, kLowestAngle), 100 * degrees,
          std::min(100 * degrees + 100, kHighestAngle)};
}

}  // namespace

int MostRefinementFlights() {
  static const int most = [] {
    std::map<std::pair<int, int>, int> known;
    const int inside = MostProbes(100, 100, known);
    // At 1° the end 0.01° is flown, and may be the best; so at 89°, 89.99°.
    const Span first = SpanAround(1), last = SpanAround(kSweepAngles);
    const int at_first =
        1 + std::max(MostProbes(first.best - first.low, first.high - first.best,
                                known),
                     MostProbes(0, first.high - first.low, known));
    const int at_last =
        1 +
        std::max(MostProbes(last.best - last.low, last.high - last.best, known),
                 MostProbes(last.high - last.low, 0, known));
    return std::max({inside, at_first, at_last});
  }();
  return most;
}

long long BestAngleRows(const Launch& launch) {
  long long rows = 0;
  for (int degrees = 1; degrees <= kSweepAngles; ++degrees)
    rows += TableRowsAt(launch, degrees);
  return rows + 2LL * MostRefinementFlights() *
                    TableRowsAt(launch, kHighestAngle / 100.0);
}

BestAngleSearch FindBestAngles(const Launch& launch,
                               std::atomic<std::uint64_t>* counted_rows) {
  BestAngleSearch search;
  search.launch = launch;
  // A launch that does not rise at 89° rises at no angle.
  const ReferenceFlight steepest = ReferenceAt(launch, kSweepAngles);
  if (!steepest.flew) {
    search.flew = false;
    search.why_no_flight = steepest.why;
    return search;
  }
  // Each flyer's ranges so far, by hundredths.
  std::array<std::map<int, double>, kFlyers> ranges;
  for (int degrees = 1; degrees <= kSweepAngles; ++degrees) {
    const SchemeLanding schemes =
        Fly(launch, degrees, true, true, search, counted_rows);
    const ReferenceFlight reference = ReferenceAt(launch, degrees);
    const AngleRanges at{
        double(degrees),
        {RangeOf(schemes.explicit_scheme), RangeOf(schemes.implicit_scheme),
         RangeOf(reference)}};
    search.sweep.push_back(at);
    for (int f = 0; f < kFlyers; ++f) ranges[f][100 * degrees] = at.range[f];
    const std::string* why[kFlyers] = {&schemes.explicit_scheme.why,
                                       &schemes.implicit_scheme.why,
                                       &reference.why};
    for (int f = 0; f < kFlyers; ++f)
      if (std::isnan(at.range[f]))
        search.no_landing.push_back({Flyer(f), degrees, *why[f]});
  }
  for (int f = 0; f < kFlyers; ++f) {
    // The best whole degree: the first of the longest ranges.
    int best_degrees = 0;
    double longest = 0;
    for (const AngleRanges& at : search.sweep)
      if (!std::isnan(at.range[f]) &&
          (best_degrees == 0 || at.range[f] > longest))
        best_degrees = static_cast<int>(at.angle), longest = at.range[f];
    if (best_degrees == 0) continue;
    const auto range = [&](int hundredths) {
      const auto known = ranges[f].find(hundredths);
      if (known != ranges[f].end()) return known->second;
      const double degrees = hundredths / 100.0;
      double value;
      if (f == kReferenceFlyer) {
        value = RangeOf(ReferenceAt(launch, degrees));
      } else {
        const SchemeLanding schemes =
            Fly(launch, degrees, f == kExplicitFlyer, f == kImplicitFlyer,
                search, counted_rows);
        value = RangeOf(f == kExplicitFlyer ? schemes.explicit_scheme
                                            : schemes.implicit_scheme);
      }
      return ranges[f][hundredths] = value;
    };
    const Span span = SpanAround(best_degrees);
    const int best = RefineBest(span.low, span.best, span.high, range);
    search.best[f] = {true, best, range(best)};
    // The search has flown both neighbours of its best, where it has them.
    double flatness = 0;
    for (const int beside : {best - 1, best + 1})
      if (const auto at = ranges[f].find(beside); at != ranges[f].end())
        flatness = std::max(flatness,
                            -RelativeError(at->second, search.best[f].range));
    search.top_flatness[f] = flatness;
  }
  // How far each scheme's ranges are off at its best angle.
  for (int f = 0; f < 2; ++f) {
    search.range_error[f] = kNoRange;
    if (!search.best[f].found) continue;
    const double reference =
        RangeOf(ReferenceAt(launch, search.best[f].Degrees()));
    if (!std::isnan(reference))
      search.range_error[f] = RelativeError(search.best[f].range, reference);
  }
  return search;
}

namespace {

constexpr const char* kFlyerNames[kFlyers] = {"explicit", "implicit",
                                              "reference"};

constexpr int kAngleWidth = 8;
constexpr int kColumnWidth = 17;  // room for "range_reference" and a blank

// `text` right-aligned in `width`, after at least one blank.
std::string Aligned(const std::string& text, int width) {
  const int pad = width - static_cast<int>(text.size());
  return std::string(std::max(pad, 1), ' ') + text;
}

void WriteHeading(std::ostream& out, const Launch& launch, int digits) {
  const Body& body = launch.body;
  out << "# The launch angle of the longest range, by both Euler schemes and "
         "the reference flight\n"
      << "# launch: V0 = " << NumberText(launch.speed0, digits)
      << " m/s, step dt = " << NumberText(launch.step, digits)
      << " s, at every angle from 1 to 89 deg (the angle answered, "
      << NumberText(launch.angle0, digits) << " deg, is not used)\n"
      << "# body: mass " << NumberText(body.m, digits) << " kg, drag factor "
      << NumberText(body.n, digits) << " kg/m, gravity "
      << NumberText(body.g, digits) << " m/s^2, launch height "
      << NumberText(body.height, digits) << " m\n";
}

// "# best angle: explicit 38.12 deg (range 3.61 m), implicit …, reference …"
void WriteBestAngles(std::ostream& out, const BestAngleSearch& search,
                     int digits) {
  out << "# best angle:";
  for (int f = 0; f < kFlyers; ++f) {
    const BestAngle& best = search.best[f];
    out << (f == 0 ? " " : ", ") << kFlyerNames[f] << ' ';
    if (best.found)
      out << NumberText(best.Degrees(), digits) << " deg (range "
          << NumberText(best.range, digits) << " m)";
    else
      out << "none";
  }
  out << '\n';
}

void WriteDifferences(std::ostream& out, const BestAngleSearch& search,
                      int digits) {
  const BestAngle& reference = search.best[kReferenceFlyer];
  out << "# difference from the reference's best angle:";
  for (int f = 0; f < 2; ++f) {
    const BestAngle& best = search.best[f];
    out << (f == 0 ? " " : ", ") << kFlyerNames[f] << ' ';
    if (best.found && reference.found)
      out << NumberText((best.hundredths - reference.hundredths) / 100.0,
                        digits)
          << " deg";
    else
      out << "none";
  }
  out << '\n';
}

// How far the schemes' ranges can be trusted at this step, so that the
// difference is not read as more precise than it is.
void WriteTrust(std::ostream& out, const BestAngleSearch& search, int digits) {
  out << "# range error at the best angle, (scheme - reference) / "
         "|reference| at that angle:";
  for (int f = 0; f < 2; ++f)
    out << (f == 0 ? " " : ", ") << kFlyerNames[f] << ' '
        << (std::isnan(search.range_error[f])
                ? std::string("none")
                : NumberText(search.range_error[f], digits));
  out << "\n# range lost 0.01 deg either side of the best angle, relative:";
  for (int f = 0; f < kFlyers; ++f)
    out << (f == 0 ? " " : ", ") << kFlyerNames[f] << ' '
        << (search.best[f].found ? NumberText(search.top_flatness[f], digits)
                                 : std::string("none"));
  out << "\n"
         "# The angles are found to 0.01 deg, the search's resolution. So "
         "near its top\n"
         "# a range changes by far less than a scheme's range error at this "
         "step: a\n"
         "# scheme's best angle is where its own errors at this step put it, "
         "and its\n"
         "# difference from the reference's is theirs, not the search's; it "
         "shrinks\n"
         "# with the step.\n";
}

void WriteMethod(std::ostream& out, const BestAngleSearch& search) {
  out << "# how they were found: the range at every whole degree from 1 to "
         "89, read\n"
         "# where the path comes back to the ground as --summary reads it; "
         "then each\n"
         "# best whole degree refined to 0.01 deg by a golden-section search "
         "between\n"
         "# its neighbours, within 0.01 to 89.99 deg; "
      << search.flights << " flights of the schemes, " << search.rows
      << " rows stepped\n";
  for (int f = 0; f < kFlyers; ++f) {
    const BestAngle& best = search.best[f];
    if (best.found && best.AtAnEnd())
      out << "# " << kFlyerNames[f] << ": the best angle is at an end of the "
          << "search, " << (best.hundredths == kLowestAngle ? "0.01" : "89.99")
          << " deg; the longest range may lie beyond it\n";
  }
}

void WriteRanges(std::ostream& out, const BestAngleSearch& search, int digits) {
  out << "# Each data line: an angle in degrees, then the range in metres "
         "of the\n"
         "# explicit scheme, the implicit scheme and the reference flight; "
         "nan where\n"
         "# one does not come back to the ground (why, below).\n"
      << '#' << Aligned("angle", kAngleWidth - 1);
  for (const char* name : kFlyerNames)
    out << Aligned(std::string("range_") + name, kColumnWidth);
  out << '\n';
  for (const AngleRanges& at : search.sweep) {
    out << Aligned(NumberText(at.angle, digits), kAngleWidth);
    for (const double range : at.range)
      out << Aligned(NumberText(range, digits), kColumnWidth);
    out << '\n';
  }
}

// Why a flyer does not land, one line for each run of whole degrees where
// it does not for the same reason.
void WriteWhyNoLanding(std::ostream& out, const BestAngleSearch& search) {
  const std::vector<NoLanding>& all = search.no_landing;
  for (int f = 0; f < kFlyers; ++f)
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].flyer != f) continue;
      std::size_t last = i;
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        if (all[j].flyer != f) continue;
        if (all[j].degrees != all[last].degrees + 1 || all[j].why != all[i].why)
          break;
        last = j;
      }
      out << "# " << kFlyerNames[f] << " at " << all[i].degrees;
      if (last != i) out << " to " << all[last].degrees;
      out << " deg: " << all[i].why << '\n';
      i = last;
    }
}

}  // namespace

void WriteBestAngleReport(std::ostream& out, const BestAngleSearch& search,
                          int exponent_digits) {
  const int digits = exponent_digits;
  WriteHeading(out, search.launch, digits);
  if (!search.flew) {
    out << "# no flight: " << search.why_no_flight << '\n';
    return;
  }
  WriteBestAngles(out, search, digits);
  WriteDifferences(out, search, digits);
  WriteTrust(out, search, digits);
  WriteMethod(out, search);
  WriteRanges(out, search, digits);
  WriteWhyNoLanding(out, search);
}
