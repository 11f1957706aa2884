#!/usr/bin/env bash
# Prints the driver's footprint against its budgets (driver/state/footprint_budget.h):
# PlatSmm.efi on disk and its sections, sizeof(DriverState) as the image's
# compiler lays it out, and the deepest stack of any SMI or mailbox call,
# measured on the image engine and bounded by the compiler's stack use over
# the call graph. Run after a build (PLATSMM_BUILD_DIR, default build/);
# arguments go to `platsmm footprint` (--check, --json).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLATSMM_BUILD_DIR:-$here/build}"
exec "$build/platsmm" footprint "$@"
