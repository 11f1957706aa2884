#!/usr/bin/env bash
# The drift check of the README's figures on copies of the README, each
# changed in one way: a timed figure that differs (as every run's do) is
# not drift; a row, a name, a count or an untimed figure that differs is.
#   readme_figures_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
export PLATSMM_BUILD_DIR="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Every copy is checked against the same build: each command runs once.
export PLATSMM_FIGURES_CACHE="$work/figures"
mkdir "$PLATSMM_FIGURES_CACHE"
fail() { echo "FAIL: $*" >&2; exit 1; }

# whether --check passes ; the case ; what it changes (a sed script on the README)
cases=(
  'pass ; a request timed otherwise ; s/^\(| boot, both passes | \)[0-9.]* us/\1123.45 us/'
  'pass ; another count of calls within 10x ; s/ at the median, [0-9]* within 10x/ at the median, 7 within 10x/'
  'pass ; another load ; s/^\(Fuzz executions a second.*load \)[0-9.]*/\199.9/'
  "fail ; a request's accesses ; s/^\(| SMI 0xE3 mailbox registration |.*| \)9 \(| [0-9,]* |\)/\18 \2/"
  "fail ; a request's instructions ; s/^\(| SMI 0xE3 mailbox registration |.*| 9 | \)[0-9,]* |/\1999,999 |/"
  'fail ; a request row left out ; /^| SMI 0xC0 throttle request /d'
  'fail ; a request renamed ; s/^| SMI 0xFC turbo control /| SMI 0xFC turbo /'
  'fail ; another number of profiled calls ; s/^- The [0-9]* calls `platsmm profile` runs/- The 99 calls `platsmm profile` runs/'
  'fail ; a fuzz target renamed ; s/^| `image_fuzz` |/| `image_fuzzer` |/'
  'pass ; another rate of port reads ; s/^\(| io read of port 0x64, keyboard-controller status | \)[0-9.]* million/\1999.9 million/'
  'fail ; a port read row renamed ; s/^| io read of port 0x80, unclaimed |/| io read of port 0x80 |/'
  'fail ; the modeled time of the keyboard-controller wait ; s/, [0-9.]* ms of modeled time/, 1.000 ms of modeled time/'
  'fail ; the footprint ; s/^\(- `PlatSmm.efi`: \*\*\)[0-9,]*/\11,234/'
)
for row in "${cases[@]}"; do
  expected="${row%% ; *}"
  rest="${row#* ; }"
  what="${rest%% ; *}"
  edit="${rest#* ; }"
  cp "$src/README.md" "$work/README.md"
  sed -i "$edit" "$work/README.md"
  cmp -s "$src/README.md" "$work/README.md" && fail "$what: the edit changed nothing (the README's form moved?)"
  # Drift is exit 1; a command that failed (2) is neither.
  set +e
  PLATSMM_README="$work/README.md" "$src/scripts/readme_figures.sh" --check >"$work/out" 2>&1
  rc=$?
  set -e
  case "$rc" in 0) got=pass ;; 1) got=fail ;; *) fail "$what: --check exited $rc: $(cat "$work/out")" ;; esac
  [ "$got" = "$expected" ] || fail "$what: --check should $expected, did $got: $(cat "$work/out")"
done
PLATSMM_README="$src/README.md" "$src/scripts/readme_figures.sh" --check >/dev/null || fail "the README itself drifted"
echo "readme figures: ${#cases[@]} cases passed"
