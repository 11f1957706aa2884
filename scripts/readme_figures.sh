#!/usr/bin/env bash
# The README's figures, as the commands that measure them give them:
#   scripts/readme_figures.sh          rewrite them in README.md (after a build)
#   scripts/readme_figures.sh --check  exit 1, showing the difference, when README.md's copy has drifted
# Each figure block sits between "<!-- BEGIN generated: COMMAND -->" and
# "<!-- END generated -->"; COMMAND is run in the build directory.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLATSMM_BUILD_DIR:-$here/build}"
readme="$here/README.md"
check=false
[ "${1:-}" = --check ] && check=true

new="$(mktemp)"
trap 'rm -f "$new"' EXIT
in_block=false
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    "<!-- BEGIN generated: "*" -->")
      printf '%s\n' "$line"
      command="${line#<!-- BEGIN generated: }"
      command="${command% -->}"
      # shellcheck disable=SC2086
      (cd "$build" && ./$command) || { echo "readme_figures: '$command' failed" >&2; exit 2; }
      in_block=true
      continue ;;
    "<!-- END generated -->") in_block=false ;;
  esac
  $in_block || printf '%s\n' "$line"
done < "$readme" > "$new"

if $check; then
  if ! diff -u "$readme" "$new"; then
    echo "README.md's figures have drifted: run scripts/readme_figures.sh (after a build) and commit README.md" >&2
    exit 1
  fi
  exit 0
fi
cp "$new" "$readme"
