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
