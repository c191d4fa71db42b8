#!/bin/sh
# Runs the built tool on the bundled image pair and writes the flow field and the key-frames
# into out/example/. Run scripts/build.sh first.
set -e
cd "$(dirname "$0")/.."
tool=build/surfflow
[ -x "$tool" ] || { echo "[ERROR] $tool not found: run ./scripts/build.sh first" >&2; exit 1; }
mkdir -p out/example
# eLength 0.016 refines the 256 x 256 image rectangle to 16384 triangles (the default 0.008
# gives four times as many and takes about ten times as long).
"$tool" --in examples/texture_source.png examples/texture_target.png --eLength 0.016 \
  --keyFrames 5 --field out/example/field --out out/example/frame --advected out/example/moved \
  --stats --verbose
echo
echo "Wrote into $(pwd)/out/example:"
echo "  field.ply               the flow field, one vector per face (in the units of the image
                          rectangle, 0 to 256 along each side: about one texel)"
echo "  frame.0.png ... frame.4.png   blended key-frames from the source (0) to the target (4)"
echo "  moved.S.<i>.png, moved.T.<i>.png   the source carried forward and the target carried back"
