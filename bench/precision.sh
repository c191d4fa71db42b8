#!/usr/bin/env bash
# Single against double precision on crops of the bundled example, square and not: the first
# and final fitting error, the smoothness, the wall time and the peak memory of each run, for
# both bases.
#
#   bench/precision.sh <build dir> [work dir]
#
# Environment (all optional):
#   CROPS      crops as x0:y0:width:height of the 256 x 256 example (default: 256 x 192, 192 x 256,
#              256 x 128, 129 x 97, the strips 200 x 3 and 3 x 200, and the whole image)
#   ELENGTH    the tool's --eLength (default 0.016)
#   TOOL_ARGS  further tool options of every run, e.g. "--levels 1"
#   OMP_NUM_THREADS  threads of each run (default 8)
set -u
. "$(dirname "$0")/tools.sh"
here=$(cd "$(dirname "$0")/.." && pwd)
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/surfflow-precision.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
crops=${CROPS:-0:32:256:192 32:0:192:256 0:64:256:128 60:80:129:97 0:0:200:3 0:0:3:200 0:0:256:256}
elength=${ELENGTH:-0.016}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-8}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

echo "work folder: $work; eLength $elength; threads $OMP_NUM_THREADS; extra options: ${TOOL_ARGS:-none}"
printf '%-9s %-10s %-7s %12s %12s %9s %9s %9s\n' size basis real "first E" "final E" "S" "time(s)" "peak(MB)"
for crop in $crops; do
  IFS=: read -r x0 y0 w h <<<"$crop"
  dir=$work/${w}x$h
  mkdir -p "$dir"
  "$acc" crop "$here/examples/texture_source.png" "$dir/S.png" "$x0" "$y0" "$w" "$h" &&
    "$acc" crop "$here/examples/texture_target.png" "$dir/T.png" "$x0" "$y0" "$w" "$h" ||
    { echo "${w}x$h: could not crop the example" >&2; continue; }
  for basis in "" --whitney; do
    for precision in "" --float; do
      log=$dir/log${basis}${precision}.txt
      # shellcheck disable=SC2086
      (cd "$dir" && /usr/bin/time -f 'TIME %e %M' "$tool" --in S.png T.png --eLength "$elength" --stats \
          $basis $precision ${TOOL_ARGS:-} >"$log" 2>&1)
      awk -v size="${w}x$h" -v basis="${basis:---conforming}" -v real="${precision:---double}" '
        /^E:/ { first = $2; final = $4 } /^S:/ { s = $2 } /^TIME/ { t = $2; m = $3 / 1024 }
        END { printf "%-9s %-10s %-7s %12s %12s %9s %9.1f %9.0f\n", size, substr(basis, 3), substr(real, 3),
              first, final, s, t, m }' "$log"
    done
  done
done
