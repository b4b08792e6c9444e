# Draws the range against the launch angle from a best-angle report, for
# the explicit scheme, the implicit scheme and the reference flight, each
# best angle marked:
#   trajectory --best-angle=best_angle.txt
#   gnuplot best_angle.gp
# reads best_angle.txt and writes best_angle.png in the working directory,
# from wherever the script is (installed, it is in share/trajectory/, beside
# trajectory.gp). Other names:
#   gnuplot -e "report='angles.txt'; picture='angles.png'" best_angle.gp
#
# Columns: 1 the angle (degrees); the range (m) of the explicit scheme in 2,
# of the implicit one in 3, of the reference flight in 4; "nan" where one
# does not come back to the ground, left out. The best angles are read from
# the comment line "# best angle: explicit A deg (range R m), implicit ...,
# reference ...", where "none" stands for one that lands at no angle.

if (!exists("report")) report = "best_angle.txt"
if (!exists("picture")) picture = "best_angle.png"

# A report that is missing, empty or without data lines (no flight) is said
# so, by name, before gnuplot would trip over it. The name goes to the shell
# quoted.
quote_rest(s) = strstrt(s, "'") == 0 ? s : \
  substr(s, 1, strstrt(s, "'") - 1) . "'\\''" . quote_rest(substr(s, strstrt(s, "'") + 1, strlen(s)))
shell_quoted(s) = "'" . quote_rest(s) . "'"
if (system("test -s " . shell_quoted(report) . " && echo report") ne "report") {
  print sprintf("best_angle.gp: no report in %s (missing or empty); run trajectory --best-angle=%s first", report, report)
  exit status 1
}
if (system("grep -qv '^#' " . shell_quoted(report) . " && echo data") ne "data") {
  print sprintf("best_angle.gp: %s has no ranges to draw; its comment lines say why", report)
  exit status 1
}

# The best angles: the words after each name on the "# best angle:" line.
best_line = system("grep '^# best angle:' " . shell_quoted(report))
after(s, key) = strstrt(s, key) > 0 ? substr(s, strstrt(s, key) + strlen(key), strlen(s)) : "none"
best_words(name) = after(best_line, name . " ")
has_best(name) = substr(best_words(name), 1, 4) ne "none"
best_angle(name) = real(word(best_words(name), 1))
best_range(name) = real(word(best_words(name), 4))

# The launch, for the title: "# launch: V0 = 10 m/s, step dt = 0.01 s, ...".
launch_line = system("grep '^# launch:' " . shell_quoted(report))

# A range as drawn: NaN where there is none.
drawn(v) = (v == v && abs(v) < 1e300) ? v : NaN

set terminal pngcairo size 800,600 enhanced font "sans,11"
set encoding utf8
set output picture
set title sprintf("Range against launch angle, V0 = %s m/s, step %s s", word(launch_line, 5), word(launch_line, 10))
set xlabel "launch angle (degrees)"
set ylabel "range (m)"
set grid
set key outside below horizontal
set xrange [0:90]
set xtics 0, 15, 90
# Room above the curves for the list of best angles.
set yrange [0:*]
set offsets 0, 0, graph 0.25, 0

names = "explicit implicit reference"
colors = "dark-orange royalblue black"
dashes = "1 2 1"
# Each best angle: a dashed line from the ground to a dot at its range, and
# the angle and range listed at the top right, in the line's colour.
do for [i=1:3] {
  name = word(names, i)
  if (has_best(name)) {
    set arrow from best_angle(name), graph 0 to best_angle(name), first best_range(name) \
      nohead dashtype (6, 4) linewidth 1.5 linecolor rgb word(colors, i) front
    set object circle at best_angle(name), first best_range(name) size char 0.4 \
      fillcolor rgb word(colors, i) fillstyle solid noborder front
    set label sprintf("best %s: %s°, %s m", name, word(best_words(name), 1), word(best_words(name), 4)) \
      at graph 0.97, graph 1 - 0.06 * i right textcolor rgb word(colors, i) front
  } else {
    set label sprintf("%s: no best angle (it lands at none)", name) \
      at graph 0.97, graph 1 - 0.06 * i right textcolor rgb word(colors, i) front
  }
}

plot for [i=1:3] report using 1:(drawn(column(1 + i))) with lines \
       linewidth (i == 3 ? 2.5 : 1.8) dashtype int(word(dashes, i)) \
       linecolor rgb word(colors, i) title word(names, i)
