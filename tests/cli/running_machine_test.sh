#!/usr/bin/env bash
# The OS tools act on one running machine, as on the notebook: kept in the
# user's state directory (here a scratch XDG_STATE_HOME) or in --state DIR,
# successive commands continue it, its SMRAM state (the password gate)
# included, until `machine reboot` or `machine reset`; --fresh and a
# --machine FILE without --state use a throwaway machine. A directory held
# by another platsmm, or holding a running machine of another version, is
# refused and left as it is.
#   running_machine_test.sh PLATSMM [ENGINE]
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh" "$@"
export XDG_STATE_HOME="$work/xdg"
mine="$XDG_STATE_HOME/platsmm"
newest() { ls -d "$1"/gen-* | sort | tail -n 1; }
crc() { printf '0x%08x' "0x$(gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')"; }
# After an edit of running.json, its size and checksum in the manifest follow.
refit() {
  local g="$1"
  awk -v s="$(stat -c %s "$g/running.json")" -v c="$(crc "$g/running.json")" \
    '/"name": "running.json"/{f=1} f&&/"size"/{sub(/[0-9]+/, s)} f&&/"crc32"/{sub(/0x[0-9a-f]+/, c); f=0} {print}' \
    "$g/manifest.json" > manifest && mv manifest "$g/manifest.json"
}

# --- the user's own machine, made the first time and said so ---
err="$(tool bootorder set usb hdd cdrom network 2>&1 >/dev/null)"
has "$err" "the machine runs on in $mine from now on"
[ "$(stat -c %a "$mine")" = 700 ] || fail "$mine is not private: $(stat -c %a "$mine")"
[ "$(stat -c %a "$(newest "$mine")/running.json")" = 600 ] || fail "running.json is not private"
has "$(tool bootorder show)" "1. usb"
err="$(tool bootorder show 2>&1 >/dev/null)"
[ -z "$err" ] || fail "said again: $err"
# --fresh and a machine file without --state leave it alone.
has "$(tool bootorder show --fresh)" "1. hdd"
printf '{}' > plain.json
has "$(tool bootorder show --machine plain.json)" "1. hdd"
has "$(tool bootorder show)" "1. usb"
# run starts from a fresh machine whatever the user's state holds.
printf 'boot\nexpect cmos read 1 0x05 1 == 0x00\n' | "$platsmm" run --engine "$engine" - >/dev/null || fail "run took the user's state"

# --- SMRAM state carries from command to command: the password gate ---
printf 'flash write 0xffb18400 0x6f70656e00\n' | "$platsmm" run --engine "$engine" --state D - >/dev/null
printf 'open\n' > right
printf 'shut\n' > wrong
has "$(tool password status --state D)" "locked"
has "$(tool password check --password-file right --state D)" "granted"
has "$(tool password status --state D)" "unlocked"
tool password lock --state D >/dev/null
has "$(tool password status --state D)" "the password gate is locked"
# Five failures lock it out until a restart, however many commands it takes.
for n in 1 2 3 4 5; do tool password check --password-file wrong --state D >/dev/null 2>&1 || true; done
has "$(tool password status --state D)" "locked out"
set +e; tool password check --password-file right --state D >/dev/null 2>&1; rc=$?; set -e
[ "$rc" != 0 ] || fail "a right password was granted while locked out"
has "$(tool password status --state D --fresh 2>&1 || true)" "exclude"
has "$(tool machine reboot --state D)" "machine rebooted"
has "$(tool password status --state D)" "the password gate is locked"
has "$(tool password check --password-file right --state D)" "granted"
# A run on the directory powers the machine on: the gate is locked again,
# the flash it changed is kept.
printf 'boot\nexpect flash read 0xffb18400 4 == 0x6f70656e\n' | "$platsmm" run --engine "$engine" --state D - >/dev/null ||
  fail "run lost the flash"
has "$(tool password status --state D)" "the password gate is locked"

# --- machine reset forgets it all ---
tool bootorder set usb hdd cdrom network --state D >/dev/null
has "$(tool machine reset --state D)" "machine reset"
has "$(tool bootorder show --state D)" "1. hdd"

# --- machine show: the running machine as it is now, nothing changed by looking ---
show() { "$platsmm" machine show --state S "$@"; }
has "$(show)" "not powered on yet"
[ -z "$(ls -d S/gen-* 2>/dev/null)" ] || fail "machine show made a machine"
# (A run on the directory keeps only CMOS, flash and variables: the password first.)
printf 'flash write 0xffb18400 0x6f70656e00\n' | "$platsmm" run --engine "$engine" --state S - >/dev/null
printf '{"ec.ibf-delay-ns": 5000}\n' > slow.json
tool bootorder show --machine slow.json --state S >/dev/null 2>&1
out="$(show)"
has "$out" "machine: S"
has "$out" "running, on the $engine engine: powered on 2 times,"  # the run counted
has "$out" "made as the default machine with ec.ibf-delay-ns 5000"
has "$out" "the password gate is locked"
has "$out" "key-store staging: nothing staged"
# The gate and the key store's staging record, in SMRAM, as the driver answers.
head -c 49 /dev/urandom > key49.bin
printf 'e0d3\n' > code49.txt
tool keystore commit key49.bin --erase-code-file code49.txt --state S >/dev/null
# Asking the store's state stages nothing; a read loads the stored record.
tool machine reboot --state S >/dev/null
has "$(tool keystore status --state S)" "holds a key"
has "$(show)" "key-store staging: nothing staged"
set +e; tool keystore commit key49.bin --erase-code-file code49.txt --state S >/dev/null 2>&1; set -e
has "$(show)" "key-store staging: nothing staged"
has "$(tool keystore read --state S)" "the staging record now holds the stored record"
tool password check --password-file right --state S >/dev/null
before="$(cd "$(newest S)" && md5sum ./*)"
out="$(show)"
has "$out" "the password gate is unlocked"
has "$out" "key-store staging: a data item of 49 bytes staged, 0x$(od -An -tx1 key49.bin | tr -d ' \n')"
[ "$(cd "$(newest S)" && md5sum ./*)" = "$before" ] || fail "machine show changed the state"
has "$(tool password status --state S)" "unlocked"
json="$(show --json)"
[ "$(jq -r '[.running, .engine, .boots, .knobs."ec.ibf-delay-ns", .gate.status] | join(" ")' <<<"$json")" = \
  "true $engine 3 5000 unlocked" ] || fail "machine show --json: $json"
[ "$(jq -r '.modeled_ns > 0 and .steps > 0' <<<"$json")" = true ] || fail "machine show --json: $json"
tool machine reboot --state S >/dev/null
out="$(show)"
has "$out" "powered on 4 times"
has "$out" "the password gate is locked"
has "$out" "key-store staging: nothing staged"
# A run on the directory powers the machine on for its script, and its
# reboot is a power cycle: the count goes on, through the run and after it.
printf 'boot\nreboot\n' | "$platsmm" run --engine "$engine" --state S - >/dev/null
has "$(show)" "powered off after 6 power-ons"
[ "$(show --json | jq -r '[.running, .boots] | join(" ")')" = "false 6" ] || fail "machine show --json after a run"
tool password status --state S >/dev/null
has "$(show)" "powered on 7 times"
tool machine reset --state S >/dev/null
has "$(show)" "powered off (machine reset)"
[ "$(show --json | jq -r .running)" = false ] || fail "a reset machine shows as running"
# A running machine of another version is refused, as the tools refuse it.
tool bootorder show --state S >/dev/null
g="$(newest S)"
sed -i 's/platsmm-running-1/platsmm-running-9/' "$g/running.json"
refit "$g"
set +e; err="$(show 2>&1)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "machine show of another version: exit $rc: $err"
has "$err" 'a running machine of format "platsmm-running-9"'

# --- a directory in use by another platsmm ---
sum() { (cd "$(newest D)" && md5sum ./*); }
before="$(sum)"
set +e; out="$(flock D/lock "$platsmm" bootorder set usb hdd cdrom network --engine "$engine" --state D 2>&1)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "a held lock: exit $rc: $out"
has "$out" "platsmm: D is in use by another platsmm"
[ "$(sum)" = "$before" ] || fail "a held lock: the state changed"
set +e; out="$(printf 'boot\n' | flock D/lock "$platsmm" run --engine "$engine" --state D - 2>&1)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "a held lock, run: exit $rc: $out"
has "$out" "platsmm: D is in use by another platsmm"

# --- a running machine damaged, of another version, or not as it was ---
tool bootorder set usb hdd cdrom network --state D >/dev/null
tool password check --password-file right --state D >/dev/null
# Damaged: the generation before it is taken, and said.
g="$(newest D)"
cp -r "$g" kept
sed -i 's/"steps"/"steqs"/' "$g/running.json"
err="$(tool password status --state D 2>&1 >/dev/null)"
has "$err" "fell back to generation"
rm -rf D/gen-* && cp -r kept "D/$(basename "$g")"
has "$(tool password status --state D)" "unlocked"
# Of another version: refused, nothing changed; machine reboot starts it again.
g="$(newest D)"
sed -i 's/platsmm-running-1/platsmm-running-9/' "$g/running.json"
refit "$g"
before="$(sum)"
set +e; err="$(tool password status --state D 2>&1)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "another version: exit $rc: $err"
has "$err" 'a running machine of format "platsmm-running-9" (another version of platsmm)'
has "$err" "machine reboot --state D"
[ "$(sum)" = "$before" ] || fail "another version: the state changed"
has "$(tool machine reboot --state D)" "machine rebooted"
has "$(tool bootorder show --state D)" "1. usb"
# Not as it was (its mailbox differs from what it recorded): powered on again from
# its persistent state, which is kept, and said.
tool password check --password-file right --state D >/dev/null
g="$(newest D)"
sed -i 's/"mailbox_hash": [0-9]*/"mailbox_hash": 0/' "$g/running.json"
refit "$g"
out="$(tool password status --state D 2>&1)"
has "$out" "could not be brought back as it was"
has "$out" "the password gate is locked"
has "$(tool bootorder show --state D)" "1. usb"
tool password check --password-file right --state D >/dev/null
# A save killed half-way leaves the running machine as it was.
set +e; (PLATSMM_STATE_KILL_AFTER=3 "$platsmm" password lock --engine "$engine" --state D >/dev/null 2>&1) 2>/dev/null; set -e
has "$(tool password status --state D)" "unlocked"
# Ctrl-C while saving: the save finishes first.
set +e; PLATSMM_STATE_INTERRUPT_AFTER=2 "$platsmm" password lock --engine "$engine" --state D >/dev/null 2>&1; rc=$?; set -e
[ "$rc" = 130 ] || fail "interrupted save: exit $rc"
has "$(tool password status --state D)" "the password gate is locked"
has "$(tool bootorder show --state D)" "1. usb"
echo "PASS"
