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
digits=5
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

work=$(mktemp -d /dev/shm/convergence.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The program in the work directory on the answers in file $1, with the
# options after it.
run() {
  local answers=$1
  shift
  (cd "$work" && taskset -c "$core" "$program" "$@" < "$answers")
}

# row LABEL REPEAT ANSWERS -- OPTIONS OF A
row() {
  local label=$1 repeat=$2 answers=$3 times_a=() times_b=()
  shift 4
  for ((i = 0; i < runs; i++)); do
    times_a+=("$(seconds "$repeat" run "$answers" "$@")")
    times_b+=("$(seconds "$repeat" run "$answers")")
  done
  local ma mb
  ma=$(printf '%s\n' "${times_a[@]}" | median)
  mb=$(printf '%s\n' "${times_b[@]}" | median)
  awk -v l="$label" -v a="$ma" -v b="$mb" -v r="$repeat" \
    'BEGIN { printf "%-52s %9.5f s %9.5f s %6.2f\n", l, a / r, b / r, a / b }'
}

printf '10 45 0.01\n' > "$work/example"
printf '10 45 0.0001\n' > "$work/fine"
printf '10 45 3e-6\n' > "$work/near_bound"
printf '%-52s %11s %11s %6s\n' "" "A" "B" "A/B"
row "10 45 0.01, --convergence (A) / none (B)" 20 "$work/example" -- --convergence
row "10 45 0.01, --convergence=FILE (A) / none (B)" 20 "$work/example" -- --convergence=study.txt
row "10 45 0.01, --summary --convergence (A) / none (B)" 20 "$work/example" -- --summary --convergence
row "10 45 0.0001, --convergence (A) / none (B)" 3 "$work/fine" -- --convergence
row "10 45 3e-6, --convergence (A) / none (B)" 1 "$work/near_bound" -- --convergence
(cd "$work" && "$program" --convergence < near_bound | grep -E '^# [0-9]+ steps')
