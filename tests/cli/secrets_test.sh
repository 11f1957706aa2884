#!/usr/bin/env bash
# Secrets never leave the tools: the entered passwords and the erase codes
# appear in no output, trace or JSON, in ASCII, in UTF-16 or as hex, nor in
# the state files; every traced access to the bytes that carry a secret is
# shown as <redacted>.
#   secrets_test.sh PLATSMM [ENGINE]
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh" "$@"

password='Pw9-Secret'  # stored in flash by the machine file, and entered
guess='Wr0ng-Guess'
code='Zk4Q'
wrong_code='Jv8W'
printf '{"flash.password": "%s"}' "$password" > m.json
printf '%s\n' "$password" > right.txt
printf '%s\n' "$guess" > wrong.txt
printf '%s\n' "$code" > code.txt
printf '%s\n' "$wrong_code" > wrong_code.txt
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x1d\x00\x00\x00ABCDE-FGHIJ-KLMNO-PQRST-UVWXY' > key.bin

# Every command in every output mode, all output into out.log.
run() {
  for mode in "" "--json" "--trace" "--trace --json"; do
    # shellcheck disable=SC2086
    "$platsmm" "$@" --engine "$engine" --machine m.json --state D $mode >> out.log 2>&1 || true
  done
}
run password check --password-file right.txt
run password check --password-file wrong.txt
run password status
run keystore commit key.bin --erase-code-file code.txt
run keystore status
run keystore erase --erase-code-file wrong_code.txt
# The machine runs on: a wrong erase code locks erasing until a restart.
"$platsmm" machine reboot --engine "$engine" --machine m.json --state D >/dev/null
run keystore erase --erase-code-file code.txt
run diag NVS 0 4
# typed PROMPT TEXT ARGS...: the tool on a terminal (script(1) gives it one),
# TEXT typed once the prompt is shown; everything the terminal shows goes
# to out.log and to tty.log.
typed() {
  local prompt="$1" text="$2" n=0; shift 2
  rm -f keys tty.log && mkfifo keys
  script -qec "$(printf '%q ' "$platsmm" "$@" --engine "$engine" --machine m.json --state D)" /dev/null \
    < keys > tty.log 2>&1 &
  exec 3> keys
  until grep -q "$prompt" tty.log 2>/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n + 1)); done
  printf '%s\n' "$text" >&3
  exec 3>&-
  wait $! || true
  cat tty.log >> out.log
}
typed "Password:" "$password" password check
grep -q "granted" tty.log || fail "the typed password was not granted"
# The machine runs on: an unlocked gate grants any text, so it is locked first.
"$platsmm" password lock --engine "$engine" --machine m.json --state D >/dev/null
typed "Password:" "$guess" password check
grep -q "refused: wrong password" tty.log || fail "the typed wrong password was not refused"
"$platsmm" keystore commit key.bin --erase-code-file code.txt --engine "$engine" --machine m.json --state D >> out.log
typed "Erase code:" "$code" keystore erase
grep -q "key store erased" tty.log || fail "the typed erase code did not erase"

grep -q "granted" out.log || fail "the right password was not granted"
grep -q "wrong erase code" out.log || fail "the wrong erase code was not refused"
grep -q "key store erased" out.log || fail "the erase did not happen"
grep -q "mbox write 886 <redacted>" out.log || fail "the trace does not show the text as <redacted>"
grep -q '"type":"tool","text":"mbox write 176 <redacted>"' out.log || fail "the JSON trace does not show the erase code as <redacted>"

hex() { od -An -v -tx1 | tr -d ' \n'; }
utf16() { printf '%s' "$1" | sed 's/./&\x00/g'; }
# secret FILE...: none of the secrets in any form in the files.
none_in() {
  for f in "$@"; do
    for s in "$password" "$guess" "$code" "$wrong_code"; do
      for form in "$(printf '%s' "$s" | hex)" "$(utf16 "$s" | hex)"; do
        hex < "$f" | grep -q "$form" && fail "$f holds '$s' (as $form)"
      done
      grep -q -a -F "$s" "$f" && fail "$f holds '$s'"
    done
  done
  return 0
}
none_in out.log
# The state keeps the firmware's flash, which holds the stored password as
# the machine file put it there; what was entered is in no state file.
for f in D/gen-*/*; do
  for s in "$guess" "$code" "$wrong_code"; do
    for form in "$(printf '%s' "$s" | hex)" "$(utf16 "$s" | hex)"; do
      hex < "$f" | grep -q "$form" && fail "$f holds '$s'"
    done
  done
  hex < "$f" | grep -q "$(utf16 "$password" | hex)" && fail "$f holds the entered password"
done

# Each traced access to the text, the stored password or a stored erase code
# is <redacted>: M[886..1011], 0xffb18400..0xffb1843f, record bytes 49..52
# of the key record and of its backup.
awk 'function num(h,   i, n) {
       n = 0; h = tolower(h); sub(/^0x/, "", h)
       for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
       return n
     }
     function secret(a) {
       return (a >= 2130707318 && a <= 2130707443) ||  # M[886..1011] at 0x7f000376
              (a >= 4289823744 && a <= 4289823807) ||  # 0xffb18400..0xffb1843f
              (a >= 4289827121 && a <= 4289827124) ||  # 0xffb19131..0xffb19134
              (a >= 4289827185 && a <= 4289827188)     # 0xffb19171..0xffb19174
     }
     { a = -1 }
     $4 ~ /^mem-/ { a = num($5) }
     /"type":"access"/ && match($0, /"address":[0-9]+/) { a = substr($0, RSTART + 10, RLENGTH - 10) + 0 }
     a >= 0 && secret(a) { seen++; if ($0 !~ /<redacted>/) { print "not redacted: " $0; bad = 1 } }
     END { if (seen == 0) print "no traced access to a secret at all"; exit bad || seen == 0 }' out.log ||
  fail "a secret's bytes are traced in the clear"
echo "secrets ($engine): none found"
