#include "flight/reference.h"

#include <algorithm>
#include <array>
#include <boost/numeric/odeint.hpp>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "flight/func.h"

// Scales. Quadratic drag has a natural speed, the terminal speed
// vt = √(g/k), at which drag and gravity balance, and a fall from the
// height H one of its own, √(gH). The flight is solved in units built on
// U = min(max(|v0|, √(gH)), vt): speed U, time U/g, length U²/g. In them
//
//   du/dτ = -ε |u| u - ŷ,   dρ/dτ = u,   ε = (U/vt)² <= 1,
//
// and a slow launch (U = |v0|) has |u0| = 1, a fast one (U = vt) has
// |u0| = |v0|/vt; either way times and lengths come out of order one, or of
// order ln |u0| for a fast one, however small or large the speed is. A
// launch from high up, slow against √(gH), starts at a height of order one.
//
// The independent variable. A fast body is braked at the rate ε|u|²,
// which for |u| beyond 1e154 does not fit a double, and in the time it takes
// its speed falls by hundreds of orders of magnitude. Both go away when the
// flight is followed along σ with
//
//   dτ/dσ = 1 / (1 + √ε |u|)
//
// (√ε|u| is the speed over vt): the velocity then decays at most at a rate
// of one per unit σ, the position moves at most one unit per unit σ, and no
// term is larger than the state itself. For a slow body σ is just τ.
namespace {

// The state along σ: position, velocity and time, all scaled.
enum : std::size_t { kX, kY, kUx, kUy, kTime, kStateSize };
using State = std::array<double, kStateSize>;

struct ScaledFlight {
  double root_epsilon;  // √ε = U / vt
  double epsilon;       // ε

  void operator()(const State& s, State& rate, double /*sigma*/) const {
    const double speed = std::hypot(s[kUx], s[kUy]);
    const double slowing = 1 / (1 + root_epsilon * speed);  // dτ/dσ
    // ε|u|·dτ/dσ, at most √ε: the drag's rate along σ, never overflowing.
    const double drag = epsilon * speed * slowing;
    rate[kX] = s[kUx] * slowing;
    rate[kY] = s[kUy] * slowing;
    rate[kUx] = -drag * s[kUx];
    rate[kUy] = -drag * s[kUy] - slowing;
    rate[kTime] = slowing;
  }
};

// The longest fall integrated, in lengths 1/k, the distance over which drag
// brakes the body to its terminal speed. A fall at that speed is followed
// at about one step per such length (the braking is a stiff mode for an
// explicit method): a million of them take about a tenth of a second,
// and anything much longer would take the steps below to no end.
constexpr double kLongestFallInDragLengths = 1e6;

// Steps beyond which the integration is given up; a flight takes a few
// hundred, or some tens of thousands at the largest speeds.
constexpr long kMaxSteps = 10'000'000;

// The σ in (lo, hi] of the last step where `positive` of the dense output
// first fails, given that it holds at lo and fails at hi.
template <class Dense, class Predicate>
double FindEvent(const Dense& dense, double lo, double hi, Predicate positive) {
  return FirstFailure(lo, hi, [&](double sigma) {
    State s;
    dense.calc_state(sigma, s);
    return positive(s);
  });
}

bool Finite(const State& s) {
  return std::all_of(s.begin(), s.end(),
                     [](double value) { return std::isfinite(value); });
}

// The units a launch of `speed` is solved in: speed U = min(|v0|, vt) and
// time U/g, and the equations in them.
struct FlightScales {
  double U;          // m/s
  double time_unit;  // s
  ScaledFlight equations;
};

FlightScales ScalesOf(double speed, double g, double k, double H) {
  const double terminal = TerminalSpeed(g, k);
  const double drop = std::sqrt(g) * std::sqrt(H);
  const double U = std::min(std::max(speed, drop), terminal);
  const double root_epsilon = U / terminal;
  return {U, U / g, {root_epsilon, root_epsilon * root_epsilon}};
}

namespace odeint = boost::numeric::odeint;
using Integrator = odeint::result_of::make_dense_output<
    odeint::runge_kutta_dopri5<State>>::type;

// Dormand–Prince with dense output, started at the scaled launch `s`.
Integrator StartIntegration(const State& s, double tolerance) {
  // A first step well inside the rise, or the fall from a height; the
  // controller takes it from there.
  const double rise = std::min(1.0, std::max(s[kUy], std::sqrt(s[kY])));
  const double first_step = 1e-3 * rise;
  // The absolute tolerance follows the height of a low throw, of the order
  // of rise², so that its figures are as good as a high one's.
  const double absolute = std::max(tolerance * rise * rise, 1e-300);
  Integrator dense = odeint::make_dense_output(
      absolute, tolerance, odeint::runge_kutta_dopri5<State>());
  dense.initialize(s, 0.0, first_step);
  return dense;
}

State StateAt(const Integrator& dense, double sigma) {
  State s;
  dense.calc_state(sigma, s);
  return s;
}

// The figures of a flight from its top and its landing, back in SI units.
FlightFigures FiguresOf(const State& apex, const State& landing,
                        const FlightScales& scales) {
  const double U = scales.U, T = scales.time_unit;
  return {
      .flight_time = landing[kTime] * T,
      .range = landing[kX] * U * T,
      .max_height = apex[kY] * U * T,
      .impact_speed = std::hypot(landing[kUx], landing[kUy]) * U,
      .impact_angle =
          std::atan2(landing[kUy], landing[kUx]) * 180 / std::numbers::pi,
  };
}

ReferenceFlight NoFlight(std::string why) {
  ReferenceFlight result;
  result.flew = false;
  result.why = std::move(why);
  return result;
}

ReferenceFlight Landed(const FlightFigures& figures) {
  ReferenceFlight result;
  result.landed = true;
  result.figures = figures;
  return result;
}

}  // namespace

ReferenceFlight ComputeReferenceFlight(double Vx, double Vy, const Body& body,
                                       double tolerance) {
  const double speed = std::hypot(Vx, Vy);
  const double g = body.g, k = body.n / body.m;
  const FlightScales scales = ScalesOf(speed, g, k, body.height);
  // The launch, scaled: the height in units of U²/g.
  const State launch{0, body.height / scales.U / scales.time_unit,
                     Vx / scales.U, Vy / scales.U, 0};
  const bool rises = Vy > 0;
  if (!rises && !(launch[kY] > 0))
    return NoFlight(speed == 0 ? "at a launch speed of 0 the body never "
                                 "leaves the ground"
                               : "a launch that does not rise never leaves "
                                 "the ground");
  ReferenceFlight unfinished;
  if (body.height * k > kLongestFallInDragLengths) {
    unfinished.why =
        "the fall from this height is too long to integrate: more than "
        "a million times 1/k = m/n, the length over which drag brakes the "
        "body";
    return unfinished;
  }
  unfinished.why = "could not be integrated to its landing";
  if (!Finite(launch)) return unfinished;
  Integrator dense = StartIntegration(launch, tolerance);

  // Step until the top, where the vertical velocity crosses 0, and then the
  // landing, where the height does; each is found on the last step's dense
  // output. A throw that does not rise has its top at the launch.
  std::optional<State> apex;
  if (!rises) apex = launch;
  double apex_sigma = 0;
  for (long step = 0; step < kMaxSteps; ++step) {
    const auto [from, to] = dense.do_step(scales.equations);
    const State& now = dense.current_state();
    if (!Finite(now)) break;
    if (!apex && !(now[kUy] > 0)) {
      apex_sigma = FindEvent(dense, from, to,
                             [](const State& at) { return at[kUy] > 0; });
      apex = StateAt(dense, apex_sigma);
      if (!((*apex)[kY] > 0))
        return NoFlight("the launch rises too little to measure");
    }
    if (apex && !(now[kY] > 0)) {
      const double landing_sigma =
          FindEvent(dense, std::max(from, apex_sigma), to,
                    [](const State& at) { return at[kY] > 0; });
      return Landed(FiguresOf(*apex, StateAt(dense, landing_sigma), scales));
    }
  }
  return unfinished;
}

ReferenceFlight ComputeReferenceFlight(const Launch& launch, double tolerance) {
  const Direction direction = DirectionOf(launch.angle0);
  return ComputeReferenceFlight(direction.cos * launch.speed0,
                                direction.sin * launch.speed0, launch.body,
                                tolerance);
}
