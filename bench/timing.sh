# What the whole-process benchmarks share, sourced by them: the tools they
# need, the cores they may use, and timing a command over repeated runs.

# Says that command $1 is missing, with the Debian package $2 to install,
# and leaves missing=1.
missing=0
need() {
  command -v "$1" > /dev/null 2>&1 || {
    echo "needs $1 (Debian: apt-get install $2)" >&2
    missing=1
  }
}

# The cores this process may use, one a line: "0-3,8" gives 0 1 2 3 8.
allowed_cores() {
  local list part
  list=$(taskset -cp $$ | sed 's/.*: //')
  IFS=, read -ra parts <<< "$list"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Seconds that `repeat` runs of the command take, to $digits decimals.
seconds() {
  local repeat=$1 start=$EPOCHREALTIME
  shift
  for ((r = 0; r < repeat; r++)); do "$@" > /dev/null 2>&1; done
  awk -v a="$start" -v b="$EPOCHREALTIME" -v d="${digits:-4}" \
    'BEGIN { printf "%." d "f", b - a }'
}

# Side by side: times command A and command B alternately (A B A B ...),
# $runs times each, a timing being `repeat` runs of the command, with a
# pause of $settle seconds (none unless set) after each, and before each
# the command $prepare, untimed, where it is set; then prints LABEL
# in a column $label_width wide (58 unless set), each command's median a
# run and their ratio.
#   compare LABEL REPEAT -- COMMAND A -- COMMAND B
compare() {
  local label=$1 repeat=$2 a=() b=() times_a=() times_b=() i
  shift 3
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for ((i = 0; i < runs; i++)); do
    [ -z "${prepare:-}" ] || $prepare
    times_a+=("$(seconds "$repeat" "${a[@]}")")
    sleep "${settle:-0}"
    [ -z "${prepare:-}" ] || $prepare
    times_b+=("$(seconds "$repeat" "${b[@]}")")
    sleep "${settle:-0}"
  done
  local ma mb
  ma=$(printf '%s\n' "${times_a[@]}" | median)
  mb=$(printf '%s\n' "${times_b[@]}" | median)
  awk -v l="$label" -v a="$ma" -v b="$mb" -v r="$repeat" \
    -v w="${label_width:-58}" -v d="${digits:-4}" 'BEGIN {
      printf "%-" w "s %9." d "f s %9." d "f s %6.2f\n", l, a / r, b / r, a / b
    }'
}

# The heading of compare's columns.
compare_heading() {
  printf "%-${label_width:-58}s %11s %11s %6s\n" "" "A" "B" "A/B"
}
