# Sourced by the benchmark scripts: sets `tool` and `acc` to the tool and bench_accuracy of the
# build folder given as the first argument of the script, or ends it with the usage line.
build=${1:?usage: $0 <build dir> [work dir]}
build=$(cd "$build" && pwd)
tool=$build/surfflow
acc=$build/bench/bench_accuracy
for program in "$tool" "$acc"; do
  [ -x "$program" ] || { echo "missing $program (build the targets surfflow and bench_accuracy)" >&2; exit 1; }
done
