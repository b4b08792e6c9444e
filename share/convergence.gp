# Draws the errors of a convergence report against the step, on log-log
# axes:
#   trajectory --convergence=convergence.txt
#   gnuplot convergence.gp
# reads convergence.txt and writes convergence.png in the working directory,
# from wherever the script is (installed, it is in share/trajectory/, beside
# trajectory.gp). Other names:
#   gnuplot -e "report='study.txt'; picture='study.png'" convergence.gp
#
# Columns: 1 the step (s); the relative errors of the semi-implicit
# (Euler-Cromer) scheme, labelled "explicit", in 2-5 and of the implicit
# (backward Euler) one in 6-9: flight time, range, max height, impact
# speed. Each is drawn as |error|; "nan" and exact zeros (the range of a
# vertical throw) are left out. A scheme of order 1 runs parallel to the
# dashed guide line of slope 1.

if (!exists("report")) report = "convergence.txt"
if (!exists("picture")) picture = "convergence.png"

# A report that is missing, empty or without data lines is said so, by
# name, before gnuplot would trip over it. The name goes to the shell
# quoted.
quote_rest(s) = strstrt(s, "'") == 0 ? s : \
  substr(s, 1, strstrt(s, "'") - 1) . "'\\''" . quote_rest(substr(s, strstrt(s, "'") + 1, strlen(s)))
shell_quoted(s) = "'" . quote_rest(s) . "'"
if (system("test -s " . shell_quoted(report) . " && echo report") ne "report") {
  print sprintf("convergence.gp: no report in %s (missing or empty); run trajectory --convergence=%s first", report, report)
  exit status 1
}
if (system("grep -qv '^#' " . shell_quoted(report) . " && echo data") ne "data") {
  print sprintf("convergence.gp: %s has no errors to draw; its comment lines say why", report)
  exit status 1
}

# An error as drawn: its size, or NaN where there is none to draw.
drawn(v) = (v == v && v != 0 && abs(v) < 1e300) ? abs(v) : NaN
has_error(c) = valid(c) && drawn(column(c)) == drawn(column(c))

# The guide, C·step, passes through the middle of the points: log C is the
# mean of log|error| - log(step) over every point drawn. One column at a
# time, so that no regression (and none of its warnings) is computed.
stats report using (sum [c=2:9] (has_error(c) ? log(drawn(column(c))) - log(column(1)) : 0)) name "OFFSET" nooutput
stats report using (sum [c=2:9] (has_error(c) ? 1 : 0)) name "POINTS" nooutput
if (POINTS_sum == 0) {
  print sprintf("convergence.gp: %s has no errors to draw; its comment lines say why", report)
  exit status 1
}
guide_factor = exp(OFFSET_sum / POINTS_sum)

set terminal pngcairo size 800,600 enhanced font "sans,11"
set output picture
set title "Relative error against the step"
set xlabel "step (s)"
set ylabel "|relative error|"
set logscale xy
set format x "%g"
set format y "10^{%L}"
set grid
set key outside below vertical maxrows 5 Left reverse
set autoscale xfix
set offsets graph 0.05, graph 0.05, 0, 0

colors = "dark-violet forest-green dark-orange royalblue"
title_of(i) = i == 1 ? "flight time" : i == 2 ? "range" : i == 3 ? "max height" : "impact speed"

plot guide_factor * x with lines dashtype (12, 6) linewidth 2.5 linecolor "black" title "slope 1", \
     for [i=1:4] report using 1:(drawn(column(1 + i))) with linespoints pointtype 7 pointsize 0.7 linecolor rgb word(colors, i) title "semi-implicit, ".title_of(i), \
     for [i=1:4] report using 1:(drawn(column(5 + i))) with linespoints pointtype 5 pointsize 0.7 dashtype 2 linecolor rgb word(colors, i) title "implicit, ".title_of(i)
