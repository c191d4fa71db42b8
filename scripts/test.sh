#!/bin/sh
# Installs what is needed, builds and runs the whole test suite; non-zero on any failure.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
cd build && ctest -j"$(nproc)" --output-on-failure --timeout 600
