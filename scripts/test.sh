#!/usr/bin/env bash
# Sets up, builds and runs every test; exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
build="${PLATSMM_BUILD_DIR:-$here/build}"
# The ClusterFuzzLite build, outside the default build, built here so that
# its test runs the targets on what is built (output in a log of its own).
log="$build/clusterfuzzlite.log"
echo "building the ClusterFuzzLite targets (output in $log) ..."
if ! cmake --build "$build" --target platsmm_clusterfuzzlite > "$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "test: the ClusterFuzzLite build failed; the whole output is in $log" >&2
  exit 1
fi
cd "$build"
# Every test sets its own TIMEOUT; --timeout is the net for one that does not.
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
