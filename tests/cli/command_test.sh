#!/usr/bin/env bash
# The platsmm command as a user meets it: help, unknown subcommands, the
# shell, machine files and `machine show`, engines.
#   command_test.sh PLATSMM BUILD_DIR CMAKE
set -euo pipefail
platsmm="$1"
build="$2"
cmake="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }

# help: the verbs with one line each, a verb, a subcommand, the knobs.
out="$("$platsmm" help)"
has "$out" "mbox write OFF 0xBYTES"
has "$out" "log count KIND ADDR"
has "$out" "machine show"
has "$out" "run scenario scripts"
has "$("$platsmm" help mbox)" "mbox read OFF COUNT"
has "$("$platsmm" help run)" "--trace"
has "$("$platsmm" help set)" "service.NAME"
has "$("$platsmm" help machine show)" "effective machine"
# The catalogue: sub-functions, function and command codes, the mailbox map.
has "$("$platsmm" help smi)" "0xe4  OS level report"
has "$("$platsmm" help call)" "0x97  request              hci::FeatureRegisters"
has "$("$platsmm" help mbox)" "M[32]           1  kCommand"
out="$(printf 'boot\nsmi 0xe3\ncall 5\nsmi 0x55\n' | "$platsmm" run --echo -)"
has "$out" "call 5                         -> OK 0x0  (not served: no function code 0x05)"
has "$out" "(not served: no sub-function 0x55)"
set +e
out="$("$platsmm" help frobnicate 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "help of nothing: exit $rc"

# An unknown subcommand is answered with the nearest ones.
set +e
out="$("$platsmm" rnu 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "unknown subcommand: exit $rc"
has "$out" "'rnu' is not a platsmm command"
has "$out" "run"

# The shell answers every line and goes on after an error; from a pipe it
# then exits 1, as a script would.
set +e
out="$(printf 'help mbox\nbogus\nboot\nexpect mbox read 798 1 == 0x42\nmbox read 798 1\nquit\nmbox read 0 1\n' | "$platsmm" shell)"; rc=$?
set -e
[ "$rc" = 1 ] || fail "shell after an ERR on a pipe: exit $rc"
printf 'boot\nmbox read 798 1\n' | "$platsmm" shell >/dev/null || fail "shell without an ERR on a pipe failed"
has "$out" "mbox write OFF 0xBYTES"
has "$out" "ERR shell:2: unknown verb 'bogus'"
has "$out" "ERR shell:4: expectation failed"
has "$out" "OK 0x69"
[ "$(printf '%s\n' "$out" | grep -c '^OK')" = 3 ] || fail "the shell did not stop at quit: $out"

# Answers (standard output) and warnings and the stop (standard error)
# keep the order they happened in when both go to one pipe.
printf '{"kbc.obf-never": true}' > "$work/kbc.json"
printf 'boot\nsmi 0xe3\nsmi 0xfe\ninb 0x70\nexpect inb 0x70 == 0x1234\ninb 0x70\n' > "$work/order.smm"
set +e
out="$("$platsmm" run --machine "$work/kbc.json" "$work/order.smm" 2>&1)"
set -e
order="$(printf '%s\n' "$out" | sed -e 's/^OK.*/answer/' -e 's/^ERR .*order.smm:5: expectation failed.*/failed/' \
  -e 's/^platsmm: .*order.smm:3: warning: .*/warning 3/' -e 's/^platsmm: .*order.smm:5: stopped.*/stopped 5/' | tr '\n' ',')"
[ "$order" = "answer,answer,answer,warning 3,warning 3,answer,failed,stopped 5," ] || fail "output out of order ($order): $out"

# Fed through pipes by a program that waits for each answer before it
# writes the next line, the shell and `run -` answer as they go (a
# held-back answer leaves both sides waiting).
for command in shell "run -"; do
  # shellcheck disable=SC2086
  coproc feed { "$platsmm" $command; }
  for line in boot "smi 0xe3" "mbox read 798 1"; do
    printf '%s\n' "$line" >&"${feed[1]}"
    IFS= read -r -t 300 answer <&"${feed[0]}" || fail "$command: no answer to '$line' while the next line was awaited"
    case "$answer" in OK*) ;; *) fail "$command: '$line' answered '$answer'" ;; esac
  done
  [ "$answer" = "OK 0x69" ] || fail "$command: mbox read 798 1 answered '$answer'"
  exec {feed[1]}>&-
  wait "$feed_PID" || fail "$command fed through pipes exited non-zero"
done

# machine show prints a machine file; loaded back it shows the same machine.
printf '{"ec": {"ram.0x40": "0x00", "ibf-delay-ns": 2000}, "service.flash": "failing"}\n' > "$work/m.json"
"$platsmm" machine show --machine "$work/m.json" > "$work/show.json"
has "$(cat "$work/show.json")" '"ec.ram.0x40": "0x00"'
has "$(cat "$work/show.json")" '"service.flash": "failing"'
"$platsmm" machine show --machine "$work/show.json" | cmp - "$work/show.json" || fail "machine show does not round-trip"
printf 'expect ec ram read 0x40 1 == 0x00\nexpect boot == 0\n' | "$platsmm" run --machine "$work/show.json" - >/dev/null ||
  fail "the shown machine does not run"
printf '{"ec.ram.0x40": "0x0g"}\n' > "$work/bad.json"
set +e
out="$("$platsmm" run --machine "$work/bad.json" - < /dev/null 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "bad machine file: exit $rc"
has "$out" "$work/bad.json"
has "$out" "ec.ram.0x40"

# machine show --changed: only what differs, and the same machine loaded back.
[ "$("$platsmm" machine show --changed)" = "{}" ] || fail "the default machine shows changes"
"$platsmm" machine show --changed --machine "$work/m.json" > "$work/changed.json"
has "$(cat "$work/changed.json")" '"service.flash": "failing"'
case "$(cat "$work/changed.json")" in *'"ec.stuck-ibf"'*) fail "--changed lists what did not change" ;; esac
"$platsmm" machine show --machine "$work/changed.json" | cmp - "$work/show.json" || fail "--changed does not give the machine back"
# A mistyped key gets the nearest ones; malformed JSON its line and column.
printf '{"ec": {"stuk-ibf": true}}\n' > "$work/typo.json"
set +e
out="$("$platsmm" machine show --machine "$work/typo.json" 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "mistyped key: exit $rc"
has "$out" "unknown key 'ec.stuk-ibf'; did you mean 'ec.stuck-ibf'"
printf '{\n  "ec.features": "0x01",\n}\n' > "$work/comma.json"
set +e
out="$("$platsmm" run --machine "$work/comma.json" - < /dev/null 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "malformed JSON: exit $rc"
has "$out" "$work/comma.json:3:1: not valid JSON: a comma before '}'"

# Engines come from one table; an unknown one is refused.
set +e
out="$(printf 'boot\n' | "$platsmm" run --engine bogus - 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "unknown engine: exit $rc"
has "$out" "unknown engine 'bogus'"

# The emulator's libraries are loaded only for a run on the image engine,
# from the module beside the program or, installed, from lib/platsmm.
printf 'boot\n' | LD_DEBUG=files "$platsmm" run - > /dev/null 2> "$work/loaded.log"
if grep -q -E 'libunicorn|libcapstone' "$work/loaded.log"; then fail "a native run loaded the emulator"; fi
printf 'boot\n' | LD_DEBUG=files "$platsmm" run --engine image - > /dev/null 2> "$work/loaded.log"
grep -q 'libunicorn' "$work/loaded.log" || fail "an image run did not load the emulator"
"$cmake" --install "$build" --prefix "$work/installed" > /dev/null
has "$(printf 'boot\nsmi 0xe3\n' | "$work/installed/bin/platsmm" run --engine image --echo -)" "smi 0xe3"
mkdir "$work/alone"
cp "$platsmm" "$work/alone/platsmm"
set +e
out="$(printf 'boot\n' | "$work/alone/platsmm" run --engine image - 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "image engine without its module: exit $rc"
has "$out" "the image engine cannot be loaded: platsmm_image_engine.so is neither at $work/alone"
has "$(printf 'boot\n' | "$work/alone/platsmm" run -)" "OK"

# Several scripts: each starts on a freshly powered-on machine with the
# driver not loaded; CMOS carries over, as over a power cycle. A failing
# script stops the run, and the scripts after it do not run.
printf 'cmos write 1 0x40 0x5a\nmbox write 34 0x77\nboot\n' > "$work/a.smm"
printf 'expect cmos read 1 0x40 1 == 0x5a\nexpect mbox read 34 1 == 0x00\nexpect boot == 0\n' > "$work/b.smm"
printf 'expect mbox read 798 1 == 0x42\n' > "$work/c.smm"
printf 'mbox write 0 0x01\n' > "$work/d.smm"
"$platsmm" run "$work/a.smm" "$work/b.smm" >/dev/null || fail "two scripts in one run"
set +e
out="$("$platsmm" run "$work/a.smm" "$work/c.smm" "$work/d.smm" 2>&1)"; rc=$?
set -e
[ "$rc" = 1 ] || fail "failing script: exit $rc"
has "$out" "c.smm:1: expectation failed"
[ "$(printf '%s\n' "$out" | tail -n 1 | grep -c 'c.smm:1: stopped')" = 1 ] || fail "a script after the failing one ran: $out"

# --echo: each command with its file and line before its answer, UEFI
# statuses named, '##' headings printed, each ERR once; the same script
# without --echo answers as before.
printf '## Start-up\nboot\ncall 3\n' > "$work/echo.smm"
out="$("$platsmm" run "$work/echo.smm" 2>&1 || true)"
has "$out" "OK 0x0"
case "$out" in *"Start-up"*|*"EFI_SUCCESS"*|*"echo.smm:2 "*) fail "answers without --echo changed: $out" ;; esac
set +e
out="$("$platsmm" run --echo "$work/echo.smm" 2>"$work/echo.err")"; rc=$?
set -e
[ "$rc" = 1 ] || fail "--echo with an ERR: exit $rc"
[ "$(printf '%s\n' "$out" | head -n 2 | tail -n 1)" = "Start-up" ] || fail "no heading: $out"
has "$out" "echo.smm:2"
grep -q '^echo.smm:2  *boot  *-> OK 0x0  EFI_SUCCESS$' <<< "$out" || fail "boot not echoed: $out"
grep -q '^echo.smm:3  *call 3  *-> ERR no mailbox callback' <<< "$out" || fail "call not echoed: $out"
[ "$(cat "$work/echo.err" - <<<"$out" | grep -c 'no mailbox callback')" = 1 ] || fail "the ERR was printed more than once"
has "$(cat "$work/echo.err")" "echo.smm:3: stopped"

# include: an included script's ERR is printed once, at its own line, and
# stops the including script.
printf 'boot\ninclude inner.smm\nboot\n' > "$work/outer.smm"
printf 'smi 0xe3\noutb 0x7g 1\n' > "$work/inner.smm"
set +e
out="$("$platsmm" run "$work/outer.smm" 2>"$work/include.err")"; rc=$?
set -e
[ "$rc" = 1 ] || fail "failing include: exit $rc"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "ERR $work/inner.smm:2: bad number '0x7g' for PORT" ] || fail "include ERR: $out"
[ "$(printf '%s\n' "$out" | grep -c ERR)" = 1 ] || fail "include ERR printed twice: $out"
has "$(cat "$work/include.err")" "inner.smm:2: stopped: bad number"
printf 'include self.smm\n' > "$work/self.smm"
set +e
out="$("$platsmm" run "$work/self.smm" 2>&1)"; rc=$?
set -e
[ "$rc" = 1 ] || fail "self include: exit $rc"
has "$out" "includes nest more than 16 deep"

# --json: one JSON record per answer, naming the script and line.
out="$(printf 'boot\nmbox read 798 1\n' | "$platsmm" run --json -)"
has "$out" '{"type":"answer","file":"<stdin>","line":2,"command":"mbox read 798 1","status":"OK","value":"0x69"}'

# boot still reports start-up, and what SMRAM the driver can know: the
# default machine's SMRR pair and SMM access service, or, with neither,
# that it refuses every range from outside.
out="$("$platsmm" boot)"
has "$out" "in-SMM pass"
has "$out" "SMM access service  0x02000000..0x03ffffff"
has "$("$platsmm" help set)" "smm-access.map"
printf '{"service.smm-access": "absent", "msr.0x1f3": "0xfe000000"}' > "$work/nosmram.json"
has "$("$platsmm" boot --machine "$work/nosmram.json")" "none known: the driver refuses every range from outside SMM"
# A script that cannot be read is named.
set +e
out="$("$platsmm" run "$work/none.smm" 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "missing script: exit $rc"
has "$out" "none.smm: cannot be read: No such file or directory"
printf 'include nowhere.smm\n' > "$work/inc.smm"
set +e; out="$("$platsmm" run "$work/inc.smm" 2>&1)"; set -e
has "$out" "nowhere.smm': No such file or directory"

# --json on every command: one JSON object a line, numbers as numbers, and
# errors as a JSON record too (with the message on standard error).
json_ok() { printf '%s\n' "$1" | while IFS= read -r l; do
  [ -z "$l" ] || printf '%s' "$l" | jq -e . >/dev/null 2>&1 || fail "not JSON: $l"; done; }
out="$("$platsmm" boot --json)"
json_ok "$out"
has "$out" '"type":"result","outer_status":0,"inner_ran":true,"inner_status":0'
[ "$("$platsmm" machine show --file --json | jq -r '."service.smm-base"')" = present ] || fail "machine show --file --json"
json_ok "$("$platsmm" machine show --json)"
out="$(printf 'boot\nmbox read 798 1\n' | "$platsmm" run --json -)"
json_ok "$out"
has "$out" '"command":"boot","status":"OK","value":0}'
set +e; out="$("$platsmm" run --json "$work/none.smm" 2>/dev/null)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "missing script under --json: exit $rc"
json_ok "$out"
has "$out" '{"type":"error","error":"'"$work"'/none.smm: cannot be read: No such file or directory"}'
set +e; out="$("$platsmm" bootorder set hdx --fresh --json 2>/dev/null)"; set -e
has "$out" "{\"type\":\"error\",\"error\":\"unknown boot device 'hdx'"
echo "command: all cases passed"
