#!/usr/bin/env bash
# docs/trace-smi.png, one traced SMI as speedscope shows it: runs
# examples/trace_smi.smm with the Chrome trace, opens the trace in
# speedscope in headless Chromium and takes the picture. After
# scripts/setup.sh (which installs Chromium and the viewer into the build).
#   scripts/trace_screenshot.sh [OUT.png]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLATSMM_BUILD_DIR:-$here/build}"
out="${1:-$here/docs/trace-smi.png}"
chromium="${PLATSMM_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
[ -n "$chromium" ] || { echo "trace_screenshot: chromium is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
[ -d "$build/viewer/node_modules/speedscope" ] ||
  { echo "trace_screenshot: no viewer in $build/viewer (scripts/setup.sh installs it)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Run from the top so that the trace names the script by its relative path.
(cd "$here" && "$build/platsmm" run --trace-format chrome --trace-file "$work/trace_smi.json" examples/trace_smi.smm) >/dev/null
PLATSMM_VIEWER_MODULES="$build/viewer/node_modules" PLATSMM_CHROMIUM="$chromium" \
  node "$here/tests/viewer/speedscope.mjs" screenshot "$work/trace_smi.json" "$out"
echo "wrote $out"
