#!/usr/bin/env bash
# Whole-process speed: the program writing a large table, against dd writing
# and syncing the same number of bytes, in the same directory, alternating,
# and the program's peak memory on a larger table.
#   bench/whole_process.sh [program] [runs] [directory]
set -euo pipefail
program=$(realpath "${1:-build/trajectory}")
runs=${2:-5}
dir=$(mktemp -d "${3:-$PWD}/whole_process.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '10\n45\n3e-7\n' > answers
"$program" < answers >/dev/null
bytes=$(stat -c %s Myfile.txt)
blocks=$(( (bytes + 1048575) / 1048576 ))
dd if=/dev/zero of=zeros bs=1M count=$blocks conv=fsync status=none

program_times=() dd_times=()
for ((i = 0; i < runs; i++)); do
  program_times+=("$(seconds "$program" < answers)")
  dd_times+=("$(seconds dd if=/dev/zero of=zeros bs=1M count=$blocks conv=fsync)")
done
program_median=$(printf '%s\n' "${program_times[@]}" | median)
dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
echo "table: $(wc -l < Myfile.txt) rows, $bytes bytes"
echo "program: ${program_times[*]} s; median $program_median s"
echo "dd:      ${dd_times[*]} s; median $dd_median s"
echo "ratio:   $(awk -v p="$program_median" -v d="$dd_median" 'BEGIN { printf "%.2f", p / d }')"
rm -f zeros

printf '10\n45\n1e-7\n' > answers
peak=$( { /usr/bin/time -f '%M' "$program" < answers >/dev/null; } 2>&1 | tail -1)
echo "peak resident memory, $(wc -l < Myfile.txt) rows: $peak KiB"
