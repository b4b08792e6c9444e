#pragma once

// Real bodies and worlds by name: the mass and drag factor of a few balls,
// and the gravity of a few worlds, with the figures and sources they come
// from (docs/bodies.md).

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Density of the air the named balls fly through: the International
// Standard Atmosphere at sea level, 15 °C, kg/m³.
inline constexpr double kAirDensity = 1.225;

// A ball's drag factor n (drag force = n·speed², kg/m) from its diameter d
// (m) and drag coefficient C_d in air of density ρ:
//   n = ½·ρ·C_d·A,   A = π·d²/4, the ball's frontal area.
double DragFactor(double diameter, double drag_coefficient,
                  double air_density = kAirDensity);

struct NamedBody {
  const char* name;
  double m;  // mass, kg
  double n;  // drag factor, kg/m
  // Where m and n come from, in words: the diameter and drag coefficient
  // that give n, and their sources.
  const char* figures;
};

// Every named body, in the order --list-bodies shows them.
std::span<const NamedBody> NamedBodies();

// The body of that name, or none.
const NamedBody* FindBody(std::string_view name);

// Every name, separated by ", ", for messages.
const std::string& BodyNames();

// The gravity of a named world, m/s²: "earth" 9.80665 (standard gravity),
// "moon" 1.62, "mars" 3.71; none for another name.
std::optional<double> GravityOfWorld(std::string_view name);
