#!/usr/bin/env bash
# Secrets never leave the command unless it is asked with --show-secrets:
# the stored password, the stored erase code, the password text entered at
# the gate and the erase code presented to the key store appear in no
# output of the tools or of run, shell and qtest (answers, echo, text, full,
# JSON and Chrome traces, trace files, logs, dumps, the boot report), in
# ASCII, in UTF-16, as hex in memory order or as numbers of 2, 4 or 8 bytes,
# nor as the values of a run of traced accesses; nor, entered, in the state
# files; every traced access to the stored ones is shown as <redacted>.
# --show-secrets shows each of them, found by the same checks.
#   secrets_test.sh PLATSMM [ENGINE]
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh" "$@"

password='Pw9-Xq7Zk2'  # stored in flash by the machine file, and entered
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
  for mode in "" "--json" "--trace" "--trace --json" "--trace --trace-format full"; do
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

hex() { basenc --base16 -w0 | tr 'A-F' 'a-f'; }
utf16() { printf '%s' "$1" | sed 's/./&\x00/g'; }
# Each secret and its hex forms, ASCII and UTF-16: "SECRET HEX HEX16".
secret_forms=()
for s in "$password" "$guess" "$code" "$wrong_code"; do
  secret_forms+=("$s $(printf '%s' "$s" | hex) $(utf16 "$s" | hex)")
done
# none_in FILE...: none of the secrets in any form in the files (each
# file's bytes as hex in "hexed", made once for all the forms).
none_in() {
  local f row s form
  for f in "$@"; do
    hex < "$f" > hexed
    for row in "${secret_forms[@]}"; do
      s="${row%% *}"
      for form in ${row#* }; do
        grep -q -F "$form" hexed && fail "$f holds '$s' (as $form)"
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
  hex < "$f" > hexed
  for s in "$guess" "$code" "$wrong_code"; do
    for form in "$(printf '%s' "$s" | hex)" "$(utf16 "$s" | hex)"; do
      grep -q -F "$form" hexed && fail "$f holds '$s'"
    done
  done
  grep -q -F "$(utf16 "$password" | hex)" hexed && fail "$f holds the entered password"
done

# The scenario language over a machine whose flash holds the password and,
# as factory programming left it, a key record with the erase code; the
# text and the code a caller places in the mailbox are there from power-on
# (memory knobs), so that no command a script prints carries them.
hex_of() { printf '%s' "$1" | hex; }
scrambled=""  # the erase code as the record stores it: byte k XOR (49 + k)
i=49; for b in $(hex_of "$code" | sed 's/../0x& /g'); do scrambled+=$(printf '%02x' $((b ^ i))); i=$((i + 1)); done
record=""; sum=0  # data item 0x40.., the erase code, nine zeros, the check value
for i in $(seq 0 61); do
  if [ "$i" -lt 49 ]; then b=$((0x40 + i)); elif [ "$i" -lt 53 ]; then b=$((0x${scrambled:2*(i-49):2} ^ i)); else b=0; fi
  sum=$((sum + b)); record+=$(printf '%02x' $((b ^ i)))
done
check=$(((65536 - sum % 65536) % 65536)); record+=$(printf '%02x%02x' $((check & 255)) $((check >> 8)))
cat > s.json <<JSON
{"flash.password": "$password", "flash.0xffb19100": "0x$record",
 "memory.0x7f000376": "0x$(utf16 "$password" | hex)0000", "memory.0x7f0000b0": "0x$(hex_of "$code")"}
JSON
# The gate grants the text; the key store loads the factory record, erases
# it with the code and commits it again; diagnostic word NVS copies the
# password's page and the record's erase code into the mailbox; the flash
# blocks and the replies are dumped; the logs list what happened.
cat > steps.smm <<SMM
boot
smi 0xe3
log clear
mbox write 856 0x00000000
mbox write 884 $(printf '0x%02x' $((2 * ${#password})))
mbox write 33 0x42
expect call 1 == 1
expect mbox read 856 4 == 0x47524e54
mbox write 33 0x3a
mbox write 175 0x01
call 1
expect mbox read 175 1 == 0x00
mbox write 33 0x3b
mbox write 175 0x02
call 1
expect mbox read 175 1 == 0x00
mbox write 175 0x01
call 1
expect mbox read 175 1 == 0x00
log flash
log ec
mbox write 34 0x3a4e56533a0004
mbox write 32 0x1d
expect call 2 == 1
SMM
{ cat steps.smm; echo "mbox dump 34 32"; echo "mbox write 34 0x3a4e56533a3111"; echo "mbox write 32 0x1d"
  echo "expect call 2 == 1"; echo "mbox dump 34 32"; echo "read 0xffb18000 8192 --dump"; } > s.smm
mkdir out shown
scenario() {  # scenario DIR/NAME ARGS...: run and the shell over s.smm, qtest over its steps
  "$platsmm" run s.smm --engine "$engine" --machine s.json "${@:2}" > "$1.run" 2>&1 ||
    fail "run $* failed: $(tail -3 "$1.run")"
  "$platsmm" shell --engine "$engine" --machine s.json "${@:2}" < s.smm > "$1.shell" 2>&1 ||
    fail "shell $* failed: $(tail -3 "$1.shell")"
  local a qtest_args=()  # qtest answers every request itself: no --echo, its log instead
  for a in "${@:2}"; do [ "$a" = --echo ] || qtest_args+=("$a"); done
  grep -v -e '^log ' -e '^boot' steps.smm | sed 's/^expect \(.*\) == .*/\1/' |
    "$platsmm" qtest --stdio --engine "$engine" --machine s.json --log "$1.qtest-log" ${qtest_args[@]+"${qtest_args[@]}"} \
      > "$1.qtest" 2>&1 ||
    fail "qtest $* failed: $(tail -3 "$1.qtest")"
}
scenario out/plain
scenario out/echo --echo
scenario out/trace --trace
scenario out/full --trace --trace-format full
scenario out/json --json
scenario out/trace-json --trace --json
scenario out/trace-file --echo --trace --trace-file out/trace-file.txt
scenario out/chrome --trace-format chrome --trace-file out/chrome.json
"$platsmm" boot --engine "$engine" --machine s.json > out/boot.txt 2>&1
grep -q '^OK 0x1$' out/trace.qtest || fail "qtest did not grant the text"
grep -q -- '-- -- -- --' out/plain.run || fail "the dumps show no hidden bytes"
grep -q '<redacted>' out/chrome.json || fail "the Chrome trace shows no redacted access"

# forms LABEL HEX [TEXT]: how a secret of those bytes could show, as
# secret_leaks.awk reads them: its 4-byte windows in memory order (plain,
# spaced as hexdumps print them, and as the values of a run of accesses),
# its 4- and 8-byte windows as little-endian numbers, its text's 4-character
# windows.
forms() {
  local label="$1" h="$2" text="${3:-}" n=$((${#2} / 2)) g j w
  for ((j = 0; j + 4 <= n; j++)); do
    w=${h:2*j:8}
    printf '%s\th\t%s\n%s\th\t%s\n%s\ts\t%s\n' "$label" "$w" "$label" "$(sed 's/../& /g; s/ $//' <<< "$w")" "$label" "$w"
  done
  for g in 4 8; do
    for ((j = 0; j + g <= n; j++)); do
      printf '%s\th\t%s\n' "$label" "$(sed 's/../&\n/g' <<< "${h:2*j:2*g}" | tac | tr -d '\n')"
    done
  done
  for ((j = 0; j + 4 <= ${#text}; j++)); do printf '%s\tt\t%s\n' "$label" "${text:j:4}"; done
}
{
  for s in "$password" "$guess"; do
    forms "'$s'" "$(hex_of "$s")" "$s"
    forms "'$s' in UTF-16" "$(utf16 "$s" | hex)"
  done
  for s in "$code" "$wrong_code"; do forms "'$s'" "$(hex_of "$s")" "$s"; done
  forms "'$code' as stored" "$scrambled"
} > forms.tsv
awk -f "$(dirname "${BASH_SOURCE[0]}")/secret_leaks.awk" forms.tsv out/* out.log > leaks.txt ||
  fail "secrets shown:$(printf '\n  %s' "$(sort leaks.txt)")"
none_in out/*

# Each traced access to the text, the stored password or a stored erase code
# is <redacted>: M[886..1011], 0xffb18400..0xffb1843f, record bytes 49..52
# of the key record and of its backup.
awk -v musts="out.log out/full.run out/trace-json.qtest out/chrome.json" 'function num(h,   i, n) {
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
     BEGIN { split(musts, m, " "); for (i in m) must[m[i]] = 1 }
     { a = -1; for (i = 1; i < NF; i++) if ($i ~ /^(\| )?mem-(read|write)$/) { a = num($(i + 1)); break } }
     /"type":"access"/ && match($0, /"address":[0-9]+/) { a = substr($0, RSTART + 10, RLENGTH - 10) + 0 }
     match($0, /"name":"mem-[a-z]+ 0x[0-9a-f]+/) { t = substr($0, RSTART, RLENGTH); sub(/.* /, "", t); a = num(t) }
     a >= 0 && secret(a) { seen[FILENAME]++; if ($0 !~ /<redacted>/) { print "not redacted: " $0; bad = 1 } }
     END {
       for (f in must) if (!(f in seen)) { print f ": no traced access to a secret at all"; bad = 1 }
       exit bad
     }' out.log out/* ||
  fail "a secret's bytes are traced in the clear"
# --show-secrets shows each of them, to the same checks: the tools' steps
# and the driver's accesses in the trace, the dumps.
scenario shown/trace --trace --show-secrets
scenario shown/chrome --trace-format chrome --trace-file shown/chrome.json --show-secrets
for mode in "--trace" "--trace --json"; do
  # shellcheck disable=SC2086
  "$platsmm" password check --password-file wrong.txt --engine "$engine" --machine m.json --fresh $mode --show-secrets \
    >> shown/tools.log 2>&1 || true
  "$platsmm" keystore commit key.bin --erase-code-file wrong_code.txt --engine "$engine" --machine m.json --fresh $mode \
    --show-secrets >> shown/tools.log 2>&1
done
awk -f "$(dirname "${BASH_SOURCE[0]}")/secret_leaks.awk" forms.tsv shown/* > shown.txt && fail "--show-secrets shows nothing"
for f in shown/trace.run shown/trace.shell shown/trace.qtest shown/chrome.json; do
  for what in "'$password'" "'$password' in UTF-16" "'$code'" "'$code' as stored"; do
    grep -q -F "$f: $what as" shown.txt || fail "--show-secrets does not show $what in $f"
  done
done
for what in "'$guess' in UTF-16" "'$wrong_code'"; do
  grep -q -F "shown/tools.log: $what as" shown.txt || fail "--show-secrets does not show $what in the tools' output"
done
echo "secrets ($engine): none found; --show-secrets shows them"
