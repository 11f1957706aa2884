#!/usr/bin/env bash
# The sources' layout, as .clang-format gives it:
#   scripts/format.sh          reformat every tracked C++ file in place
#   scripts/format.sh --check  exit 1, naming the files, when one is not formatted
# A new change can be formatted alone with `git clang-format`.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
format="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$format" ]; then
  echo "format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 77
fi
mapfile -t files < <(git ls-files '*.cc' '*.h')
if [ "${1:-}" = --check ]; then
  # One warning per misplaced line, naming the file and line.
  "$format" --dry-run --Werror "${files[@]}" && exit 0
  echo "format: not formatted; run scripts/format.sh" >&2
  exit 1
fi
"$format" -i "${files[@]}"
