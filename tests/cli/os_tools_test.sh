#!/usr/bin/env bash
# The OS-tool subcommands against the scenario language's view of the same
# bytes, through a state directory: what a tool stores a script reads back,
# what a script stores a tool shows. Bad input is refused with a clear
# message and leaves the state as it was.
#   os_tools_test.sh PLATSMM [ENGINE]
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh" "$@"
# A script run on the state directory; fails the test on any ERR.
script() { printf '%b' "$1" | "$platsmm" run --engine "$engine" --state D - >/dev/null || fail "script: $1"; }
# The contents of the newest generation, without its sequence number.
state_sum() { (cd "$(ls -d D/gen-* | sort | tail -n 1)" && md5sum ./*.bin variables.json); }
# The command fails with exit code want and names the reason; the state stays.
refused() {
  local want="$1" reason="$2"; shift 2
  local before out rc
  before="$(state_sum)"
  set +e
  out="$(tool "$@" --state D 2>&1)"; rc=$?
  set -e
  [ "$rc" = "$want" ] || fail "$*: exit $rc, expected $want: $out"
  has "$out" "$reason"
  [ "$(state_sum)" = "$before" ] || fail "$*: the state changed"
}

# --- bootorder ---
has "$(tool bootorder show)" "1. hdd"  # the default machine's order is not valid: the default order
tool bootorder set cdrom hdd network 5 --state D >/dev/null
script 'expect cmos read 1 0x05 7 == 0x03028005ffffff\n'
script 'cmos write 1 0x05 0x0102038005\n'
out="$(tool bootorder show --state D --json)"
has "$out" '"order":[{"position":1,"code":1,"name":"floppy"},{"position":2,"code":2,"name":"hdd"},{"position":3,"code":3,"name":"cdrom"},{"position":4,"code":4,"name":"network"},{"position":5,"code":5,"name":"usb"}]'
has "$(tool bootorder preset show --state D)" "preset 1 is in force"
# Without device 1 the presets come from the second list: 3 is 3, 4, 2, 5.
tool bootorder set hdd cdrom network usb --state D >/dev/null
has "$(tool bootorder preset select 3 --state D)" "1. cdrom"
script 'expect cmos read 1 0x05 7 == 0x03800205ffffff\n'
has "$(tool bootorder preset show --state D --json)" '"preset":3'
script 'cmos write 1 0x05 0x01020205ff\n'
tool bootorder defaults --state D >/dev/null
# 1, 2, 2, 5 fails the driver's test: its default order, with device 1 last.
script 'expect cmos read 1 0x05 7 == 0x0205038001ffff\n'
refused 2 "unknown boot device 'hdx'" bootorder set hdx cdrom network usb
refused 2 "did you mean 'hdd'" bootorder set hdx cdrom network usb
refused 2 "given twice" bootorder set hdd hdd cdrom network usb
refused 2 "'floppy esata hdd usb cdrom network' is not one" bootorder set floppy esata
# A partial list, in any case: the named first, the rest in their present
# order (each case starts from the order the one before stored).
tool bootorder defaults --state D >/dev/null
for c in "USB|usb hdd cdrom network floppy" "Network Cdrom|network cdrom usb hdd floppy" "5 floppy|usb floppy network cdrom hdd"; do
  IFS='|' read -r given want <<<"$c"
  # shellcheck disable=SC2086
  out="$(tool bootorder set $given --state D)"
  got="$(printf '%s\n' "$out" | sed -n 's/^  [0-9]\. \([a-z]*\) .*/\1/p' | tr '\n' ' ')"
  [ "$got" = "$want " ] || fail "bootorder set $given: '$got', expected '$want'"
done
tool bootorder defaults --state D >/dev/null
# The defaults are said as such when the stored order is not one the firmware keeps.
has "$(tool bootorder show --fresh)" "shown is the driver's default order"
out="$(tool bootorder show --state D)"
case "$out" in *"default order"*) fail "a kept order shown as the defaults: $out" ;; esac
has "$(tool bootorder show --fresh --json)" '"default_order":true'
refused 2 "not in range" bootorder preset select 9

# --- options ---
tool options set network=1 cmos-00.1=1 --state D >/dev/null
script 'expect cmos read 1 0x00 1 == 0x17\n'
script 'cmos write 1 0x00 0x05\nsetup write 589 0x01\n'
out="$(tool options show --state D --json)"
has "$out" '"network":{"value":0,"default":0}'
has "$out" '"cmos-00.1":{"value":0,"default":0}'
tool options set setup-589=0 --state D >/dev/null
script 'boot\nexpect setup read 589 1 == 0x00\n'
refused 2 "did you mean 'network'" options set netwrk=1
refused 2 "bad value '2' for option network" options set network=2
refused 2 "is not NAME=VALUE" options set network

# --- datetime ---
tool datetime set 2026-03-14 07:30 --state D >/dev/null
script 'expect cmos read 1 0x64 6 == 0x1a7314073000\n'
has "$(tool datetime show --state D --json)" '"set":true,"time":"07:30","date":"2026-03-14"'
# Set in the scenario language: state 7, 2031-12-01 23:59.
script 'boot\nsmi 0xe3\nmbox write 34 0xf4000000f60b\nmbox write 32 0xe5\ncall 2\nmbox write 34 0xf3000000027f\nmbox write 32 0xe5\ncall 2\n'
has "$(tool datetime show --state D)" "2031-12-01 23:59"
refused 2 "there is no date 2026-02-30" datetime set 2026-02-30 07:30
refused 2 "bad time '24:00'" datetime set 2026-03-14 24:00
refused 2 "outside 2000..2063" datetime set 1999-12-31 10:00
tool datetime clear --state D >/dev/null
has "$(tool datetime show --state D)" "no date and time set"
script 'expect cmos read 1 0x65 1 == 0x00\n'  # state 0, and the date cleared

# --- battery ---
printf '{"battery.word.0x17": "0x04d2", "battery.word.0x1c": "0x0101", "battery.block.0x20": "0x4c474320"}' > bat.json
out="$(tool battery --machine bat.json --json)"
has "$out" '"name":"45N1001","manufacturer":"LGC ","manufacture_date":"2025-06-14","serial":257,"cycle_count":1234'
printf '{"ec.smbus-status": "0x1a"}' > nobat.json
set +e; out="$(tool battery --machine nobat.json 2>&1)"; rc=$?; set -e
[ "$rc" = 1 ] || fail "battery without data: exit $rc"
has "$out" "the battery gave no data"

# --- hci table ---
out="$(tool hci table --json)"
has "$out" '{"entry":0,"group":1,"code":4261412906,"command":18}'
has "$out" '{"entry":115,"group":5,"code":4279240322,"command":null}'
# The machine runs on: the driver published the table at the first call
# of this boot, and refuses to publish it again until a restart.
set +e; out="$(tool hci table 2>&1)"; rc=$?; set -e
[ "$rc" = 1 ] || fail "hci table twice in one boot: exit $rc"
has "$out" "published already"
tool machine reboot >/dev/null
has "$(tool hci table)" "0xf3000150 0x97"
# The keep flag with CMOS bank 0 index 0x71 at 1: the driver takes the table as published.
script 'cmos write 0 0x71 0x01\ncmos write 1 0x4b 0x10\n'
refused 1 "published already" hci table

# --- password ---
printf '{"flash.password": "Pw9-Secret"}' > pw.json
printf 'Pw9-Secret\n' > right.txt
printf 'Wr0ng-Guess\n' > wrong.txt
has "$(tool password status --machine pw.json)" "locked"
out="$(tool password status --machine pw.json --json)"
has "$out" '"password_stored":true'
case "$out" in *"no password"*) fail "a stored password said to be missing: $out" ;; esac
has "$(tool password status --fresh)" "no password is stored: a check grants any text but the keyword SEAL"
has "$(tool password status --fresh --json)" '"password_stored":false'
has "$(tool password check --machine pw.json --password-file right.txt)" "granted"
set +e; out="$(tool password check --machine pw.json --password-file wrong.txt 2>&1)"; rc=$?; set -e
[ "$rc" = 1 ] || fail "wrong password: exit $rc"
has "$out" "refused: wrong password (1 failed attempt)"
has "$(tool password seal --machine pw.json)" "locked"
has "$(tool password lock --machine pw.json --json)" '"status":"locked"'
refused 2 "missing.txt: cannot be read" password check --password-file missing.txt
printf 'SEAL\n' > seal.txt
refused 2 "the gate's keyword" password check --password-file seal.txt
: > empty.txt
refused 2 "the password is empty" password check --password-file empty.txt
set +e; out="$(tool password check < /dev/null 2>&1)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "password without terminal or file: exit $rc"
has "$out" "--password-file"

# --- keystore ---
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x1d\x00\x00\x00ABCDE-FGHIJ-KLMNO-PQRST-UVWXY' > key.bin
printf 'Xq7z\n' > code.txt
printf 'Nope\n' > nope.txt
has "$(tool keystore status --state D)" "is empty"
refused 2 "48 bytes; a key data item is 49 bytes" keystore commit <(head -c 48 key.bin) --erase-code-file code.txt
refused 2 "an erase code is 4 bytes" keystore commit key.bin --erase-code-file key.bin
has "$(tool keystore commit key.bin --erase-code-file code.txt --state D)" "listed in the RSDT and the XSDT"
# Stored scrambled (each byte XOR its offset): "ABCD" at offsets 20..23.
script 'expect flash read 0xffb19114 4 == 0x55575553\n'
tool keystore read --state D -o back.bin >/dev/null
cmp key.bin back.bin || fail "the key read back differs"
refused 1 "erase it before a commit" keystore commit key.bin --erase-code-file code.txt
set +e; out="$(tool keystore erase --erase-code-file nope.txt --state D 2>&1)"; rc=$?; set -e
[ "$rc" = 1 ] || fail "wrong erase code: exit $rc"
has "$out" "wrong erase code"
has "$(tool keystore status --state D)" "holds a key"
# The machine runs on: erasing stays locked, even with the right code,
# until a restart.
refused 1 "erasing is locked until a restart" keystore erase --erase-code-file code.txt
tool machine reboot --state D >/dev/null
has "$(tool keystore erase --erase-code-file code.txt --state D)" "erased"
script 'expect flash read 0xffb19100 4 == 0xffffffff\n'
refused 1 "the key store is empty" keystore erase --erase-code-file code.txt
# status judges the record in flash as the driver's load does: a check
# value that does not match is damaged, 0 and 0xFFFF are empty.
load='boot\nsmi 0xe3\nmbox write 175 0x01\nmbox write 33 0x3a\ncall 1\n'
for row in "0x3412:is damaged:0x8d" "0x0000:is empty:0x8e" "0xffff:is empty:0x8e"; do
  IFS=: read -r check says answer <<<"$row"
  script "flash write 0xffb1913e $check\n"
  has "$(tool keystore status --state D)" "$says"
  script "${load}expect mbox read 175 1 == $answer\n"
done

# --- diag ---
out="$(tool diag CM1 0x05 --state D --json)"
cmos="$(printf 'cmos read 1 0x05 31\n' | "$platsmm" run --state D -)"
has "$out" "\"bytes\":\"${cmos#OK }\""
has "$(tool diag ecs 0x41)" "EC register 0x41: 0x00"
has "$(tool diag DMI)" "0x358 0xff100682"
has "$(tool diag USM)" "SMBIOS entry point at 0x7f1f0000"
has "$(tool diag PWB 1 --state D)" "set to 1"
has "$(tool diag PWB --state D)" "bit 3: 1"  # the machine runs on
tool machine reboot --state D >/dev/null
has "$(tool diag PWB --state D)" "bit 3: 0"  # EC registers do not outlive a power cycle
has "$(tool diag BMD FCSM --state D)" "bit 6 = 0, bit 7 = 0"
script 'expect cmos read 1 0x03 1 == 0x20\n'
refused 2 "unknown diagnostic word 'XYZ'" diag XYZ
refused 2 "the word ECS takes REG" diag ECS
refused 2 "bad page '0x20'" diag NVS 0 0x20

# --- version ---
out="$(tool version --json)"
has "$out" '"firmware_version":"PSMM 1.23 (PSB0123)","release_date":"12/01/2026","ec_version":"1.05"'

echo "os tools ($engine): all cases passed"
