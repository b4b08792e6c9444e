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
digits=5
label_width=52
need taskset util-linux
need awk mawk
[ -d /dev/shm ] && [ -w /dev/shm ] || { echo "needs a writable /dev/shm" >&2; missing=1; }
build=$(realpath "${1:-build}")
runs=${2:-15}
program=$build/trajectory
[ -x "$program" ] || { echo "needs $program" >&2; missing=1; }
[ "$missing" -eq 0 ] || exit 2

mapfile -t allowed < <(allowed_cores)
core=${allowed[$(( ${#allowed[@]} > 3 ? 3 : ${#allowed[@]} - 1 ))]}
echo "core: $core (allowed: $(taskset -cp $$ | sed 's/.*: //')); $runs runs a row, medians"

work=$(mktemp -d /dev/shm/best_angle.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The program in the work directory on the answers in file $1, with the
# options after it.
run() {
  local answers=$1
  shift
  (cd "$work" && taskset -c "$core" "$program" "$@" < "$answers")
}

# row LABEL REPEAT ANSWERS -- OPTIONS OF A: the program on ANSWERS with
# the options (A) against it without them (B).
row() {
  local label=$1 repeat=$2 answers=$3
  shift 4
  compare "$label" "$repeat" -- run "$answers" "$@" -- run "$answers"
}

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
