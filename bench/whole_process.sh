#!/usr/bin/env bash
# Whole-process speed, side by side in one run: each row times two commands
# alternately (A B A B ...), on pinned cores, and prints the medians and
# their ratio.
#   [BASELINE=other build directory] [ONLY_DD=1] bench/whole_process.sh [build directory] [runs]
# The build directory needs trajectory and iostream_table
# (-DTRAJECTORY_BENCH=ON). Tables go to a tmpfs (/dev/shm) and to a
# directory on the disk under the working directory; both are removed. The
# cores are taken from the ones this script may run on (its affinity mask):
# the first one, two, four and up to six of them for the rows that use
# several, and one further on for the one-core rows. The rows:
#   - the 202 MB table (10 45 3e-7) against dd copying the same bytes from
#     the page cache and syncing them, on tmpfs at each core count and on
#     the disk: with no old file on either side, and with an old file of the
#     same size on both (the program replaces its old table, dd truncates
#     its old copy);
#   - with one of two (the last, then the first) and of all the cores (the
#     last) taken by a busy loop, against the idle cores and against the
#     one-thread writer on the same busy cores;
#   - with --summary against without, at each core count;
#   - the 15-row table (10 45 0.1) against a plain ofstream program;
#   - the progress line on a terminal against none;
#   - with BASELINE set, against the program of that build at each count;
# and last, the peak memory of a 674 MB table.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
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

# A pause after each timed command: what the kernel still does for it once
# it has ended (writing back what it has not synced) is not charged to the
# next one.
settle=0.3

# The program on the answers in file $2, in directory $1, on cores $3, with
# the further arguments given.
run_program() {
  local dir=$1 answers=$2 cores=$3
  shift 3
  (cd "$dir" && taskset -c "$cores" "$program" "$@" < "$answers")
}
# The same, made by the one-thread writer whatever the cores.
run_one_thread() {
  (cd "$1" && TRAJECTORY_TEST_PROCESSORS=1 taskset -c "$3" "$program" < "$2")
}
# The program of the baseline build (BASELINE=its build directory).
run_baseline() { (cd "$1" && taskset -c "$3" "$baseline/trajectory" < "$2"); }
run_plain() { (cd "$1" && taskset -c "$3" "$plain" < "$2"); }
# dd copying the program's table (from the page cache) into directory $1,
# truncating a copy before, and syncing it, as the program does its table.
run_dd() {
  taskset -c "$2" dd if="$table" of="$1/copy" bs=1M conv=fsync status=none
}
# Before each timing of a row against dd, in directory $where: no old file
# on either side, or an old file of the table's size on both, synced first,
# the program's Myfile.txt and dd's copy.
no_old_files() { rm -f "$where/Myfile.txt" "$where/copy"; }
same_size_old_files() {
  no_old_files
  cp "$table" "$where/Myfile.txt"
  cp "$table" "$where/copy"
  sync "$where/Myfile.txt" "$where/copy"
}
# A command with core $1 taken by a busy loop while it runs.
with_busy_core() {
  local core=$1 status=0
  shift
  taskset -c "$core" sh -c 'while :; do :; done' &
  local busy=$!
  "$@" || status=$?
  kill "$busy"
  wait "$busy" 2> /dev/null || true
  return "$status"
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
table=$shm/table.txt  # the table that dd copies and the old files are
mv "$shm/Myfile.txt" "$table"
bytes=$(stat -c %s "$table")
echo "large table: $(wc -l < "$table") rows, $bytes bytes; $runs runs a row, medians"
compare_heading

# The cores for a row on n of them: the first n of the six.
first() { local c=("${allowed[@]:0:$1}"); (IFS=,; echo "${c[*]}"); }
two=$(first 2)
four=$(first 4)
# The busy core is the last of those the row uses.
last_of() { echo "${1##*,}"; }
core_counts=(1 2 4 "$count")
[ "$count" -gt 4 ] || core_counts=(1 2 "$count")
cores_of() { if [ "$1" -eq 1 ]; then echo "$one"; else first "$1"; fi; }

for old in no_old_files same_size_old_files; do
  case $old in
    no_old_files) what="no old file" ;;
    *) what="same-size old file" ;;
  esac
  where=$shm prepare=$old
  for n in "${core_counts[@]}"; do
    compare "tmpfs, $n cores, $what: program (A) / dd (B)" 1 -- \
      run_program "$shm" "$shm/large" "$(cores_of "$n")" -- \
      run_dd "$shm" "$(cores_of "$n")"
  done
  where=$disk
  compare "disk, $count cores, $what: program (A) / dd (B)" 1 -- \
    run_program "$disk" "$shm/large" "$six" -- run_dd "$disk" "$six"
  prepare=
  rm -f "$disk/Myfile.txt" "$disk/copy" "$shm/copy"
done
# ONLY_DD=1: the rows against dd alone.
if [ -n "${ONLY_DD:-}" ]; then exit 0; fi

# The busy core is the last of the cores, and on two cores also the first:
# the pool binds its threads to the cores in order, the first to the thread
# that started the program.
for busy_row in "$two last" "$two first" "$six last"; do
  read -r cores which <<< "$busy_row"
  n=$(( $(tr -cd , <<< "$cores" | wc -c) + 1 ))
  if [ "$which" = last ]; then busy=$(last_of "$cores"); else busy=${cores%%,*}; fi
  compare "tmpfs, $n cores, $which busy: program (A) / idle cores (B)" 1 -- \
    with_busy_core "$busy" run_program "$shm" "$shm/large" "$cores" -- \
    run_program "$shm" "$shm/large" "$cores"
  compare "tmpfs, $n cores, $which busy: program (A) / one thread (B)" 1 -- \
    with_busy_core "$busy" run_program "$shm" "$shm/large" "$cores" -- \
    with_busy_core "$busy" run_one_thread "$shm" "$shm/large" "$cores"
done

for n in "${core_counts[@]}"; do
  compare "tmpfs, $n cores: --summary (A) / without (B)" 1 -- \
    run_program "$shm" "$shm/large" "$(cores_of "$n")" --summary -- \
    run_program "$shm" "$shm/large" "$(cores_of "$n")"
done

compare "15-row table, tmpfs: program (A) / plain iostream (B)" 100 -- \
  run_program "$shm" "$shm/small" "$six" -- run_plain "$shm" "$shm/small" "$six"
compare "tmpfs, $count cores: stderr a terminal (A) / not (B)" 1 -- \
  run_at_terminal "$shm/large" -- run_not_at_terminal "$shm/large"

# Against another build, where BASELINE names its build directory.
if [ -n "${BASELINE:-}" ]; then
  baseline=$(realpath "$BASELINE")
  for n in "${core_counts[@]}"; do
    compare "tmpfs, $n cores: program (A) / baseline build (B)" 1 -- \
      run_program "$shm" "$shm/large" "$(cores_of "$n")" -- \
      run_baseline "$shm" "$shm/large" "$(cores_of "$n")"
  done
fi
rm -f "$shm/copy" "$shm/Myfile.txt"

printf '10\n45\n1e-7\n' > "$shm/huge"
peak=$(cd "$disk" && { /usr/bin/time -f '%M' "$program" < "$shm/huge" > /dev/null; } 2>&1 | tail -1)
echo "peak resident memory, $(wc -l < "$disk/Myfile.txt") rows: $peak KiB"
