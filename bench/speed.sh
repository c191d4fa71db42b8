#!/usr/bin/env bash
# Speed, memory and thread scaling: one synthetic image pair refined to growing sizes.
#
#   bench/speed.sh <build dir> [work dir]
#
# Environment (all optional):
#   ELENGTHS   the tool's --eLength per size (default "0.03 0.016 0.008 0.004 0.002": about 8
#              thousand, 16 thousand, 65 thousand, 262 thousand and 1 million triangles)
#   LEVELS     --levels of every run (default 7, the tool's default)
#   IMAGE      image size in texels (default 512)
#   THREADS    the "all cores" thread count (default 8)
#   SCALING_ELENGTH  the size of the thread-scaling runs (default 0.004); "none" skips them
#   SCALING_LEVELS   --levels of the thread-scaling runs (default 1)
#   TOOL_ARGS  further tool options, e.g. "--whitney"
set -u
build=${1:?usage: bench/speed.sh <build dir> [work dir]}
build=$(cd "$build" && pwd)
tool=$build/surfflow
acc=$build/bench/bench_accuracy
stages=$build/bench/bench_stages
for program in "$tool" "$acc" "$stages"; do
  [ -x "$program" ] || { echo "missing $program (build surfflow, bench_accuracy and bench_stages)" >&2; exit 1; }
done
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/surfflow-speed.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
elengths=${ELENGTHS:-0.03 0.016 0.008 0.004 0.002}
levels=${LEVELS:-7}
image=${IMAGE:-512}
threads=${THREADS:-8}
scaling=${SCALING_ELENGTH:-0.004}
scalingLevels=${SCALING_LEVELS:-1}

"$acc" make translate-2 "$image" "$work" || exit 1
if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then
  timer=(/usr/bin/time -v)
else
  timer=("$stages" --exec)
fi

# tool <eLength> <threads> <log> [levels]: one verbose run; peak memory and wall time in <log>.time.
tool() {
  (cd "$work" && OMP_NUM_THREADS=$2 "${timer[@]}" "$tool" --in S.png T.png --eLength "$1" --levels "${4:-$levels}" \
      --verbose --field field.ply --out frame --keyFrames 3 ${TOOL_ARGS:-} >"$3" 2>"$3.time")
}
# staged <eLength> <threads> <log> [levels]: the same inputs through bench_stages.
staged() {
  (cd "$work" && OMP_NUM_THREADS=$2 "$stages" --in S.png T.png --eLength "$1" --levels "${4:-$levels}" \
      --keyFrames 3 ${TOOL_ARGS:-} >"$3" 2>&1)
}

# Stage times of one verbose tool log, as "name value" lines.
toolStages() {
  awk '
    /Vertices \/ Triangles:/ { triangles = $NF }
    /Set comparison values:/ { dog += $4 }
    /^\tSet \/ Solved system:/ { smooth += $5 + $7 }
    /Set \/ Updated \/ Solved system:/ { set += $7; update += $9; solve += $11 }
    /^Got flow:/ { loop = $3 }
    /^Resampled key-frames:/ { sub(/\(s\)/, "", $3); keys = $3 }
    /^Total running time:/ { total = $4 }
    END {
      printf "triangles %d\n", triangles
      printf "total %.2f\n", total
      printf "untimed(inputs,set-up,texel-map,field) %.2f\n", total - dog - loop - keys
      printf "difference-of-Gaussians %.2f\n", dog
      printf "smoothing %.2f\n", smooth
      printf "data-term+system %.2f\n", set
      printf "vector-factorisation %.2f\n", update
      printf "vector-solves %.2f\n", solve
      printf "step-rest(warp,Gram,update) %.2f\n", loop - smooth - set - update - solve
      printf "level-loop %.2f\n", loop
      printf "key-frames %.2f\n", keys
    }' "$1"
}
# Peak resident memory (MiB) and wall time from the timer output.
peak() { awk -F: '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$1"; }
# One value of a "name: value" bench_stages log.
stagedValue() { awk -F': ' -v key="$2" '$1 == key { print $2 }' "$1"; }

echo "work folder: $work; image ${image}x${image}; levels $levels; threads $threads; extra options: ${TOOL_ARGS:-none}"
echo
echo "Sizes (times in seconds; bare = one step's bare Eigen factorisations and solves; ratio = level loop / (levels x bare))"
printf "%9s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %7s\n" triangles total untimed DoG smooth set factor \
  solve rest loop keys "peak MiB" "bare" ratio
for e in $elengths; do
  log=$work/run-$e.log
  tool "$e" "$threads" "$log" || { echo "eLength $e: the tool failed (see $log and $log.time)" >&2; continue; }
  staged "$e" "$threads" "$work/stages-$e.log" || echo "eLength $e: bench_stages failed" >&2
  bare=$(stagedValue "$work/stages-$e.log" "bare step")
  toolStages "$log" | awk -v mem="$(peak "$log.time")" -v bare="${bare:-0}" -v levels="$levels" '
    { v[NR] = $2 }
    END {
      ratio = (bare > 0 && levels > 0) ? v[10] / (levels * bare) : 0
      printf "%9d %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8s %8.3f %7.2f\n",
        v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], mem, bare, ratio
    }'
done

echo
echo "Stages of bench_stages per size (seconds; one step's pieces after one real step)"
for e in $elengths; do
  [ -f "$work/stages-$e.log" ] || continue
  echo "-- eLength $e"
  sed 's/^/   /' "$work/stages-$e.log"
done

[ "$scaling" = none ] && exit 0
echo
echo "Thread scaling at eLength $scaling, $scalingLevels level(s): OMP_NUM_THREADS=1 against $threads"
tool "$scaling" 1 "$work/scale-1.log" "$scalingLevels" &&
  tool "$scaling" "$threads" "$work/scale-n.log" "$scalingLevels" || exit 1
# The bare factorisations are single-threaded and are left out here.
BENCH_STAGES_NO_BARE=1 staged "$scaling" 1 "$work/stages-1.log" "$scalingLevels"
BENCH_STAGES_NO_BARE=1 staged "$scaling" "$threads" "$work/stages-n.log" "$scalingLevels"
printf "%-45s %10s %10s %8s\n" stage "1 thread" "$threads threads" speed-up
paste <(toolStages "$work/scale-1.log") <(toolStages "$work/scale-n.log") | awk '
  $1 != "triangles" { printf "%-45s %10.2f %10.2f %8.2f\n", "tool: " $1, $2, $4, ($4 > 0 ? $2 / $4 : 0) }'
paste -d'|' <(grep -E ': [0-9.]+$' "$work/stages-1.log") <(grep -E ': [0-9.]+$' "$work/stages-n.log") | awk -F'|' '
  {
    split($1, a, ": "); split($2, b, ": ")
    if (a[1] ~ /^(vertices|triangles|vector rows|scalar rows)$/ || a[1] ~ /nonzeros/) next
    printf "%-45s %10.4f %10.4f %8.2f\n", a[1], a[2], b[2], (b[2] > 0 ? a[2] / b[2] : 0)
  }'
