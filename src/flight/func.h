#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

#include "flight/launch.h"

// Flight of a body thrown from (0, H), H the launch height above the ground
// y = 0, under gravity and a drag force of magnitude n·|v|² pointing against
// the velocity. Per unit mass, with k = n/m:
//
//   dv/dt = -k |v| v - g ŷ,      dr/dt = v.
//
// Two schemes advance it side by side by the time step dt; each first
// integrates the velocity, then moves the position with the new velocity:
// the semi-implicit (Euler-Cromer) Euler scheme, whose velocity step is
// explicit (columns x, y, labelled "explicit" in the reports), and the
// implicit (backward) Euler scheme (x1, y1).

// The length of (x, y). Where the squares can neither overflow nor lose the
// smaller part to underflow, √(x² + y²) is as good as hypot and much
// cheaper; elsewhere (huge, tiny, inf, nan) hypot takes care of it, so a
// diverging speed overflows exactly where hypot says it does.
inline double Magnitude(double x, double y) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double larger = ax > ay ? ax : ay;
  if (larger > 0x1p-500 && larger < 0x1p500) return std::sqrt(x * x + y * y);
  return std::hypot(x, y);
}

// The semi-implicit scheme's velocity step, explicit (forward) Euler: the
// drag is taken at the start of the step,
//   v' = v - dt (k |v| v + g ŷ).
// Stable only while dt·k·|v| stays below about 2.
inline void ExplicitVelocityStep(double& Vx, double& Vy, double dt, double k,
                                 double g) {
  const double V = Magnitude(Vx, Vy);
  Vx = Vx - dt * k * V * Vx;
  Vy = Vy - dt * (k * V * Vy + g);
}

// The implicit (backward) Euler velocity step: the drag is taken at the end
// of the step,
//   v' = v - dt (k |v'| v' + g ŷ)   <=>   v' (1 + a |v'|) = W,
// with W = v - dt g ŷ and a = dt k. So v' is parallel to W and its length s
// is the non-negative root of a s² + s - |W| = 0:
//   s = 2|W| / (1 + √(1 + 4a|W|)) = |W| / (1/2 + √(1/4 + a|W|)),
// a form that neither cancels nor divides by a. Where a|W| is too large for
// that, the root is taken as |W| / (1/2 + hypot(1/2, √a √|W|)), which does
// not overflow. Drag can only slow the body, so the scheme is stable for
// any step.
inline void ImplicitVelocityStep(double& Vx1, double& Vy1, double dt, double k,
                                 double g) {
  const double Wx = Vx1;
  const double Wy = Vy1 - dt * g;
  const double a = dt * k;
  const double W = Magnitude(Wx, Wy);
  const double aW = a * W;
  const double root = aW < 0x1p1000
                          ? std::sqrt(0.25 + aW)
                          : std::hypot(0.5, std::sqrt(a) * std::sqrt(W));
  const double shrink = 1 / (0.5 + root);
  Vx1 = Wx * shrink;
  Vy1 = Wy * shrink;
}

// Both schemes move the position with the velocity just computed:
//   r' = r + dt v'.
inline void PositionStep(double& x, double& y, double Vx, double Vy,
                         double dt) {
  x = x + dt * Vx;
  y = y + dt * Vy;
}

// Direction of a launch angle given in degrees, as (cos, sin). Angles above
// 45° are taken through their complement 90° - angle, and those below -45°
// through angle + 90°, computed in degrees, where it is exact, and only then
// turned into radians: so an angle near ±90° keeps all its digits, and a
// vertical throw gets exactly (0, 1), or (0, -1) straight down.
struct Direction {
  double cos;
  double sin;
};
Direction DirectionOf(double degrees);

// The terminal speed √(g/k), at which drag and gravity balance; taken as
// √g / √k where g/k is not a normal double, so that it neither overflows nor
// underflows where the speed itself does not. +inf without drag.
inline double TerminalSpeed(double g, double k) {
  const double ratio = g / k;
  if (ratio >= 0x1p-1022 && ratio <= 0x1.fffffffffffffp+1023)
    return std::sqrt(ratio);
  return std::sqrt(g) / std::sqrt(k);
}

// The flight time of a throw with vertical velocity vy from the height H
// under gravity g without drag, to the ground y = 0:
//   T = (vy + √(vy² + 2gH)) / g,
// for vy < 0 taken as 2H / (√(vy² + 2gH) - vy), which does not cancel. From
// the ground it is 2·vy/g, doubled last, as the table has always had it.
// +inf where it does not fit a double.
double DragFreeFlightTime(double vy, double g, double H);

// The most rows a table can have: its row count is an int.
inline constexpr int kMaxRows = 2147483647;

struct WriteError;
struct TableDestination;

// One row as the schemes have just stepped it: its time, both positions,
// and each scheme's velocity, the one that moved it into this row (at the
// first row, the launch velocity).
struct SteppedRow {
  double t;
  double x, y, Vx, Vy;      // explicit
  double x1, y1, Vx1, Vy1;  // implicit
};

// Watches the rows of a flight as they are stepped, beside whatever Trace
// hands them to: shown each row once, in order, a batch at a time (one
// call, not one a row, so that the stepping keeps its state in registers);
// every row Trace hands over has been shown by the time it returns.
class RowObserver {
 public:
  virtual void Observe(std::span<const SteppedRow> rows) = 0;

 protected:
  ~RowObserver() = default;
};

// Rows gathered for an observer, shown to it a batch at a time as they
// come; Show() shows those still held.
class ObservedRows {
 public:
  explicit ObservedRows(RowObserver& observer) : observer_(observer) {}
  void Add(const SteppedRow& row) {
    rows_[held_++] = row;
    if (held_ == rows_.size()) Show();
  }
  void Show() {
    observer_.Observe({rows_.data(), held_});
    held_ = 0;
  }

 private:
  RowObserver& observer_;
  std::array<SteppedRow, 256> rows_;
  std::size_t held_ = 0;
};

class FlightSteps;

// One launch: what the user gave, the body and its world, and the table
// size that follows from the drag-free flight time.
class func {
  double speed0;     // launch speed, m/s
  double angle0;     // launch angle above the ground: degrees as given,
                     // radians once constructed
  double step;       // time between table rows, s
  double time;       // flight time of the same throw without drag, s
  Direction launch;  // (cos, sin) of the launch angle

 public:
  const double g;       // gravity, m/s²
  const double n;       // drag factor: drag force = n·speed², kg/m
  const double m;       // mass, kg
  const double height;  // launch height above the ground, m
  double t = 0;         // time of the row being stepped, s
  double amount;  // time / step + 1: rows of the drag-free flight, unrounded
  int amountint;  // number of table rows; the most negative int when the
                  // count does not fit an int, so that there are none
  RowObserver* observer = nullptr;  // also shown every row, when set
  // The rows end with the first after the launch at which both schemes are
  // at or below the ground (y <= 0 and y1 <= 0), so that each scheme's
  // landing lies between two of its rows; or at `amountint` rows, if that
  // comes first. The rows kept are those of the whole table.
  bool until_landing = false;

  // The launch of the body and world given; the three numbers alone throw
  // the default body (1 kg, n = 0.3 kg/m, g = 9.8 m/s², from the ground).
  explicit func(const Launch& launch);
  func(double _speed0, double _angle0, double _step);

  double flight_time() const { return time; }

  // Steps both schemes over `amountint` rows (fewer `until_landing`) and
  // hands each row, taken before that row's update, to `row(x, y, x1, y1)`
  // or, where it takes one, `row(const SteppedRow&)`, and to `observer`
  // first when there is one; stops early when `row` returns false. The
  // first row is the launch point, (0, height) for both schemes.
  template <class RowSink>
  void Trace(RowSink&& row);

  // Trace's rows a stretch at a time.
  friend class FlightSteps;

  // Writes the table to `filename`, replacing an old file only once the new
  // one is complete (a device or FIFO is written in place). Returns the
  // reason when it cannot, in which case an old file is left as it was.
  // (Defined where the program runs it, with its progress line:
  // console/save_file.cpp.)
  WriteError SaveFile(const char* filename);
  // The same where `destination` says: a file or standard output, in the
  // table's columns or as CSV (console/save_file.h).
  WriteError SaveFile(const TableDestination& destination);
};

// A flight's rows as Trace gives them, taken a stretch at a time: each call
// goes on where the one before stopped, from whichever thread makes it (one
// at a time).
class FlightSteps {
 public:
  explicit FlightSteps(func& flight)
      : flight_(flight),
        k_(flight.n / flight.m),  // drag per unit mass and speed², 1/m
        Vx_(flight.launch.cos * flight.speed0),
        Vy_(flight.launch.sin * flight.speed0),
        Vx1_(Vx_),
        Vy1_(Vy_),
        y_(flight.height),
        y1_(flight.height) {}

  // Hands the next rows, at most `count`, to `row` as Trace does, and to
  // the flight's observer, which has seen them all when this returns; stops
  // after a row for which `row` returns false. Returns the rows handed
  // over: fewer than `count` only once the table or `row` has ended.
  template <class RowSink>
  int Next(int count, RowSink&& row) {
    const auto hand = [&row](const SteppedRow& stepped) {
      if constexpr (std::is_invocable_v<RowSink&, const SteppedRow&>)
        return row(stepped);
      else
        return row(stepped.x, stepped.y, stepped.x1, stepped.y1);
    };
    RowObserver* const watcher = flight_.observer;
    if (watcher == nullptr) return NextStepped(count, hand);
    ObservedRows observed(*watcher);
    const int handed = NextStepped(count, [&](const SteppedRow& stepped) {
      observed.Add(stepped);
      return hand(stepped);
    });
    observed.Show();
    return handed;
  }

  // The same with the whole of each row, its time and velocities too, to
  // `row(const SteppedRow&)` alone: for a caller that shows the observer
  // the rows itself.
  template <class SteppedSink>
  int NextStepped(int count, SteppedSink&& row) {
    return flight_.until_landing ? Steps<true>(count, row)
                                 : Steps<false>(count, row);
  }

 private:
  // NextStepped's loop, with the test for the landing compiled in only
  // where the rows end there.
  template <bool kUntilLanding, class SteppedSink>
  int Steps(int count, SteppedSink& row);

  func& flight_;
  const double k_;
  double Vx_, Vy_, Vx1_, Vy1_;  // explicit and implicit velocities
  double x_ = 0, y_, x1_ = 0, y1_;
  int next_row_ = 0;
  bool landed_ = false;  // the rows ended at the landing (until_landing)
};

template <bool kUntilLanding, class SteppedSink>
int FlightSteps::Steps(int count, SteppedSink& row) {
  // The state in locals while stepping, where the compiler keeps it in
  // registers.
  const double step = flight_.step, g = flight_.g, k = k_;
  double Vx = Vx_, Vy = Vy_, Vx1 = Vx1_, Vy1 = Vy1_;
  double x = x_, y = y_, x1 = x1_, y1 = y1_;
  const int first = next_row_;
  const int end = landed_                             ? first
                  : flight_.amountint - first < count ? flight_.amountint
                                                      : first + count;
  int i = first;
  while (i < end) {
    const double t = i * step;
    flight_.t = t;
    ++i;
    if (!row(SteppedRow{t, x, y, Vx, Vy, x1, y1, Vx1, Vy1})) break;
    // Both on or below the ground, past the launch: the last row.
    if (kUntilLanding && i > 1 && y <= 0 && y1 <= 0) {
      landed_ = true;
      break;
    }
    ExplicitVelocityStep(Vx, Vy, step, k, g);
    PositionStep(x, y, Vx, Vy, step);
    ImplicitVelocityStep(Vx1, Vy1, step, k, g);
    PositionStep(x1, y1, Vx1, Vy1, step);
  }
  Vx_ = Vx, Vy_ = Vy, Vx1_ = Vx1, Vy1_ = Vy1;
  x_ = x, y_ = y, x1_ = x1, y1_ = y1;
  next_row_ = i;
  return i - first;
}

template <class RowSink>
void func::Trace(RowSink&& row) {
  FlightSteps steps(*this);
  steps.Next(amountint, row);
}
