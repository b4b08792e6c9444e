# Draws both paths of a trajectory table as a picture:
#   gnuplot trajectory.gp
# reads Myfile.txt and writes trajectory.png in the working directory. Other
# names: gnuplot -e "table='flight.txt'; picture='flight.png'" trajectory.gp
#
# Columns: x y (explicit Euler), x1 y1 (implicit Euler), metres. Values that
# are not finite ("nan", "inf", "-inf") are left out. The axes follow the
# implicit path, which stays bounded for any step; an explicit path that
# diverges is clipped at the border instead of squashing the picture.

if (!exists("table")) table = "Myfile.txt"
if (!exists("picture")) picture = "trajectory.png"

finite(v) = (v == v && abs(v) < 1e300) ? v : NaN

# Extent of the implicit path.
stats table using (finite($3)):(finite($4)) name "IMPLICIT" nooutput
span = IMPLICIT_max_x - IMPLICIT_min_x
if (IMPLICIT_max_y - IMPLICIT_min_y > span) span = IMPLICIT_max_y - IMPLICIT_min_y
if (span <= 0) span = 1

# The explicit path widens the axes only where it stays near the implicit
# one (within one span of its box).
near_x(v) = (finite(v) >= IMPLICIT_min_x - span && finite(v) <= IMPLICIT_max_x + span) ? v : NaN
near_y(v) = (finite(v) >= IMPLICIT_min_y - span && finite(v) <= IMPLICIT_max_y + span) ? v : NaN
min(a, b) = a < b ? a : b
max(a, b) = a > b ? a : b
x_low = IMPLICIT_min_x; x_high = IMPLICIT_max_x
y_low = IMPLICIT_min_y; y_high = IMPLICIT_max_y
stats table using (near_x($1)):(near_y($2)) name "EXPLICIT" nooutput
if (EXPLICIT_records > 0) {
  x_low = min(x_low, EXPLICIT_min_x); x_high = max(x_high, EXPLICIT_max_x)
  y_low = min(y_low, EXPLICIT_min_y); y_high = max(y_high, EXPLICIT_max_y)
}
y_low = min(y_low, 0); y_high = max(y_high, 0)  # keep the ground in view
margin = 0.05 * span

set terminal pngcairo size 800,600 enhanced font "sans,11"
set output picture
set title "Flight with quadratic drag"
set xlabel "x (m)"
set ylabel "y (m)"
set size ratio -1  # one metre is as long on both axes
set xrange [x_low - margin : x_high + margin]
set yrange [y_low - margin : y_high + margin]
set grid
set key outside below horizontal
set clip two

plot 0 with lines dashtype 2 linecolor "gray40" title "ground", \
     table using (finite($1)):(finite($2)) with linespoints pointtype 7 pointsize 0.6 linecolor "red" title "explicit Euler", \
     table using (finite($3)):(finite($4)) with linespoints pointtype 5 pointsize 0.6 linecolor "blue" title "implicit Euler"
