# Draws the range against the launch angle from a best-angle report, for
# the semi-implicit (Euler-Cromer) scheme, labelled "explicit" in the
# report, the implicit (backward) Euler scheme and the reference flight, each
# best angle marked: the whole span from 0 to 90 degrees on the left, and
# on the right a close-up of the tops, 1.5 degrees either side of the best
# angles, with the whole degrees as points and the best angles listed:
#   trajectory --best-angle=best_angle.txt
#   gnuplot best_angle.gp
# reads best_angle.txt and writes best_angle.png in the working directory,
# from wherever the script is (installed, it is in share/trajectory/, beside
# trajectory.gp). Other names:
#   gnuplot -e "report='angles.txt'; picture='angles.png'" best_angle.gp
#
# Columns: 1 the angle (degrees); the range (m) of the semi-implicit scheme in 2,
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

names = "explicit implicit reference"
shown_names = "semi-implicit implicit reference"
colors = "dark-orange royalblue black"
dashes = "1 2 1"

# The span of the best angles, for the close-up: 1.5° either side.
found = 0
low = 90.0
high = 0.0
do for [i=1:3] {
  if (has_best(word(names, i))) {
    found = 1
    a = best_angle(word(names, i))
    low = a < low ? a : low
    high = a > high ? a : high
  }
}
low = low - 1.5 < 0 ? 0 : low - 1.5
high = high + 1.5 > 90 ? 90 : high + 1.5

set terminal pngcairo size 800,600 enhanced font "sans,11"
set output picture
set multiplot title sprintf("Range against launch angle, V0 = %s m/s, step %s s", word(launch_line, 5), word(launch_line, 10))
set grid
set ylabel "range (m)"
set xlabel "launch angle (degrees)"

# Each best angle: a dot at its range, and in the close-up a dashed line
# from the ground up to it.
do for [i=1:3] {
  name = word(names, i)
  if (has_best(name)) {
    set object i circle at best_angle(name), first best_range(name) size char 0.35 \
      fillcolor rgb word(colors, i) fillstyle solid noborder front
    set arrow i from best_angle(name), graph 0 to best_angle(name), first best_range(name) \
      nohead dashtype (6, 4) linewidth 1.5 linecolor rgb word(colors, i) front
  }
}

# On the right the close-up of the tops, the best angles listed above it in
# their lines' colours; drawn first, so that gnuplot's GPVAL_ values are
# the whole span's.
if (found) {
  set origin 0.6, 0.07
  set size 0.4, 0.88
  set xrange [low:high]
  set yrange [*:*]
  set offsets 0, 0, graph 0.9, graph 0.05
  set xtics autofreq
  set ytics autofreq
  set format y "%g"
  unset key
  set ylabel ""
  do for [i=1:3] {
    name = word(names, i)
    listed = has_best(name) ? \
      sprintf("%s: %s°, %s m", word(shown_names, i), word(best_words(name), 1), word(best_words(name), 4)) : \
      sprintf("%s: none", word(shown_names, i))
    set label i listed at graph 0.03, graph 1 - 0.07 * i left font ",10" textcolor rgb word(colors, i) front
  }
  plot for [i=1:3] report using 1:(drawn(column(1 + i))) with linespoints \
         pointtype 7 pointsize 0.5 linewidth (i == 3 ? 2.5 : 1.8) dashtype int(word(dashes, i)) \
         linecolor rgb word(colors, i) title word(shown_names, i)
  unset label
  unset arrow
  set ylabel "range (m)"
}

# On the left (or alone, where nothing has a best angle) the whole span.
set origin 0, 0
set size (found ? 0.6 : 1), 0.95
set xrange [0:90]
set xtics 0, 15, 90
set yrange [0:*]
set offsets 0, 0, graph 0.05, 0
set key outside below horizontal
plot for [i=1:3] report using 1:(drawn(column(1 + i))) with lines \
       linewidth (i == 3 ? 2.5 : 1.8) dashtype int(word(dashes, i)) \
       linecolor rgb word(colors, i) title word(shown_names, i)
unset multiplot
