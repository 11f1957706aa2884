#!/usr/bin/env bash
# `platsmm run --state DIR` end to end: a new directory is filled, state
# carries from run to run, a damaged directory is refused with nothing
# written, and a run killed half-way leaves the previous state intact.
#   state_dir_cli_test.sh PLATSMM
set -euo pipefail
platsmm="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dir="$work/state"
fail() { echo "FAIL: $*" >&2; exit 1; }
sums() { (cd "$dir" && sha256sum -- * | sort); }

# A new directory is created and filled from the machine.
printf 'cmos write 1 0x40 0xaa\nboot\n' | "$platsmm" run --state "$dir" - >/dev/null
for f in cmos-bank0.bin cmos-bank1.bin flash-ffb18000.bin flash-ffb19000.bin flash-ffec3000.bin variables.json; do
  [ -f "$dir/$f" ] || fail "$f was not written"
done
[ "$(stat -c %s "$dir/cmos-bank1.bin")" = 128 ] || fail "cmos-bank1.bin is not 128 bytes"
ls "$dir" | grep -q '\.tmp$' && fail "temporary files left behind"

# The next run starts from it: CMOS and factory-programmed flash persist,
# and a script that stops at an error still saves what the machine holds.
printf 'expect cmos read 1 0x40 1 == 0xaa\nflash write 0xffb18400 0x1234\nbogus\n' |
  "$platsmm" run --state "$dir" - >/dev/null 2>&1 && fail "a script with an unknown verb succeeded"
printf 'expect cmos read 1 0x40 1 == 0xaa\nexpect flash read 0xffb18400 2 == 0x1234\n' |
  "$platsmm" run --state "$dir" - >/dev/null || fail "state did not carry over"

# A damaged directory is refused, naming the file; nothing in it changes.
before="$(sums)"
cp "$dir/cmos-bank1.bin" "$work/bank1"
head -c 100 "$work/bank1" > "$dir/cmos-bank1.bin"
damaged="$(sums)"
set +e
out="$(printf 'cmos write 1 0x40 0xcc\n' | "$platsmm" run --state "$dir" - 2>&1)"
rc=$?
set -e
[ "$rc" = 2 ] || fail "damaged state: exit status $rc, expected 2"
case "$out" in *"$dir/cmos-bank1.bin"*truncated*) ;; *) fail "message does not name the file: $out" ;; esac
case "$out" in *OK*) fail "the script ran on a refused state: $out" ;; esac
[ "$(sums)" = "$damaged" ] || fail "a refused directory was written"
cp "$work/bank1" "$dir/cmos-bank1.bin"
[ "$(sums)" = "$before" ] || fail "restoring the file did not restore the state"

rm "$dir/variables.json"
set +e
out="$(printf 'boot\n' | "$platsmm" run --state "$dir" - 2>&1)"
rc=$?
set -e
[ "$rc" = 2 ] || fail "missing file: exit status $rc, expected 2"
case "$out" in *"$dir/variables.json"*missing*) ;; *) fail "message does not name the missing file: $out" ;; esac
[ -e "$dir/variables.json" ] && fail "the missing file was written"
printf 'boot\n' | "$platsmm" run --state "$work/fresh" - >/dev/null
cp "$work/fresh/variables.json" "$dir/variables.json"
before="$(sums)"

# A run killed half-way: the script has changed CMOS and flash and loaded
# the driver when it is killed; the directory still holds the old state.
mkfifo "$work/in" "$work/out"
"$platsmm" run --state "$dir" - < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in" 4< "$work/out"
printf 'cmos write 1 0x40 0xbb\nflash write 0xffb18400 0x5678\nboot\n' >&3
# Wait for the three answers (blocking reads, no timing involved).
for n in 1 2 3; do
  read -r answer <&4 || fail "the run ended before answer $n"
  case "$answer" in OK*) ;; *) fail "answer $n: $answer" ;; esac
done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
exec 3>&- 4<&-
[ "$(sums)" = "$before" ] || fail "a killed run changed the state"
printf 'expect cmos read 1 0x40 1 == 0xaa\nexpect flash read 0xffb18400 2 == 0x1234\n' |
  "$platsmm" run --state "$dir" - >/dev/null || fail "the previous state does not load after a killed run"
echo "state directory: all cases passed"
