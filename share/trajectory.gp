# Draws both paths of a trajectory table as a picture:
#   gnuplot trajectory.gp
# reads Myfile.txt and writes trajectory.png in the working directory, from
# wherever the script is (installed, it is in share/trajectory/). Other
# names: gnuplot -e "table='flight.txt'; picture='flight.png'" trajectory.gp
#
# Columns: x y (the semi-implicit Euler-Cromer scheme), x1 y1 (the implicit
# backward Euler scheme), metres. Values that are not finite ("nan", "inf",
# "-inf") are left out. The axes follow the implicit path, which stays
# bounded for any step; a semi-implicit path that diverges is clipped at the
# border instead of squashing the picture.

if (!exists("table")) table = "Myfile.txt"
if (!exists("picture")) picture = "trajectory.png"

# A table that is missing or empty is said so, by name, before gnuplot
# would trip over it. The name goes to the shell quoted.
quote_rest(s) = strstrt(s, "'") == 0 ? s : \
  substr(s, 1, strstrt(s, "'") - 1) . "'\\''" . quote_rest(substr(s, strstrt(s, "'") + 1, strlen(s)))
shell_quoted(s) = "'" . quote_rest(s) . "'"
if (system("test -s " . shell_quoted(table) . " && echo table") ne "table") {
  print sprintf("trajectory.gp: no table in %s (missing or empty); run trajectory first", table)
  exit status 1
}

finite(v) = (v == v && abs(v) < 1e300) ? v : NaN

# Extent of one column, as NAME_min and NAME_max; one column at a time, so
# that no regression (and none of its warnings) is computed.
extent(column, name) = sprintf("stats table using (%s) name '%s' nooutput", column, name)

# Extent of the implicit path.
eval extent("finite($3)", "IMPLICIT_X")
eval extent("finite($4)", "IMPLICIT_Y")
span = IMPLICIT_X_max - IMPLICIT_X_min
if (IMPLICIT_Y_max - IMPLICIT_Y_min > span) span = IMPLICIT_Y_max - IMPLICIT_Y_min
if (span <= 0) span = 1

# The semi-implicit path widens the axes only where it stays near the implicit
# one (within one span of its box). Its first row, the launch point, is
# always there.
near_x(v) = (finite(v) >= IMPLICIT_X_min - span && finite(v) <= IMPLICIT_X_max + span) ? v : NaN
near_y(v) = (finite(v) >= IMPLICIT_Y_min - span && finite(v) <= IMPLICIT_Y_max + span) ? v : NaN
min(a, b) = a < b ? a : b
max(a, b) = a > b ? a : b
eval extent("near_x($1)", "EXPLICIT_X")
eval extent("near_y($2)", "EXPLICIT_Y")
x_low = min(IMPLICIT_X_min, EXPLICIT_X_min); x_high = max(IMPLICIT_X_max, EXPLICIT_X_max)
y_low = min(IMPLICIT_Y_min, EXPLICIT_Y_min); y_high = max(IMPLICIT_Y_max, EXPLICIT_Y_max)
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
     table using (finite($1)):(finite($2)) with linespoints pointtype 7 pointsize 0.6 linecolor "red" title "semi-implicit (Euler-Cromer) Euler", \
     table using (finite($3)):(finite($4)) with linespoints pointtype 5 pointsize 0.6 linecolor "blue" title "implicit (backward) Euler"
