#!/bin/sh
# Builds the fuzz targets (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# outside the CMake build) and runs each for a bounded time on one core.
#
#   fuzz/run.sh [seconds per target, default 60] [ply|image ...]
#
# Build products, seeds and crash artifacts go to $FUZZ_OUT (default build-fuzz/); the working
# corpora live in fuzz/corpus-<target>/ (not tracked). Inputs that crash are written as
# $FUZZ_OUT/crash-<target>-*; copy them to tests/io/fuzz-regressions/ once fixed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-ply image}
out=${FUZZ_OUT:-$root/build-fuzz}
cxx=${CXX:-clang++}
mkdir -p "$out"

flags="-std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I$root"
io="$root/io/Ply.cpp $root/io/MeshReaders.cpp $root/io/PolygonTriangulator.cpp"
images="$root/io/ImageFiles.cpp $root/settings/CmdLineOptions.cpp"

"$cxx" -std=c++17 -O1 -I"$root" -o "$out/make_seeds" "$here/MakeSeeds.cpp" $io "$root/io/MeshWriters.cpp" \
  "$root/settings/Fatal.cpp" -lpng -ljpeg -lz
mkdir -p "$out/seeds-ply" "$out/seeds-image"
"$out/make_seeds" "$out/seeds-ply" "$out/seeds-image"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
for target in $targets; do
  case $target in
    ply) sources="$here/PlyFuzzer.cpp $io" ;;
    image) sources="$here/ImageFuzzer.cpp $images" ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  "$cxx" $flags -Wl,--wrap=fopen,--wrap=fclose -o "$out/${target}_fuzzer" $sources "$here/FuzzFatal.cpp" \
    -lpng -ljpeg -lz
  corpus="$here/corpus-$target"
  mkdir -p "$corpus"
  # Fatal input errors are clean rejections (FuzzFatal.cpp turns them into exceptions; the
  # memory they leave behind is not released, so leak checking is off and the run goes in
  # chunks of at most two minutes, each a fresh process on the same corpus); the memory
  # limits turn any huge allocation into a reported fault.
  left=$seconds
  while [ "$left" -gt 0 ]; do
    chunk=$(( left < 120 ? left : 120 ))
    nice -n 10 "$out/${target}_fuzzer" "$corpus" "$out/seeds-$target" \
      -max_total_time="$chunk" -max_len=16384 -timeout=30 -rss_limit_mb=3072 -malloc_limit_mb=1536 \
      -detect_leaks=0 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/crash-$target-"
    left=$(( left - chunk ))
  done
done
