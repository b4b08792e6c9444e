#pragma once

// The convergence study: the same launch stepped again at the given step dt
// and at its halvings dt/2, dt/4, … dt/128, each run read as the summary
// reads the rows of the table, and each scheme's relative error against the
// reference flight at every step. Two schemes of order p have errors that
// shrink by 2^p with each halving, so log2 of the ratio of two consecutive
// errors, the observed order, shows p.

#include <iosfwd>
#include <string>
#include <vector>

#include "flight/launch.h"
#include "flight/reference.h"
#include "flight/summary.h"

// Steps of a full study: dt and seven halvings.
inline constexpr int kStudySteps = 8;

// Rows that the runs of a study may step together, counted as their tables
// would have them (rows to the drag-free flight time): 50 million rows,
// about a second on one core. A launch whose runs would pass it gets the
// steps that fit, but never fewer than two.
inline constexpr long long kStudyRowBound = 50'000'000;

// One run of the study.
struct StudiedStep {
  double step;  // s
  SchemeRows::Outcome explicit_scheme, implicit_scheme;
};

struct ConvergenceStudy {
  Launch launch;  // as the user gave it, with its body
  ReferenceFlight reference;
  std::vector<StudiedStep> runs;  // from the given step down, each half the
                                  // one before; none without a reference
  long long rows = 0;             // rows the runs stepped
  std::string fewer;  // why there are fewer than kStudySteps, or empty
};

// How many steps, dt, dt/2, …, a study takes: as many of kStudySteps as
// have a table at all (a row count that fits an int) and whose tables
// together have at most `row_bound` rows, but at least two when both have
// a table. When that is fewer than kStudySteps, `why` says why.
int StepsThatFit(const Launch& launch, long long row_bound, std::string& why);

// Steps the launch at the steps that fit, each run only until both
// schemes have come down (or blown up), with no table text made.
ConvergenceStudy StudyConvergence(const Launch& launch,
                                  long long row_bound = kStudyRowBound);

// The observed order between two consecutive errors, log2(|coarse| /
// |fine|); NaN where either is 0 or not a number.
double ObservedOrder(double coarse, double fine);

// The report, with numbers written as the table writes them
// (`exponent_digits` as there). Comment lines start with '#'; each data
// line is a step and the eight errors (see convergence.cpp), "nan" where a
// scheme has no figure.
void WriteConvergenceReport(std::ostream& out, const ConvergenceStudy& study,
                            int exponent_digits);
