/*
 * Keeps a fixed table of bodies with their mass and drag factor, and answers questions by name
 * from it. DragFactor works out n for the balls as the table is built, while the textbook entry
 * gives its n directly. NamedBodies, FindBody and BodyNames all read that one table, so a new
 * entry reaches all three, in table order.
 */
#include "flight/bodies.h"

#include <array>
#include <numbers>
#include <string>

double DragFactor(double diameter, double drag_coefficient,
                  double air_density) {
  const double area = std::numbers::pi * diameter * diameter / 4;
  // For the baseball, 0.0737 m gives an area of about 0.004266 m², and C_d 0.35 then makes n about
  // 0.000915 kg/m.
  return 0.5 * air_density * drag_coefficient * area;
}

namespace {

// Each ball's n is computed once, here, from the figures its line shows.
const std::array<NamedBody, 6> kBodies = {{
    {"baseball", 0.145, DragFactor(0.0737, 0.35),
     "diameter 73.7 mm, C_d 0.35, air 1.225 kg/m³; mass and size: Official "
     "Baseball Rules 3.01 (5 to 5.25 oz, 9 to 9.25 in around); C_d: Adair, "
     "The Physics of Baseball"},
    {"golf-ball", 0.0459, DragFactor(0.0427, 0.25),
     "diameter 42.7 mm, C_d 0.25, air 1.225 kg/m³; mass and size: Rules of "
     "Golf, Equipment Rules (at most 45.93 g, at least 42.67 mm); C_d: "
     "Bearman and Harvey, Golf ball aerodynamics (1976)"},
    {"soccer-ball", 0.43, DragFactor(0.22, 0.25),
     "diameter 220 mm, C_d 0.25 (a kick, above the drag crisis), air 1.225 "
     "kg/m³; mass and size: Laws of the Game, Law 2 (410 to 450 g, 68 to "
     "70 cm around); C_d: Goff and Carré, Am. J. Phys. 77 (2009)"},
    {"table-tennis-ball", 0.0027, DragFactor(0.040, 0.445),
     "diameter 40 mm, C_d 0.445 (a smooth sphere below the drag crisis), "
     "air 1.225 kg/m³; mass and size: ITTF Handbook, Laws 2.3 (2.7 g, "
     "40 mm)"},
    {"shot-put", 7.26, DragFactor(0.120, 0.47),
     "diameter 120 mm, C_d 0.47 (a smooth sphere below the drag crisis), "
     "air 1.225 kg/m³; mass and size: World Athletics rules, men's shot "
     "(7.26 kg, 110 to 130 mm)"},
    {"textbook", 1, 0.3,
     "the textbook body the program has always thrown: mass 1 kg, drag "
     "force 0.3·v² N"},
}};

}  // namespace

std::span<const NamedBody> NamedBodies() { return kBodies; }

// The match is exact, case included. The pointer refers into the static table, so the caller must
// not free it; an unknown name gives null.
const NamedBody* FindBody(std::string_view name) {
  for (const NamedBody& body : kBodies)
    if (name == body.name) return &body;
  return nullptr;
}

// Joined on the first call and kept, so later calls return the same string.
const std::string& BodyNames() {
  static const std::string names = [] {
    std::string all;
    for (const NamedBody& body : kBodies)
      all += (all.empty() ? "" : ", ") + std::string(body.name);
    return all;
  }();
  return names;
}

// Names match exactly, in lower case.
std::optional<double> GravityOfWorld(std::string_view name) {
  if (name == "earth") return 9.80665;
  if (name == "moon") return 1.62;
  if (name == "mars") return 3.71;
  return std::nullopt;
}
