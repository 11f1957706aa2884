#!/usr/bin/env bash
# `platsmm run --state DIR` end to end: a new directory is filled, state
# carries from run to run, a damaged newest generation is passed over for
# the one before (and the run says so), a directory with no complete
# generation is refused with nothing written, a run killed half-way leaves
# the previous state intact, and a save killed after any of its changes to
# the directory leaves a whole set: the old one or the new one, never a mix.
#   state_dir_cli_test.sh PLATSMM
set -euo pipefail
platsmm="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dir="$work/state"
fail() { echo "FAIL: $*" >&2; exit 1; }
sums() { (cd "$dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
newest() { find "$dir" -maxdepth 1 -name 'gen-*' | sort | tail -n 1; }

# A new directory is created and filled from the machine.
printf 'cmos write 1 0x40 0xaa\nboot\n' | "$platsmm" run --state "$dir" - >/dev/null
g="$dir/gen-00000001"
for f in cmos-bank0.bin cmos-bank1.bin flash-ffb18000.bin flash-ffb19000.bin flash-ffec3000.bin variables.json \
         manifest.json; do
  [ -f "$g/$f" ] || fail "$f was not written"
done
[ "$(stat -c %s "$g/cmos-bank1.bin")" = 128 ] || fail "cmos-bank1.bin is not 128 bytes"
[ "$(ls -A "$dir" | grep -vx lock)" = gen-00000001 ] || fail "more than the generation and its lock left behind: $(ls -A "$dir")"

# The next run starts from it: CMOS and factory-programmed flash persist,
# the parameter blocks and any other block of the flash alike, and a
# script that stops at an error still saves what the machine holds.
printf 'expect cmos read 1 0x40 1 == 0xaa\nflash write 0xffb18400 0x1234\nflash write 0xff800010 0x5678\nbogus\n' |
  "$platsmm" run --state "$dir" - >/dev/null 2>&1 && fail "a script with an unknown verb succeeded"
printf 'expect cmos read 1 0x40 1 == 0xaa\nexpect flash read 0xffb18400 2 == 0x1234\nexpect flash read 0xff800010 2 == 0x5678\n' |
  "$platsmm" run --state "$dir" - >/dev/null || fail "state did not carry over"
[ "$(ls -A "$dir" | grep -vx lock | tr '\n' ' ')" = "gen-00000002 gen-00000003 " ] ||
  fail "not the newest two generations: $(ls -A "$dir")"

# A damaged newest generation: the run takes the one before, naming the
# damaged file.
g="$(newest)"
head -c 100 "$g/cmos-bank1.bin" > "$work/bank1"
cp "$work/bank1" "$g/cmos-bank1.bin"
out="$(printf 'expect cmos read 1 0x40 1 == 0xaa\nexpect flash read 0xffb18400 2 == 0x1234\n' |
       "$platsmm" run --state "$dir" - 2>&1)" || fail "no fallback past a damaged generation: $out"
case "$out" in *"fell back to generation 2"*"$g/cmos-bank1.bin"*truncated*) ;; *) fail "the fallback was not told: $out" ;; esac

# No complete generation: refused, naming the newest's fault; nothing in
# the directory changes.
for gen in "$dir"/gen-*; do head -c 100 "$gen/cmos-bank1.bin" > "$work/bank1"; cp "$work/bank1" "$gen/cmos-bank1.bin"; done
g="$(newest)"
rm "$g/variables.json"
damaged="$(sums)"
set +e
out="$(printf 'cmos write 1 0x40 0xcc\n' | "$platsmm" run --state "$dir" - 2>&1)"
rc=$?
set -e
[ "$rc" = 2 ] || fail "damaged state: exit status $rc, expected 2"
case "$out" in *"no complete generation"*"$g/variables.json"*missing*) ;; *) fail "message does not name the file: $out" ;; esac
# An answer line, not the letters OK anywhere: the message names a file
# under a mktemp directory, whose random name may hold them.
if printf '%s\n' "$out" | grep -q '^OK'; then fail "the script ran on a refused state: $out"; fi
[ "$(sums)" = "$damaged" ] || fail "a refused directory was written"

# A fresh state for the rest: CMOS 0xaa and flash 0x1234.
rm -rf "$dir"
printf 'cmos write 1 0x40 0xaa\nflash write 0xffb18400 0x1234\n' | "$platsmm" run --state "$dir" - >/dev/null
printf 'boot\n' | "$platsmm" run --state "$dir" - >/dev/null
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

# A save killed after its k-th change to the directory, for every k until
# one save runs to its end (PLATSMM_STATE_KILL_AFTER, see sim/state_dir.h).
# CMOS and flash are separate files: a load afterwards must find both old
# (0xaa, 0x1234) or both new (0xbb, 0x5678), and must say that it fell back
# whenever it passed over an unfinished save. The check runs on a copy,
# since a run saves on its way out.
cp -a "$dir" "$work/pristine"
k=0
killed=0
seen_new=no
while :; do
  rm -rf "$dir"
  cp -a "$work/pristine" "$dir"
  set +e
  # (The group's stderr also takes the shell's own "Killed" notice.)
  { printf 'cmos write 1 0x40 0xbb\nflash write 0xffb18400 0x5678\n' |
      PLATSMM_STATE_KILL_AFTER=$k "$platsmm" run --state "$dir" - >/dev/null; } 2>/dev/null
  rc=$?
  set -e
  unfinished=no
  [ -n "$(find "$dir" -maxdepth 1 -name '.gen-*.partial')" ] && unfinished=yes
  rm -rf "$work/check"
  cp -a "$dir" "$work/check"
  out="$(printf 'cmos read 1 0x40 1\nflash read 0xffb18400 2\n' | "$platsmm" run --state "$work/check" - 2>&1)" ||
    fail "kill after $k: the state does not load: $out"
  case "$(echo "$out" | grep '^OK' | tr '\n' ' ')" in
    "OK 0xaa OK 0x1234 ") state=old ;;
    "OK 0xbb OK 0x5678 ") state=new ;;
    *) fail "kill after $k: not a whole set: $out" ;;
  esac
  case "$out" in *"fell back"*) told=yes ;; *) told=no ;; esac
  [ "$unfinished" = "$told" ] || fail "kill after $k: unfinished save left: $unfinished, fallback told: $told: $out"
  [ "$state" = old ] && [ "$seen_new" = yes ] && fail "kill after $k: the old state came back after the new one"
  [ "$state" = new ] && seen_new=yes
  if [ "$rc" = 0 ]; then break; fi
  [ "$rc" = 137 ] || fail "kill after $k: exit status $rc, expected 137 (SIGKILL)"
  killed=$((killed + 1))
  k=$((k + 1))
  [ "$k" -le 64 ] || fail "the save never ran to its end"
done
[ "$state" = new ] || fail "the save that ran to its end did not keep the new state"
# Six state files, the manifest and the switch at least.
[ "$killed" -ge 8 ] || fail "only $killed kill points"
echo "state directory: all cases passed ($killed kill points)"
