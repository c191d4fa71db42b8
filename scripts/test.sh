#!/bin/sh
# Installs what is needed, builds and runs the whole test suite; non-zero on any failure.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
# Test programs run side by side, each with its own OpenMP team: passive waiting keeps idle
# threads from spinning on cores that the other programs need.
export OMP_WAIT_POLICY=passive
cd build && ctest -j"$(nproc)" --output-on-failure --timeout 600
