#!/usr/bin/env bash
# Sets up, builds and runs every test; exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
build="${PLATSMM_BUILD_DIR:-$here/build}"
cd "$build"
# Every test sets its own TIMEOUT; --timeout is the net for one that does not.
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
