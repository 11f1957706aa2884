#!/usr/bin/env bash
# Sets up, builds and runs the main job on the built-in default machine:
# the demo scenario boots the driver and shows a traced mailbox call and SMI,
# each command printed before its answer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
build="${PLATSMM_BUILD_DIR:-$here/build}"
exec "$build/platsmm" run --echo "$here/examples/demo.smm"
