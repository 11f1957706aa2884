#!/usr/bin/env bash
# The README's figures, as the commands that measure them give them:
#   scripts/readme_figures.sh            rewrite them all in README.md (after a build; the timed ones take minutes)
#   scripts/readme_figures.sh --untimed  rewrite only the figures that are not timed, keep the timed ones
#   scripts/readme_figures.sh --check    exit 1, showing the difference, when README.md's copy has drifted
# Each figure block sits between "<!-- BEGIN generated: COMMAND -->" and
# "<!-- END generated -->"; COMMAND is run in the build directory. A block
# of timed figures (benchmarks) is marked "<!-- BEGIN generated (timed):
# COMMAND -->", where COMMAND takes --markdown: its figures differ from run
# to run, so --check holds the README's copy to the command's shape
# (COMMAND with --markdown-shape, which times nothing and prints each timed
# figure as @@): every line as the shape has it, a timed figure any text.
# With PLATSMM_FIGURES_CACHE=DIR each command's output is kept in DIR and
# read from there on the next run (checks of several copies of the README
# against one build run each command once).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLATSMM_BUILD_DIR:-$here/build}"
readme="${PLATSMM_README:-$here/README.md}"
mode=write
case "${1:-}" in
  --check) mode=check ;;
  --untimed) mode=untimed ;;
  "") ;;
  *) echo "usage: scripts/readme_figures.sh [--check|--untimed]" >&2; exit 2 ;;
esac

new="$(mktemp)"
kept="$(mktemp)"
# Read from a copy: the timed commands take minutes, and an edit of
# README.md meanwhile is not to be lost or read half-way.
snapshot="$(mktemp)"
trap 'rm -f "$new" "$kept" "$snapshot"' EXIT
cp "$readme" "$snapshot"
drifted=false

# shellcheck disable=SC2086
run() {
  local cached=""
  if [ -n "${PLATSMM_FIGURES_CACHE:-}" ]; then
    cached="$PLATSMM_FIGURES_CACHE/$(printf '%s' "$1" | md5sum | cut -d' ' -f1)"
    if [ -f "$cached" ]; then
      cat "$cached"
      return
    fi
  fi
  if [ -z "$cached" ]; then
    (cd "$build" && ./$1) || { echo "readme_figures: '$1' failed" >&2; exit 2; }
  else
    (cd "$build" && ./$1) > "$cached.new" || { echo "readme_figures: '$1' failed" >&2; exit 2; }
    mv "$cached.new" "$cached"
    cat "$cached"
  fi
}

# The README's copy of a timed block (in $kept) against the command's shape.
check_shape() {
  local command="$1" out shape line re i=0
  out="$(run "${command/--markdown/--markdown-shape}")" || exit 2
  mapfile -t shape <<<"$out"
  mapfile -t lines < "$kept"
  if [ "${#lines[@]}" != "${#shape[@]}" ]; then
    echo "README.md: the block of '$command' has ${#lines[@]} lines, the command's shape ${#shape[@]}:" >&2
    printf '  %s\n' "${shape[@]}" >&2
    drifted=true
    return
  fi
  for line in "${shape[@]}"; do
    # The line as a regular expression: its text literally, each @@ any text.
    re="^$(printf '%s' "$line" | sed -e 's/[][\\.*^$+?(){}|/]/\\&/g' -e 's/@@/.+/g')\$"
    if ! [[ "${lines[$i]}" =~ $re ]]; then
      printf "README.md: the block of '%s' drifted at its line %d:\n  README:  %s\n  command: %s\n" \
        "$command" "$((i + 1))" "${lines[$i]}" "$line" >&2
      drifted=true
    fi
    i=$((i + 1))
  done
}

in_block=false
timed=false
command=""
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    "<!-- BEGIN generated: "*" -->" | "<!-- BEGIN generated (timed): "*" -->")
      printf '%s\n' "$line"
      command="${line#<!-- BEGIN generated*: }"
      command="${command% -->}"
      timed=false
      case "$line" in *"(timed)"*) timed=true ;; esac
      : > "$kept"
      if ! $timed || [ "$mode" = write ]; then run "$command"; fi
      in_block=true
      continue ;;
    "<!-- END generated -->")
      if $in_block && $timed; then
        [ "$mode" = write ] || cat "$kept"
        [ "$mode" = check ] && check_shape "$command"
      fi
      in_block=false ;;
  esac
  if $in_block; then
    printf '%s\n' "$line" >> "$kept"
  else
    printf '%s\n' "$line"
  fi
done < "$snapshot" > "$new"

if [ "$mode" = check ]; then
  if ! diff -u "$readme" "$new"; then drifted=true; fi
  if $drifted; then
    echo "README.md's figures have drifted: run scripts/readme_figures.sh (after a build; --untimed for the untimed ones alone) and commit README.md" >&2
    exit 1
  fi
  exit 0
fi
if ! cmp -s "$snapshot" "$readme"; then
  echo "readme_figures: README.md changed while the figures were measured; nothing written, run it again" >&2
  exit 1
fi
cp "$new" "$readme"
