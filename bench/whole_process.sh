#!/usr/bin/env bash
# Whole-process speed, side by side in one run: each row times two commands
# alternately (A B A B ...), on pinned cores, and prints the medians and
# their ratio.
#   bench/whole_process.sh [build directory] [runs]
# The build directory needs trajectory and iostream_table
# (-DTRAJECTORY_BENCH=ON). Tables go to a tmpfs (/dev/shm) and to a
# directory on the disk under the working directory; both are removed. The
# cores are taken from the ones this script may run on (its affinity mask):
# up to six of them for the rows that use several, and one for the rest.
set -euo pipefail

# Everything it needs, said up front, with the Debian package to install.
missing=0
need() {
  command -v "$1" > /dev/null 2>&1 || {
    echo "needs $1 (Debian: apt-get install $2)" >&2
    missing=1
  }
}
need taskset util-linux
need script bsdutils
need /usr/bin/time time
need dd coreutils
need awk mawk
[ -d /dev/shm ] && [ -w /dev/shm ] || { echo "needs a writable /dev/shm" >&2; missing=1; }
build=$(realpath "${1:-build}")
runs=${2:-9}
program=$build/trajectory
plain=$build/iostream_table
[ -x "$program" ] && [ -x "$plain" ] || {
  echo "needs $program and $plain (cmake -DTRAJECTORY_BENCH=ON)" >&2
  missing=1
}
[ "$missing" -eq 0 ] || exit 2

# The cores this process may use, one a line: "0-3,8" gives 0 1 2 3 8.
allowed_cores() {
  local list part
  list=$(taskset -cp $$ | sed 's/.*: //')
  IFS=, read -ra parts <<< "$list"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
mapfile -t allowed < <(allowed_cores)
count=${#allowed[@]}
[ "$count" -le 6 ] || count=6
six=$(IFS=,; echo "${allowed[*]:0:count}")
# The single core is not the first: that one often takes the interrupts.
one=${allowed[$(( ${#allowed[@]} > 3 ? 3 : ${#allowed[@]} - 1 ))]}
echo "cores: $six for the rows on $count cores, $one for the one-core row (allowed: $(taskset -cp $$ | sed 's/.*: //'))"

shm=$(mktemp -d /dev/shm/whole_process.XXXXXX)
disk=$(mktemp -d "$PWD/whole_process.XXXXXX")
trap 'rm -rf "$shm" "$disk"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Seconds that `repeat` runs of the command take.
seconds() {
  local repeat=$1 start=$EPOCHREALTIME
  shift
  for ((r = 0; r < repeat; r++)); do "$@" >/dev/null 2>&1; done
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}

# row LABEL REPEAT -- COMMAND A -- COMMAND B
row() {
  local label=$1 repeat=$2 a=() b=() times_a=() times_b=()
  shift 3
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for ((i = 0; i < runs; i++)); do
    times_a+=("$(seconds "$repeat" "${a[@]}")")
    times_b+=("$(seconds "$repeat" "${b[@]}")")
  done
  local ma mb
  ma=$(printf '%s\n' "${times_a[@]}" | median)
  mb=$(printf '%s\n' "${times_b[@]}" | median)
  awk -v l="$label" -v a="$ma" -v b="$mb" -v r="$repeat" \
    'BEGIN { printf "%-58s %9.4f s %9.4f s %6.2f\n", l, a / r, b / r, a / b }'
}

# The program on the answers in file $2, in directory $1, on cores $3.
run_program() { (cd "$1" && taskset -c "$3" "$program" < "$2"); }
run_plain() { (cd "$1" && taskset -c "$3" "$plain" < "$2"); }
# dd writing and syncing as many bytes as the table of $1/Myfile.txt.
run_dd() {
  taskset -c "$3" dd if=/dev/zero of="$1/zeros" bs=1M count="$2" conv=fsync status=none
}
# The program with standard error a terminal (its progress line) or not.
run_at_terminal() {
  script -qec "taskset -c $six '$program' < '$1' > /dev/null" /dev/null
}
run_not_at_terminal() {
  script -qec "taskset -c $six '$program' < '$1' > /dev/null 2> /dev/null" /dev/null
}

printf '10\n45\n3e-7\n' > "$shm/large"
printf '10\n45\n0.1\n' > "$shm/small"
(cd "$shm" && "$program" < large > /dev/null)
bytes=$(stat -c %s "$shm/Myfile.txt")
megabytes=$(( (bytes + 1048575) / 1048576 ))
echo "large table: $(wc -l < "$shm/Myfile.txt") rows, $bytes bytes; $runs runs a row, medians"
printf '%-58s %11s %11s %6s\n' "" "A" "B" "A/B"

row "tmpfs, $count cores: program (A) / dd conv=fsync (B)" 1 -- \
  run_program "$shm" "$shm/large" "$six" -- run_dd "$shm" "$megabytes" "$six"
row "disk, $count cores: program (A) / dd conv=fsync (B)" 1 -- \
  run_program "$disk" "$shm/large" "$six" -- run_dd "$disk" "$megabytes" "$six"
rm -f "$disk/Myfile.txt" "$disk/zeros"
row "tmpfs, 1 core: program (A) / dd conv=fsync (B)" 1 -- \
  run_program "$shm" "$shm/large" "$one" -- run_dd "$shm" "$megabytes" "$one"
row "15-row table, tmpfs: program (A) / plain iostream (B)" 100 -- \
  run_program "$shm" "$shm/small" "$six" -- run_plain "$shm" "$shm/small" "$six"
row "tmpfs, $count cores: stderr a terminal (A) / not (B)" 1 -- \
  run_at_terminal "$shm/large" -- run_not_at_terminal "$shm/large"
rm -f "$shm/zeros" "$shm/Myfile.txt"

printf '10\n45\n1e-7\n' > "$shm/huge"
peak=$(cd "$disk" && { /usr/bin/time -f '%M' "$program" < "$shm/huge" > /dev/null; } 2>&1 | tail -1)
echo "peak resident memory, $(wc -l < "$disk/Myfile.txt") rows: $peak KiB"
