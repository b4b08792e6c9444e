/*
 * Streams the fixed prose of --help as raw string literals, in two halves that ShowHelp places
 * around the generated list of options. ShowHelp gives both halves one string stream and sends the
 * result to standard output in a single write, so nothing here checks for failure: a write error
 * shows up there and becomes the exit status. Only the plot script paths are worked out at run
 * time. Limits, defaults and exit statuses are typed into the prose by hand, so a change to the
 * constants or settings behind them has to be repeated here.
 */
#include "console/help_text.h"

#include <ostream>
#include <string>

#include "system/plot_scripts.h"

namespace {

// A plot script's path as a command line takes it: in double quotes where
// it has a blank, as in C:\Program Files on Windows.
std::string ScriptArgument(const std::string& name) {
  // The bare file name goes in and the path to type comes out, looked up on each call because it
  // depends on where the scripts are kept.
  const std::string path = PlotScriptPath(name);
  // Unquoted, C:\Program Files\trajectory.gp would reach gnuplot as two words, split at the blank;
  // a path without a blank is shown as it is.
  return path.find(' ') == std::string::npos ? path : '"' + path + '"';
}

}  // namespace

// Must follow the usage line and come before the option list: the text opens with an empty line
// and closes with another, which set it apart from both.
void WriteHelpIntroduction(std::ostream& out) {
  // In a raw literal the \n of the printf examples stays a backslash and an n, as the user has to
  // type it. The 1 GB limit repeats kConfirmAbove: at 42 bytes a row, 23,809,523 rows count as
  // 999,999,966 bytes and pass, and one more row needs the fourth answer.
  out << R"(
Computes the flight of a body thrown from a height H above the ground
through air whose drag grows with the square of the speed (by default
gravity 9.8 m/s², drag 0.3·v² N, mass 1 kg, from the ground: --gravity,
--drag, --mass and --height change them, --body names real balls), steps
two schemes side by side, the semi-implicit (Euler-Cromer) Euler scheme (the
velocity stepped explicitly, the position with the new velocity) and the
implicit (backward) Euler scheme, and writes both paths as a table to
Myfile.txt in the working directory, or where --output says.

It asks three questions on standard input; answers are decimal numbers
separated by white space, so all three may come on one line:
  V0      launch speed in m/s, at least 0
  angle   launch angle above the ground in degrees, more than 0, at most 90;
          from a height above 0, from -90 (straight down) to 90
  step    time step in seconds, more than 0
For example, and a shot put from 2 m:
  printf '10 45 0.1\n' | trajectory
  printf '13.5 38 0.01\n' | trajectory --mass=7.26 --drag=0.00326 --height=2
A table of more than 1 GB (10^9 bytes, counting 42 bytes a row, the least
a row takes) is written only once a fourth answer says y or yes; anything
else, or the end of the input, writes nothing. --yes writes it without
asking.

)";
}

// Comes last, after the option list, whose final line already ends in a newline, so the newline
// that opens this text leaves one empty line between them.
void WriteHelpDetails(std::ostream& out) {
  // The flight time formula, traced for the shot put example (13.5 m/s, 38 degrees, 2 m, gravity
  // 9.8): vy is about 8.31, the root about 10.41, and their sum over 9.8 about 1.91 s. Each
  // literal that stops after "gnuplot " keeps that last blank to part the command from the path,
  // and the next literal starts with the newline that ends the command's line.
  out << R"(
The table has one line per time step, from t = 0 to the drag-free flight
time to the ground, (vy + √(vy² + 2·g·H))/g with vy = V0·sin(angle), which
is 2·V0·sin(angle)/g from the ground, and no header. Each line holds four
columns, in metres, the first row being the launch point (0, H):
  x y     position by the semi-implicit scheme
  x1 y1   position by the implicit scheme
Numbers are printf's %g (six significant digits), with exponents of at
least three digits (1.32679e-005); a semi-implicit path that diverges shows
inf, -inf and nan. An old Myfile.txt is replaced only once the new table is
complete; a device or FIFO behind the name is written in place.

With --csv the table is CSV: the header t,x,y,vx,vy,x1,y1,vx1,vy1 (time in
s; the semi-implicit scheme's position in m and velocity in m/s, then the
implicit one's), then one line a row, each number in the shortest text that
reads back to the same double. With --until-landing the table ends at the
first row after the launch where both schemes are at or below the ground.
The summary and the convergence report label the semi-implicit scheme
"explicit", as the CSV header's x, y, vx, vy are its columns.

With --summary, once the table is written, a report on standard output
gives each scheme's flight time, range, top height and speed and angle at
the landing (where the path comes back to y = 0), read off its rows, beside
those of an accurate reference flight of the same body from the same
height, and each scheme's relative error against it.

With --convergence, once the table (and the summary) is written, the same
launch is stepped again at the step and at its halvings, down to step/128
(fewer where their tables together would have more than 50 million rows,
but never fewer than two), without writing those tables. The report gives
each scheme's relative error in flight time, range, top height and impact
speed at every step, and the order they shrink at, log2 of the ratio of
errors at two steps; comment lines start with '#', data lines are numbers.
It goes to standard output, or with --convergence=FILE to FILE, replaced
as Myfile.txt is; a FILE that is the table's file (Myfile.txt or --output's,
by another name, a link or a hard link) is refused.

With --best-angle, once the table (and the summary and the study) is
written, the same speed, step and body are launched at every angle from 1
to 89 degrees, each scheme's and the reference's range is read where the
path comes back to the ground, and each one's best angle is refined to 0.01
degrees between its neighbours. The report gives the three best angles and
ranges, and each scheme's difference from the reference's; its data lines
are an angle and the three ranges. A launch whose flights would step more
than 50 million rows is refused before anything is written. It goes to
standard output, or with --best-angle=FILE to FILE, replaced as Myfile.txt
is; a FILE that is Myfile.txt or the convergence report (by any name) is
refused.

Environment:
  PRINTF_EXPONENT_DIGITS  when it starts with 0, 1 or 2, exponents have at
                          least two digits (1.32679e-05)

Exit status:
  0  the table was written
  1  the table could not be written, or standard input could not be read;
     an old Myfile.txt is left as it was; or the table was written but the
     summary or a report could not be written (an old report file is left
     as it was)
  2  an answer or an option was refused (a body's value out of its range,
     or a flight time or drag per unit mass beyond a double), or a table
     of more than 1 GB was not confirmed; nothing was written

To plot the table as trajectory.png:
  gnuplot )"
      << ScriptArgument("trajectory.gp") << R"(
To plot a convergence report convergence.txt as convergence.png (another
report: gnuplot -e "report='study.txt'" ...):
  gnuplot )"
      << ScriptArgument("convergence.gp") << R"(
To plot a best-angle report best_angle.txt as best_angle.png (another
report: gnuplot -e "report='angles.txt'" ...):
  gnuplot )"
      << ScriptArgument("best_angle.gp") << '\n';
}
