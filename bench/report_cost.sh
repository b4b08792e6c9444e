# What the benchmarks of a report's cost share, sourced by them after
# timing.sh, with $report_name set: the program of the build directory $1,
# $2 runs a row, one core, a work directory on a tmpfs removed at the end,
# and a row that times the program with the report's options against it
# without them.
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

work=$(mktemp -d "/dev/shm/${report_name}.XXXXXX")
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

