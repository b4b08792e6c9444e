#!/usr/bin/env bash
# What --convergence costs, side by side in one run: each row times the
# whole program with the study (A) and without it (B), alternately (A B A B
# ...), pinned to one core, and prints the medians and their ratio.
#   bench/convergence.sh [build directory] [runs]
# Tables and reports go to a tmpfs (/dev/shm), removed at the end. The
# core is one of those this script may run on (its affinity mask), not the
# first, which often takes the interrupts.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
report_name=convergence
source "$(dirname "$0")/report_cost.sh"

printf '10 45 0.01\n' > "$work/example"
printf '10 45 0.0001\n' > "$work/fine"
printf '10 45 3e-6\n' > "$work/near_bound"
compare_heading
row "10 45 0.01, --convergence (A) / none (B)" 20 "$work/example" -- --convergence
row "10 45 0.01, --convergence=FILE (A) / none (B)" 20 "$work/example" -- --convergence=study.txt
row "10 45 0.01, --summary --convergence (A) / none (B)" 20 "$work/example" -- --summary --convergence
row "10 45 0.0001, --convergence (A) / none (B)" 3 "$work/fine" -- --convergence
row "10 45 3e-6, --convergence (A) / none (B)" 1 "$work/near_bound" -- --convergence
(cd "$work" && "$program" --convergence < near_bound | grep -E '^# [0-9]+ steps')
