// The summary: how one scheme's rows are read, and the real binary's report
// against its own table and against the step.

#include "flight/summary.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "console/dialogue.h"
#include "flight/reference.h"
#include "harness/big_text.h"
#include "harness/program_run.h"

namespace {

// Rows of the drag-free throw y = H + vy t - g t²/2, x = vx t, at t = i·h
// for t <= until. A parabola is read exactly, so the figures are the closed
// form's.
SchemeRows::Outcome ReadDragFreeRows(double vx, double vy, double h,
                                     double until, double H = 0) {
  constexpr double g = 9.8;
  SchemeRows rows(1e9);  // a terminal speed no row comes near
  for (int i = 0; i * h <= until; ++i) {
    const double t = i * h;
    rows.See(t, vx * t, H + vy * t - g * t * t / 2, vx, vy - g * t);
  }
  return rows.Finish();
}

// From a height too, where the launch row may be the highest: a throw that
// never rises tops at the launch height, and one that rises within the
// first step at the vertex between the launch and the next row.
TEST(SchemeRows, ReadsAParabolaFromAHeight) {
  constexpr double g = 9.8, H = 2;
  for (double degrees : {60.0, 2.0, 0.0, -30.0, -90.0})
    for (double h : {0.1, 0.013}) {
      const double radians = degrees * std::numbers::pi / 180;
      const double vx = 10 * std::cos(radians), vy = 10 * std::sin(radians);
      const double fall = std::sqrt(vy * vy + 2 * g * H);
      const double flight = (vy + fall) / g;
      const SchemeRows::Outcome read =
          ReadDragFreeRows(vx, vy, h, 2 * flight, H);
      ASSERT_TRUE(read.landed) << read.why;
      const FlightFigures& f = read.figures;
      const std::string what =
          std::to_string(degrees) + "° at " + std::to_string(h);
      EXPECT_NEAR(f.flight_time, flight, 1e-12) << what;
      EXPECT_NEAR(f.range, vx * flight, 1e-12) << what;
      if (vy > 0) {
        EXPECT_NEAR(f.max_height, H + vy * vy / (2 * g), 1e-12) << what;
      } else {
        EXPECT_EQ(f.max_height, H) << what;
      }
      EXPECT_NEAR(f.impact_speed, std::hypot(vx, fall), 1e-12) << what;
      EXPECT_NEAR(f.impact_angle,
                  std::atan2(-fall, vx) * 180 / std::numbers::pi, 1e-10)
          << what;
    }
}

TEST(SchemeRows, ReadsAParabolaExactlyWhereverTheRowsFall) {
  constexpr double g = 9.8;
  for (double degrees : {20.0, 45.0, 89.0})
    for (double h : {0.1, 0.07, 0.013, 0.001}) {
      const double radians = degrees * std::numbers::pi / 180;
      const double vx = 10 * std::cos(radians), vy = 10 * std::sin(radians);
      const double flight = 2 * vy / g;
      const SchemeRows::Outcome read = ReadDragFreeRows(vx, vy, h, 2 * flight);
      ASSERT_TRUE(read.landed) << read.why;
      const FlightFigures& f = read.figures;
      EXPECT_NEAR(f.flight_time, flight, 1e-12) << degrees << " " << h;
      EXPECT_NEAR(f.range, vx * flight, 1e-12) << degrees << " " << h;
      EXPECT_NEAR(f.max_height, vy * vy / (2 * g), 1e-12)
          << degrees << " " << h;
      EXPECT_NEAR(f.impact_speed, 10, 1e-12) << degrees << " " << h;
      EXPECT_NEAR(f.impact_angle, -degrees, 1e-10) << degrees << " " << h;
    }
}

TEST(SchemeRows, SaysWhyItHasNoFigures) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> rows;  // t, x, y, Vx, Vy
    const char* why;
  } cases[] = {
      {"launch row only", {{0, 0, 0, 1, 1}}, "only the launch row"},
      {"still rising at the end",
       {{0, 0, 0, 1, 1}, {0.1, 0.1, 0.1, 1, 1}, {0.2, 0.2, 0.15, 1, 0.5}},
       "still above the ground at the table's last row, t = 0.2 s"},
      {"first row below ground",
       {{0, 0, 0, 1, 1}, {1, 0.5, -0.5, 0.5, -0.5}, {2, 1, -1, 0.5, -0.5}},
       "first row after launch is already at or below the ground"},
      {"first row on the ground",
       {{0, 0, 0, 1, 1}, {1, 1, 0, 1, 0}},
       "first row after launch is already at or below the ground"},
      {"speed beyond twice the launch speed",
       {{0, 0, 0, 10, 10}, {0.1, 1, 1, 10, 10}, {0.2, 5, 6, 20, 30}},
       "diverged: its speed reached 36.0555 m/s at t = 0.2 s, more than "
       "twice the largest the flight can have, 14.1421 m/s"},
      // The limit here is 2 x 5.7 m/s: a speed at it is no divergence, the
      // next double above is.
      {"speed at the limit",
       {{0, 0, 0, 3, 4}, {0.1, 0.3, 0.4, 11.4, 0}},
       "still above the ground at the table's last row, t = 0.1 s"},
      {"speed just beyond the limit",
       {{0, 0, 0, 3, 4}, {0.1, 0.3, 0.4, std::nextafter(11.4, 12), 0}},
       "diverged: its speed reached 11.4 m/s at t = 0.1 s"},
      {"not a number",
       {{0, 0, 0, 1, 1}, {0.1, 0.1, 0.1, 1, 1}, {0.2, NAN, NAN, NAN, NAN}},
       "diverged: its speed reached nan m/s at t = 0.2 s"},
      {"position overflowed",
       {{0, 0, 0, 1, 1}, {0.1, 0.1, INFINITY, 1, 1}},
       "diverged: its speed reached 1.41421 m/s at t = 0.1 s"},
  };
  for (const Case& c : cases) {
    SchemeRows rows(5.7);
    for (const auto& r : c.rows) rows.See(r[0], r[1], r[2], r[3], r[4]);
    const SchemeRows::Outcome outcome = rows.Finish();
    EXPECT_FALSE(outcome.landed) << c.what;
    EXPECT_NE(outcome.why.find(c.why), std::string::npos)
        << c.what << ": " << outcome.why;
  }
}

// Rows taken a batch at a time read as the same rows one at a time, bit for
// bit, for both schemes, in batches of one row to all of them, and of sizes
// that put each event at many places in a batch.
void ExpectBatchesReadAsTheRows(const std::vector<SteppedRow>& rows,
                                const std::string& what) {
  const auto bits = [](const FlightFigures& f) {
    return std::vector<std::uint64_t>{
        std::bit_cast<std::uint64_t>(f.flight_time),
        std::bit_cast<std::uint64_t>(f.range),
        std::bit_cast<std::uint64_t>(f.max_height),
        std::bit_cast<std::uint64_t>(f.impact_speed),
        std::bit_cast<std::uint64_t>(f.impact_angle)};
  };
  for (const auto scheme :
       {SchemeRows::Scheme::kExplicit, SchemeRows::Scheme::kImplicit}) {
    const bool implicit = scheme == SchemeRows::Scheme::kImplicit;
    SchemeRows one_by_one(5.7);
    for (const SteppedRow& r : rows) {
      if (implicit)
        one_by_one.See(r.t, r.x1, r.y1, r.Vx1, r.Vy1);
      else
        one_by_one.See(r.t, r.x, r.y, r.Vx, r.Vy);
    }
    const SchemeRows::Outcome expected = one_by_one.Finish();
    for (const std::size_t batch : {1, 2, 3, 5, 7, 64, 256, 100000}) {
      SchemeRows batched(5.7);
      for (std::size_t i = 0; i < rows.size(); i += batch) {
        // Each batch on its own, as a reader sees it: nothing past its end.
        const auto from = rows.begin() + static_cast<std::ptrdiff_t>(i);
        const std::vector<SteppedRow> alone(
            from, from + static_cast<std::ptrdiff_t>(
                             std::min(batch, rows.size() - i)));
        batched.See(alone, scheme);
      }
      const SchemeRows::Outcome outcome = batched.Finish();
      const std::string where = what +
                                (implicit ? ", implicit" : ", explicit") +
                                ", batches of " + std::to_string(batch);
      EXPECT_EQ(outcome.landed, expected.landed) << where;
      EXPECT_EQ(outcome.why, expected.why) << where;
      EXPECT_EQ(bits(outcome.figures), bits(expected.figures)) << where;
    }
  }
}

// Flights that land (one whose rows run past the landing, a nearly
// vertical one), land with their first step, blow up, or end in the air;
// and rows made to climb while they speed up slowly until they pass the
// limit, or meet a NaN, or to climb to a flat top and come down.
TEST(SchemeRows, SeesBatchesOfRowsAsTheRowsOneByOne) {
  struct Launch {
    double speed0, angle0, step;
    int rows;  // 0: the table's own and 20 more, past the landing
  } launches[] = {{10, 45, 0.01, 0},   {10, 45, 0.3, 0}, {0.5, 60, 0.05, 0},
                  {1e6, 45, 8, 0},     {5, 80, 2, 0},    {10, 45, 0.01, 40},
                  {30, 89.9, 0.002, 0}};
  for (const Launch& l : launches) {
    func flight(l.speed0, l.angle0, l.step);
    const int count = l.rows > 0 ? l.rows : flight.amountint + 20;
    flight.amountint = count;
    std::vector<SteppedRow> rows;
    FlightSteps(flight).NextStepped(count, [&](const SteppedRow& row) {
      rows.push_back(row);
      return true;
    });
    ExpectBatchesReadAsTheRows(rows, std::to_string(l.speed0) + " " +
                                         std::to_string(l.angle0) + " " +
                                         std::to_string(l.step));
  }
  enum Made { kSpeedingUp, kNanAt30, kFlatTop };
  for (const Made made : {kSpeedingUp, kNanAt30, kFlatTop}) {
    std::vector<SteppedRow> rows;
    for (int i = 0; i < 100; ++i) {
      const double t = 0.1 * i;
      const double v = made == kFlatTop ? 1 : std::pow(1.05, i);
      const double x = made == kNanAt30 && i == 30 ? NAN : i;
      const double y = made == kFlatTop
                           ? std::min(i, 40) - 2.0 * std::max(0, i - 50)
                           : 10.0 + i;
      rows.push_back({t, x, y, v, 0, x, y, 1, v});
    }
    ExpectBatchesReadAsTheRows(rows, "made rows " + std::to_string(made));
  }
}

// Only the rows up to the landing count: what comes after, even a row that
// diverges or climbs higher, changes nothing.
TEST(SchemeRows, StopsReadingAtTheLanding) {
  SchemeRows rows(5.7);
  for (const auto& r : std::vector<std::vector<double>>{{0, 0, 0, 1, 1},
                                                        {0.1, 0.1, 0.1, 1, 1},
                                                        {0.2, 0.2, -0.1, 1, -3},
                                                        {0.3, 0.3, 5, 1e9, 1e9},
                                                        {0.4, NAN, NAN, 0, 0}})
    rows.See(r[0], r[1], r[2], r[3], r[4]);
  const SchemeRows::Outcome outcome = rows.Finish();
  ASSERT_TRUE(outcome.landed) << outcome.why;
  EXPECT_LT(outcome.figures.max_height, 0.2);
  EXPECT_LT(outcome.figures.flight_time, 0.2);
}

// With few rows to a flight, the two rows around the landing may hold the
// top as well: the first still climbing, the next below the ground. However
// few the rows, a landing comes down: its angle lies between the angles of
// those two rows' velocities, never above the horizontal, and a vertical
// throw lands straight down. Checked on the schemes' own rows for 1 to 5
// rows a flight, each count at steps across the range that gives it, for
// launches from 1 to 65 m/s at 90°, 80°, 45° and 10°, and at three steps
// where the angle rose: the explicit scheme read -35.05° at `10 90 0.2311`,
// the implicit one +30.29° at `65 90 6.3` and +1.17° at `1 80 0.09973`.
TEST(SchemeRows, FewRowLandingsComeDownWithinTheRowsAroundThem) {
  struct Launch {
    double speed0, angle0, step;
  };
  std::vector<Launch> launches = {
      {10, 90, 0.2311}, {65, 90, 6.3}, {1, 80, 0.09973}};
  for (double angle0 : {90.0, 80.0, 45.0, 10.0})
    for (int speed0 = 1; speed0 <= 65; ++speed0)
      for (int count = 1; count <= 5; ++count)
        for (double part : {0.05, 0.3, 0.6, 0.95}) {
          // T / step + 1 rows, truncated: `count` for T / step in
          // [count - 1, count).
          const double T = func(speed0, angle0, 1).flight_time();
          launches.push_back({double(speed0), angle0, T / (count - 1 + part)});
        }
  const auto degrees = [](double Vx, double Vy) {
    return std::atan2(Vy, Vx) * 180 / std::numbers::pi;
  };
  for (const Launch& l : launches) {
    func flight(l.speed0, l.angle0, l.step);
    std::vector<SteppedRow> rows;
    FlightSteps(flight).NextStepped(flight.amountint,
                                    [&](const SteppedRow& row) {
                                      rows.push_back(row);
                                      return true;
                                    });
    for (const auto scheme :
         {SchemeRows::Scheme::kExplicit, SchemeRows::Scheme::kImplicit}) {
      const bool implicit = scheme == SchemeRows::Scheme::kImplicit;
      SchemeRows read(std::sqrt(flight.g / (flight.n / flight.m)));
      read.See(rows, scheme);
      const SchemeRows::Outcome outcome = read.Finish();
      if (!outcome.landed) continue;
      std::size_t c = 1;
      while ((implicit ? rows[c].y1 : rows[c].y) > 0) ++c;
      const SteppedRow &before = rows[c - 1], &after = rows[c];
      const double highest = implicit ? degrees(before.Vx1, before.Vy1)
                                      : degrees(before.Vx, before.Vy),
                   lowest = implicit ? degrees(after.Vx1, after.Vy1)
                                     : degrees(after.Vx, after.Vy);
      const double angle = outcome.figures.impact_angle;
      const std::string what =
          std::to_string(l.speed0) + " " + std::to_string(l.angle0) + " " +
          std::to_string(l.step) + " (" + std::to_string(rows.size()) +
          " rows), " + (implicit ? "implicit" : "explicit");
      EXPECT_LE(angle, 0) << what;
      EXPECT_LE(angle, std::max(highest, lowest) + 1e-9) << what;
      EXPECT_GE(angle, std::min(highest, lowest) - 1e-9) << what;
      if (l.angle0 == 90) {
        EXPECT_EQ(angle, -90) << what;
      }
    }
  }
}

// The report as text: its lines by their leading name, the rest split into
// columns.
struct Report {
  std::vector<std::string> header;
  std::map<std::string, std::vector<std::string>> figures, errors;
  std::vector<std::string> notes;  // lines after the errors
};

const char* const kQuantities[] = {"flight time", "range", "max height",
                                   "impact speed", "impact angle"};
const char* const kUnits[] = {" (s)", " (m)", " (m)", " (m/s)", " (deg)"};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Reads the report off `out`, which holds the prompts first.
Report ParseReport(const std::string& out, const std::string& prompts) {
  EXPECT_TRUE(out.starts_with(prompts)) << out;
  std::istringstream lines(out.substr(prompts.size()));
  Report report;
  std::string line;
  std::getline(lines, line);
  report.header = Words(line);
  for (int q = 0; q < 5; ++q) {
    std::getline(lines, line);
    const std::string name = std::string(kQuantities[q]) + kUnits[q];
    EXPECT_TRUE(line.starts_with(name)) << line;
    report.figures[kQuantities[q]] = Words(line.substr(name.size()));
  }
  std::getline(lines, line);
  EXPECT_EQ(line, "relative error");
  for (const char* name : kQuantities) {
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with(name)) << line;
    report.errors[name] = Words(line.substr(std::string(name).size()));
  }
  while (std::getline(lines, line)) report.notes.push_back(line);
  return report;
}

const std::string kPrompts =
    " enter V0 = "
    " enter an angle , 0 < angle <= 90, angle = "
    "\n enter step of time "
    "\n";

struct SummaryRun {
  Report report;
  std::string table;
};

SummaryRun RunWithSummary(const std::string& answers) {
  ScratchDirectory dir;
  const ProgramRun run =
      RunProgram(answers + "\n", dir, {.arguments = {"--summary"}});
  EXPECT_EQ(run.status, 0) << answers;
  EXPECT_EQ(run.err, "") << answers;
  return {ParseReport(run.out, kPrompts), ReadFile(dir / "Myfile.txt")};
}

TEST(Summary, ReportHasItsColumnsAndNamesInOrder) {
  const SummaryRun run = RunWithSummary("10 45 0.1");
  EXPECT_EQ(run.report.header,
            (std::vector<std::string>{"explicit", "implicit", "reference"}));
  for (const char* name : kQuantities) {
    EXPECT_EQ(run.report.figures.at(name).size(), 3u) << name;
    EXPECT_EQ(run.report.errors.at(name).size(), 2u) << name;
  }
  EXPECT_TRUE(run.report.notes.empty());
}

// The table alone, as a user would read it: rows of x y x1 y1.
std::vector<std::vector<double>> ParseTable(const std::string& table) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::vector<double> row;
    for (const std::string& word : Words(line))
      row.push_back(std::strtod(word.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// One scheme's figures from its two table columns, computed apart from the
// program's way: the quadratic a t² + b t + c through the three rows around
// the first crossing of y = 0, solved by the quadratic formula; the
// velocity of each step from the positions, v_i = (r_i - r_{i-1}) / h,
// which is exactly how the scheme moved, and the velocity at the landing by
// the same three-point rule; the top at the vertex -b / 2a of the quadratic
// through the highest row and its neighbours.
struct TableFigures {
  FlightFigures figures;
  double position_error;  // what the six-digit text may be off by
  double velocity_error;
};

TableFigures FiguresFromColumns(const std::vector<std::vector<double>>& rows,
                                int column, double h) {
  const auto x = [&](std::size_t i) { return rows[i][column]; };
  const auto y = [&](std::size_t i) { return rows[i][column + 1]; };
  std::size_t land = 1;
  while (y(land) > 0) ++land;
  // Lagrange through (t0, p0), (t0 + h, p1), (t0 + 2h, p2) as a t² + b t + c
  // in t' = t - t0.
  struct Quadratic {
    double a, b, c;
    double At(double t) const { return (a * t + b) * t + c; }
  };
  const auto fit = [h](double p0, double p1, double p2) {
    return Quadratic{(p2 - 2 * p1 + p0) / (2 * h * h),
                     (-3 * p0 + 4 * p1 - p2) / (2 * h), p0};
  };
  // The velocities of the three rows need the row before the first.
  EXPECT_GE(land, 3u) << "a landing too early for this reading";
  const std::size_t first = land - 2;
  const Quadratic height = fit(y(first), y(first + 1), y(first + 2));
  const double root = std::sqrt(height.b * height.b - 4 * height.a * height.c);
  double when = (-height.b - root) / (2 * height.a);
  if (!(when >= h && when <= 2 * h)) when = (-height.b + root) / (2 * height.a);
  const auto velocity = [&](std::size_t i, int of) {
    return (rows[i][column + of] - rows[i - 1][column + of]) / h;
  };
  const auto velocity_fit = [&](int of) {
    return fit(velocity(first, of), velocity(first + 1, of),
               velocity(first + 2, of));
  };
  const double Vx = velocity_fit(0).At(when), Vy = velocity_fit(1).At(when);
  std::size_t top = 1;
  for (std::size_t i = 1; i < land; ++i)
    if (y(i) > y(top)) top = i;
  const Quadratic peak = fit(y(top - 1), y(top), y(top + 1));
  const double peak_time = -peak.b / (2 * peak.a);

  double largest = 0;
  for (std::size_t i = 0; i <= land; ++i)
    largest = std::max({largest, std::fabs(x(i)), std::fabs(y(i))});
  return {{.flight_time = first * h + when,
           .range = fit(x(first), x(first + 1), x(first + 2)).At(when),
           .max_height = peak.At(peak_time),
           .impact_speed = std::hypot(Vx, Vy),
           .impact_angle = std::atan2(Vy, Vx) * 180 / std::numbers::pi},
          5e-6 * largest,
          4 * 5e-6 * largest / h};
}

double Figure(const Report& report, const char* name, int column) {
  return std::strtod(report.figures.at(name)[column].c_str(), nullptr);
}

TEST(Summary, EachSchemeMatchesFiguresReadFromItsTable) {
  struct Case {
    const char* answers;
    double step;
  } cases[] = {{"10 45 0.1", 0.1},
               {"10 45 0.01", 0.01},
               {"30 20 0.02", 0.02},
               {"7 75 0.05", 0.05},
               // Enough rows for the threaded writer, where the summary
               // watches the stepping thread.
               {"10 45 0.0001", 0.0001}};
  for (const Case& c : cases) {
    const SummaryRun run = RunWithSummary(c.answers);
    const auto rows = ParseTable(run.table);
    for (int scheme = 0; scheme < 2; ++scheme) {
      const TableFigures want = FiguresFromColumns(rows, 2 * scheme, c.step);
      const auto expect = [&](const char* name, double value, double error) {
        const double got = Figure(run.report, name, scheme);
        EXPECT_NEAR(got, value, 3 * error + 1e-5 * std::fabs(value))
            << c.answers << ", " << (scheme ? "implicit " : "explicit ")
            << name;
      };
      const FlightFigures& f = want.figures;
      const double speed = f.impact_speed;
      // A time is a position over a speed: the text's error in y, over the
      // vertical speed at the landing.
      expect("flight time", f.flight_time,
             want.position_error /
                 std::fabs(f.impact_speed *
                           std::sin(f.impact_angle * std::numbers::pi / 180)));
      expect("range", f.range, 2 * want.position_error);
      expect("max height", f.max_height, want.position_error);
      expect("impact speed", speed, want.velocity_error);
      expect("impact angle", f.impact_angle,
             want.velocity_error / speed * 180 / std::numbers::pi);
    }
  }
}

// The reference column is the reference flight itself, and each error is
// the scheme's figure against it.
TEST(Summary, ErrorsAreAgainstTheReferenceColumn) {
  const SummaryRun run = RunWithSummary("10 45 0.1");
  const double radians = 45 * std::numbers::pi / 180;
  const ReferenceFlight reference = ComputeReferenceFlight(
      10 * std::cos(radians), 10 * std::sin(radians), Body{});
  ASSERT_TRUE(reference.landed);
  const double FlightFigures::*figures[] = {
      &FlightFigures::flight_time, &FlightFigures::range,
      &FlightFigures::max_height, &FlightFigures::impact_speed,
      &FlightFigures::impact_angle};
  for (int q = 0; q < 5; ++q) {
    const double want = reference.figures.*figures[q];
    EXPECT_NEAR(Figure(run.report, kQuantities[q], 2), want,
                5e-6 * std::fabs(want))
        << kQuantities[q];
    for (int scheme = 0; scheme < 2; ++scheme) {
      const double error = std::strtod(
          run.report.errors.at(kQuantities[q])[scheme].c_str(), nullptr);
      const double figure = Figure(run.report, kQuantities[q], scheme);
      EXPECT_NEAR(error, (figure - want) / std::fabs(want),
                  1e-5 * std::fabs(figure / want))
          << kQuantities[q];
    }
  }
}

// Both schemes are first order: each tenth of the step takes a tenth off
// every error, so that the order read off two steps, log10 of the ratio
// of their errors, is near 1.
TEST(Summary, ErrorsShrinkAtFirstOrderWithTheStep) {
  std::vector<Report> reports;
  for (const char* step : {"0.01", "0.001", "0.0001"})
    reports.push_back(RunWithSummary(std::string("10 45 ") + step).report);
  for (const char* name : kQuantities)
    for (int scheme = 0; scheme < 2; ++scheme)
      for (std::size_t i = 1; i < reports.size(); ++i) {
        const double coarse = std::strtod(
            reports[i - 1].errors.at(name)[scheme].c_str(), nullptr);
        const double fine =
            std::strtod(reports[i].errors.at(name)[scheme].c_str(), nullptr);
        EXPECT_NEAR(std::log10(coarse / fine), 1, 0.15)
            << (scheme ? "implicit " : "explicit ") << name << ": " << coarse
            << " then " << fine;
      }
}

// With few rows to a flight, the parabola through the rows around the
// landing overshoots them; the summary then reads the landing off the line
// between the two rows, and so never reports a range, a speed or an angle
// beyond those the scheme had there. The rows' velocities are read off the
// table as the scheme moved, (r_i - r_{i-1}) / h, to the text's precision.
TEST(Summary, TheLandingIsReadWithinTheRowsAroundIt) {
  struct Case {
    const char* answers;
    double step;
  } cases[] = {
      // Each row of the implicit scheme here is a long way from the last:
      // the parabolas read 3162.69 m beyond the last row's 2907.77 m, and
      // 2360.04 m/s at -176.234° from rows of 29.4 and 5.70 m/s, moving
      // forward.
      {"25620 3.719 98.2", 98.2},
      // -102.381°, steeper than straight down.
      {"107.6 53.36 4.64", 4.64},
      // 6.31242 m/s, above the terminal speed that both rows have.
      {"1.79e308 30 1e306", 1e306},
      // Rows close together: the parabolas stay within them.
      {"10 45 0.1", 0.1},
  };
  constexpr int kImplicit = 1;
  for (const Case& c : cases) {
    const SummaryRun run = RunWithSummary(c.answers);
    const auto rows = ParseTable(run.table);
    std::size_t landing = 1;
    while (landing < rows.size() && rows[landing][3] > 0) ++landing;
    ASSERT_LT(landing, rows.size()) << c.answers;
    ASSERT_GE(landing, 2u) << c.answers;
    struct RowReading {
      double x, speed, angle, error;  // error: of the speed, from the text
    };
    const auto row = [&](std::size_t i) {
      const double dx = rows[i][2] - rows[i - 1][2];
      const double dy = rows[i][3] - rows[i - 1][3];
      double largest = 0;
      for (std::size_t j : {i - 1, i})
        largest =
            std::max({largest, std::fabs(rows[j][2]), std::fabs(rows[j][3])});
      return RowReading{rows[i][2], std::hypot(dx, dy) / c.step,
                        std::atan2(dy, dx) * 180 / std::numbers::pi,
                        2 * 5e-6 * largest / c.step};
    };
    const RowReading before = row(landing - 1), after = row(landing);
    const auto expect_between = [&](const char* name, double ends[2],
                                    double margin) {
      const double got = Figure(run.report, name, kImplicit);
      EXPECT_GE(got, std::min(ends[0], ends[1]) - margin)
          << c.answers << ": " << name;
      EXPECT_LE(got, std::max(ends[0], ends[1]) + margin)
          << c.answers << ": " << name;
    };
    double x[] = {before.x, after.x};
    double speed[] = {before.speed, after.speed};
    double angle[] = {before.angle, after.angle};
    const double speed_error = std::max(before.error, after.error);
    expect_between("range", x, 5e-6 * std::max(before.x, after.x));
    expect_between("impact speed", speed, speed_error);
    expect_between("impact angle", angle,
                   speed_error / std::min(before.speed, after.speed) * 180 /
                       std::numbers::pi);
  }
}

TEST(Summary, EdgeCases) {
  // Some of the figures, by quantity; "#" stands for any number.
  struct Case {
    const char* answers;
    std::map<std::string, std::vector<std::string>> figures;
    std::vector<std::string> notes;
  } cases[] = {
      // Straight up: no range, coming straight down.
      {"10 90 0.1",
       {{"range", {"0", "0", "0"}}, {"impact angle", {"-90", "-90", "-90"}}},
       {}},
      // Straight up with rows so few that the last row above the ground
      // still climbs: still straight down.
      {"10 90 0.2311", {{"impact angle", {"-90", "-90", "-90"}}}, {}},
      {"65 90 6.3",
       {{"impact angle", {"-", "-90", "-90"}}},
       {"explicit: diverged: its speed reached 7981.99 m/s at t = 6.3 s, more "
        "than twice the largest the flight can have, 65 m/s"}},
      // No speed, no flight.
      {"0 45 0.1",
       {{"flight time", {"-", "-", "-"}}, {"impact angle", {"-", "-", "-"}}},
       {"no flight: at a launch speed of 0 the body never leaves the ground"}},
      // A step so large that the first row after launch is underground.
      {"10 45 1",
       {{"flight time", {"-", "-", "1.01656"}}},
       {"explicit: diverged: its speed reached 27.8069 m/s at t = 1 s, more "
        "than twice the largest the flight can have, 10 m/s",
        "implicit: the first row after launch is already at or below the "
        "ground: the step is too large to follow the flight"}},
      // The explicit scheme blows up; the implicit one does not.
      {"50 60 0.5",
       {{"flight time", {"-", "#", "2.21689"}}},
       {"explicit: diverged: its speed reached 329.253 m/s at t = 0.5 s, more "
        "than twice the largest the flight can have, 50 m/s"}},
      // A huge speed: the reference neither overflows nor gives up; it is
      // braked to the terminal speed and lands at it, straight down.
      {"1e300 45 1e298",
       {{"flight time", {"-", "#", "285.21"}},
        {"range", {"-", "#", "1627.61"}},
        {"max height", {"-", "#", "1623.44"}},
        {"impact speed", {"-", "#", "5.71548"}},
        {"impact angle", {"-", "#", "-90"}}},
       {"explicit: diverged: its speed reached inf m/s at t = 1e+298 s, more "
        "than twice the largest the flight can have, 1e+300 m/s"}},
      // The largest speed the flight can have is still a number where twice
      // it overflows.
      {"1e308 45 1e306",
       {{"flight time", {"-", "#", "#"}}},
       {"explicit: diverged: its speed reached inf m/s at t = 1e+306 s, more "
        "than twice the largest the flight can have, 1e+308 m/s"}},
  };
  for (const Case& c : cases) {
    const SummaryRun run = RunWithSummary(c.answers);
    for (const auto& [name, values] : c.figures) {
      const std::vector<std::string>& got = run.report.figures.at(name);
      ASSERT_EQ(got.size(), values.size()) << c.answers << " " << name;
      for (std::size_t i = 0; i < got.size(); ++i)
        if (values[i] == "#")
          EXPECT_NE(got[i], "-") << c.answers << " " << name << " " << i;
        else
          EXPECT_EQ(got[i], values[i]) << c.answers << " " << name << " " << i;
    }
    EXPECT_EQ(run.report.notes, c.notes) << c.answers;
  }
}

// Without the option the program says exactly what it always did, and the
// option changes nothing in the table.
TEST(Summary, WithoutTheOptionStandardOutputIsThePromptsAlone) {
  for (const char* answers : {"10 45 0.1\n", "50 60 0.5\n", "10 45 0.0001\n"}) {
    ScratchDirectory plain, summarised;
    const ProgramRun without = RunProgram(answers, plain);
    const ProgramRun with =
        RunProgram(answers, summarised, {.arguments = {"--summary"}});
    EXPECT_EQ(without.out, kPrompts) << answers;
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(with.status, 0);
    EXPECT_TRUE(with.out.starts_with(kPrompts + "  ")) << with.out;
    const std::string a = ReadFile(plain / "Myfile.txt"),
                      b = ReadFile(summarised / "Myfile.txt");
    EXPECT_TRUE(SameText(b, a)) << answers;
  }
}

// Refused answers and --help print no report.
TEST(Summary, NoReportWithoutATable) {
  ScratchDirectory dir;
  const ProgramRun refused =
      RunProgram("10 45 0\n", dir, {.arguments = {"--summary"}});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, kPrompts.substr(0, kPrompts.size() - 1));
  const ProgramRun help =
      RunProgram("10 45 0.1\n", dir, {.arguments = {"--summary", "--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, RunProgram("", dir, {.arguments = {"--help"}}).out);
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{});
}

// A pipe, as the C runtime of each system makes one.
int MakePipe(int ends[2]) {
#if defined(_WIN32)
  return _pipe(ends, 4096, _O_BINARY);
#else
  return pipe(ends);
#endif
}

// A report that cannot be written to standard output, the summary or the
// convergence study's, is said to have failed; the table stands.
TEST(Summary, AReportThatCannotBeWrittenIsAFailure) {
  struct Case {
    bool summary, convergence;
    const char* said;
  } cases[] = {
      {true, false,
       "trajectory: cannot write the summary to standard output\n"},
      {false, true,
       "trajectory: cannot write the convergence report to standard "
       "output\n"},
  };
  for (const Case& c : cases) {
    DialogueOptions options;
    options.summary = c.summary;
    options.convergence = c.convergence;
    ScratchDirectory dir;
    int answers[2];
    ASSERT_EQ(MakePipe(answers), 0);
    const std::string input = "10 45 0.1\n";
    // write() returns ssize_t on POSIX systems and int on Windows.
    const long long written = write(answers[1], input.data(), input.size());
    ASSERT_EQ(written, static_cast<long long>(input.size()));
    close(answers[1]);
    std::ostream unwritable(nullptr);  // every write to it fails
    std::ostringstream err;
    const std::string table = (dir / "Myfile.txt").string();
    EXPECT_EQ(
        RunDialogue(answers[0], unwritable, err, table.c_str(), false, options),
        kCannotWrite)
        << c.said;
    close(answers[0]);
    EXPECT_EQ(err.str(), c.said);
    EXPECT_EQ(ParseTable(ReadFile(dir / "Myfile.txt")).size(), 15u) << c.said;
  }
}

}  // namespace
