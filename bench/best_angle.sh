#!/usr/bin/env bash
# What --best-angle costs, side by side in one run: each row times the whole
# program with the search (A) and without it (B), alternately (A B A B ...),
# pinned to one core, and prints the medians and their ratio.
#   bench/best_angle.sh [build directory] [runs]
# Tables and reports go to a tmpfs (/dev/shm), removed at the end. The core
# is one of those this script may run on (its affinity mask), not the
# first, which often takes the interrupts.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
report_name=best_angle
source "$(dirname "$0")/report_cost.sh"

printf '10 45 0.01\n' > "$work/example"
printf '10 45 0.0001\n' > "$work/fine"
printf '10 45 4e-6\n' > "$work/near_bound"
printf '1 45 3.5e-7\n' > "$work/slow_near_bound"
compare_heading
row "10 45 0.01, --best-angle (A) / none (B)" 20 "$work/example" -- --best-angle
row "10 45 0.01, --best-angle=FILE (A) / none (B)" 20 "$work/example" -- --best-angle=angles.txt
row "10 45 0.0001, --best-angle (A) / none (B)" 3 "$work/fine" -- --best-angle
row "10 45 4e-6, --best-angle (A) / none (B)" 1 "$work/near_bound" -- --best-angle
row "1 45 3.5e-7, --best-angle (A) / none (B)" 1 "$work/slow_near_bound" -- --best-angle
for answers in near_bound slow_near_bound; do
  (cd "$work" && "$program" --best-angle < "$answers" | grep -E 'flights of the schemes')
done
