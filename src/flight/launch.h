#pragma once

// The body thrown and the world it is thrown in. The defaults are the
// textbook body the program has always modelled: a mass of 1 kg whose drag
// force is 0.3·v² N, under a gravity of 9.8 m/s², thrown from the ground.
struct Body {
  double m = 1;       // mass, kg
  double n = 0.3;     // drag factor: drag force = n·speed², kg/m; for a
                      // body of frontal area A and drag coefficient C_d in
                      // air of density ρ, n = ½·ρ·C_d·A
  double g = 9.8;     // gravity, m/s²
  double height = 0;  // launch height above the ground, m
};

// One launch, whole: the three answers and the body they throw.
struct Launch {
  double speed0;  // launch speed, m/s
  double angle0;  // launch angle above the horizontal, degrees
  double step;    // time between table rows, s
  Body body;
};
