#!/usr/bin/env bash
# Repeat check: runs one family of commands on the bundled example many times and prints every
# run whose statistics are not finite or whose fit raised the error ("E: a -> b" with b > a),
# then the spread of the final error of each command.
#
#   bench/repeat.sh <build dir> [runs] [work dir]
#
# Environment: THREADS (default 4) is the OpenMP thread count of every run.
set -u
build=${1:?usage: bench/repeat.sh <build dir> [runs] [work dir]}
tool=$(cd "$build" && pwd)/surfflow
[ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
runs=${2:-50}
here=$(cd "$(dirname "$0")/.." && pwd)
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/surfflow-repeat.XXXXXX")}
mkdir -p "$work"
export OMP_NUM_THREADS=${THREADS:-4}

commands=(
  "--float --search 32"
  "--float --search 4"
  "--search 32"
  "--whitney --search 16"
  "--whitney --float --search 8"
)
echo "work folder: $work; $runs runs per command, $OMP_NUM_THREADS threads"
bad=0
for options in "${commands[@]}"; do
  finals=()
  for ((i = 1; i <= runs; i++)); do
    log=$work/run.log
    # shellcheck disable=SC2086
    "$tool" --in "$here/examples/texture_source.png" "$here/examples/texture_target.png" --eLength 0.03 \
      --stats --field "$work/f" $options >"$log" 2>&1
    status=$?
    line=$(grep '^E:' "$log")
    s=$(grep '^S:' "$log" | awk '{print $2}')
    first=$(echo "$line" | awk '{print $2}')
    final=$(echo "$line" | awk '{print $4}')
    verdict=$(awk -v a="$first" -v b="$final" -v s="$s" -v st="$status" 'BEGIN {
      if (st != 0 || a == "" || s == "" || s ~ /nan|inf/ || b ~ /nan|inf/) print "not finite";
      else if (b + 0 > a + 0) print "rising error"; else print "" }')
    if [ -n "$verdict" ]; then
      bad=$((bad + 1))
      echo "  BAD ($verdict) run $i of [$options]: status $status, $line, S: $s"
    fi
    finals+=("$final")
  done
  printf '%s\n' "${finals[@]}" | awk -v o="$options" '
    $1 ~ /^[0-9.]+$/ { n++; x = $1 + 0; if (n == 1 || x < lo) lo = x; if (n == 1 || x > hi) hi = x; sum += x }
    END { if (n) printf "[%s] final error over %d runs: %.6f to %.6f (mean %.6f, spread %.3f %%)\n", o, n, lo, hi, sum / n, 100 * (hi - lo) / (sum / n) }'
done
echo "bad runs: $bad"
[ "$bad" -eq 0 ]
