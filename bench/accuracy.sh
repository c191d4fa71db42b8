#!/usr/bin/env bash
# Accuracy table: synthetic pairs with an analytic flow, run through the tool, scored.
#
#   bench/accuracy.sh <build dir> [work dir]
#
# Environment (all optional):
#   SIZES      image sizes in texels (default "64 128 256")
#   SPHERES    icosphere subdivisions of the mesh case (default "4 5": 5120 and 20480 triangles;
#              empty leaves the mesh case out)
#   CASES      image cases (default: every image case of bench_accuracy)
#   ELENGTH    the tool's --eLength in texture mode (default 0.016, about 16 thousand triangles)
#   TOOL_ARGS  further tool options of every run, e.g. "--whitney" or "--levels 5"
#   SEARCH_CASE, SEARCH_SIZE  the image case and size of the search sweep (default rotate-2deg, 128)
#   SEARCHES   search dimensions of the sweep, each in double and single precision
#              (default "1 2 4 8 16 32"; empty leaves the sweep out)
#   ODD_SIZES  sizes whose W - 1 has many factors of 2, run with SEARCH_CASE (default 129)
#   OMP_NUM_THREADS  threads of each run (default 8)
set -u
. "$(dirname "$0")/tools.sh"
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/surfflow-accuracy.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
sizes=${SIZES:-64 128 256}
spheres=${SPHERES-4 5}
cases=${CASES:-$("$acc" cases | awk '$2 == "image" { print $1 }')}
meshCase=$("$acc" cases | awk '$2 == "mesh" { print $1; exit }')
elength=${ELENGTH:-0.016}
searchCase=${SEARCH_CASE:-rotate-2deg}
searchSize=${SEARCH_SIZE:-128}
searches=${SEARCHES-1 2 4 8 16 32}
oddSizes=${ODD_SIZES-129}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-8}

# run <case> <size> <dir> <options> <input options...>: makes the pair, runs the tool with the
# input options and the options (a word list, shown in the row), prints the row.
run() {
  local name=$1 size=$2 dir=$3 options=$4
  shift 4
  mkdir -p "$dir"
  "$acc" make "$name" "$size" "$dir" || { echo "$name $size: could not make the inputs" >&2; return; }
  local start end status
  start=$(date +%s.%N)
  (cd "$dir" && "$tool" "$@" $options --field field.ply --advected adv --keyFrames 3 --verbose ${TOOL_ARGS:-} \
      >log.txt 2>&1)
  status=$?
  end=$(date +%s.%N)
  [ $status -eq 0 ] || echo "$name $size: the tool exited with status $status (see $dir/log.txt)" >&2
  "$acc" score "$name" "$size" "$dir" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" \
      "$(echo $options ${TOOL_ARGS:-})"
}

echo "work folder: $work; eLength $elength (images); threads $OMP_NUM_THREADS; extra options: ${TOOL_ARGS:-none}"
"$acc" header
for name in $cases; do
  for size in $sizes; do
    run "$name" "$size" "$work/$name-$size" "" --in S.png T.png --eLength "$elength"
  done
done
for size in $oddSizes; do
  run "$searchCase" "$size" "$work/$searchCase-$size" "" --in S.png T.png --eLength "$elength"
done
for level in $spheres; do
  run "$meshCase" "$level" "$work/$meshCase-$level" "" --in S.ply T.ply
done
for precision in "" --float; do
  for search in $searches; do
    run "$searchCase" "$searchSize" "$work/$searchCase-$searchSize-search$search$precision" \
        "--search $search $precision" --in S.png T.png --eLength "$elength"
  done
done
