#!/bin/sh
# Builds the fuzz targets (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# outside the CMake build) and runs each for a bounded time on one core.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#   fuzz/run.sh smoke [target ...]
#
# Targets: ply (PLY readers), image (image readers), mesh (mesh-mode input stage and surface
# set-up), texture (texture-mode input stage with a mesh); all four by default, one after the
# other. The smoke mode replays the seeds and the former crash inputs once and then fuzzes
# each target for 10 seconds.
#
# Build products, seeds, scratch files (removed at the end) and crash artifacts go to $FUZZ_OUT
# (default build-fuzz/); the working corpora live in fuzz/corpus-<target>/ (not tracked).
# Inputs that crash are written as $FUZZ_OUT/crash-<target>-*; once fixed, copy them to
# tests/io/fuzz-regressions/ (ply) or tests/run/fuzz-regressions/<target>/ (mesh, texture),
# whose replay tests run them through the readers and the tool.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
smoke=0
seconds=60
if [ $# -gt 0 ]; then
  case $1 in
    smoke) smoke=1; seconds=10 ;;
    *[!0-9]*|'') echo "usage: $0 [seconds per target | smoke] [ply|image|mesh|texture ...]" >&2; exit 2 ;;
    *) seconds=$1 ;;
  esac
  shift
fi
targets=${*:-ply image mesh texture}
out=${FUZZ_OUT:-$root/build-fuzz}
cxx=${CXX:-clang++}
mkdir -p "$out"

flags="-std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I$root -I/usr/include/eigen3"
# The OpenMP pragmas stay off (a fatal error thrown as an exception may not leave a parallel
# region), but the runtime is linked for the OpenMP library calls such as the wall clock.
openmp=-lgomp
io="$root/io/Ply.cpp $root/io/MeshReaders.cpp $root/io/PolygonTriangulator.cpp $root/io/OutputFiles.cpp \
  $root/settings/MemoryBudget.cpp"
images="$root/io/ImageFiles.cpp $root/settings/CmdLineOptions.cpp"
stages="$io $images $root/linalg/EigenSolvers.cpp $root/run/WeldVertices.cpp"

"$cxx" -std=c++17 -O1 -I"$root" -o "$out/make_seeds" "$here/MakeSeeds.cpp" $io "$root/io/MeshWriters.cpp" \
  "$root/settings/Fatal.cpp" -lpng -ljpeg -lz
mkdir -p "$out/seeds-ply" "$out/seeds-image" "$out/seeds-mesh" "$out/seeds-texture"
"$out/make_seeds" "$out/seeds-ply" "$out/seeds-image" "$out/seeds-mesh" "$out/seeds-texture"

# The former crash inputs of a target, when it has any.
regressions() {
  case $1 in
    ply) [ -d "$root/tests/io/fuzz-regressions" ] && echo "$root/tests/io/fuzz-regressions" ;;
    mesh|texture) [ -d "$root/tests/run/fuzz-regressions/$1" ] && echo "$root/tests/run/fuzz-regressions/$1" ;;
  esac
  return 0
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export OMP_NUM_THREADS=1
# The targets write every input to a scratch file of their process: keep those in one folder.
export TMPDIR="$out/scratch"
mkdir -p "$TMPDIR"
trap 'rm -rf "$out/scratch"' EXIT
failed=
for target in $targets; do
  case $target in
    ply) sources="$here/PlyFuzzer.cpp $io" ;;
    image) sources="$here/ImageFuzzer.cpp $images $root/io/OutputFiles.cpp" ;;
    mesh) sources="$here/MeshModeInputFuzzer.cpp $stages" ;;
    texture) sources="$here/TextureModeInputFuzzer.cpp $stages" ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  nice -n 10 "$cxx" $flags -Wl,--wrap=fopen,--wrap=fclose -o "$out/${target}_fuzzer" $sources "$here/FuzzFatal.cpp" \
    -lpng -ljpeg -lz $openmp
  # Leaks are checked in every target; those reading PLY files leave the PLY library's
  # allocations behind on a fatal reading error (see lsan-ply.supp).
  case $target in
    image) unset LSAN_OPTIONS ;;
    *) export LSAN_OPTIONS="suppressions=$here/lsan-ply.supp:print_suppressions=0" ;;
  esac
  corpus="$here/corpus-$target"
  mkdir -p "$corpus"
  fixed=$(regressions "$target")
  options="-max_len=16384 -timeout=30 -rss_limit_mb=3072 -malloc_limit_mb=1536 -detect_leaks=1 -close_fd_mask=3 \
    -artifact_prefix=$out/crash-$target-"
  if [ "$smoke" -eq 1 ]; then
    # Every seed and former crash input once, then a short run.
    if ! nice -n 10 "$out/${target}_fuzzer" $options -runs=0 "$out/seeds-$target" $fixed; then
      failed="$failed $target"
      continue
    fi
  fi
  # Fatal input errors are clean rejections (FuzzFatal.cpp turns them into exceptions; the
  # PLY memory they leave behind is not released, so the run goes in chunks of at most two
  # minutes, each a fresh process on the same corpus); the memory limits turn any huge
  # allocation into a reported fault.
  # A target that finds a fault stops there; the others still run.
  left=$seconds
  while [ "$left" -gt 0 ]; do
    chunk=$(( left < 120 ? left : 120 ))
    if ! nice -n 10 "$out/${target}_fuzzer" "$corpus" "$out/seeds-$target" $fixed $options \
      -max_total_time="$chunk" -print_final_stats=1; then
      failed="$failed $target"
      break
    fi
    left=$(( left - chunk ))
  done
done
if [ -n "$failed" ]; then
  echo "faults found by:$failed (inputs in $out/crash-*)" >&2
  exit 1
fi
echo "no faults found by: $targets"
