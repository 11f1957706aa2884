#!/usr/bin/env bash
# The trace options and `run --repeat` as a user meets them: the trace in a
# file of its own, the Chrome trace file, filters refused with a reason,
# functions named on the image engine, repeated runs carrying their state,
# and no progress bar on a pipe.
#   trace_cli_test.sh PLATSMM
set -euo pipefail
platsmm="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }

printf 'boot\nsmi 0xe3\ncall 2\n' > "$work/a.smm"

# --trace-file: the answers on standard output, the trace in the file.
out="$("$platsmm" run --trace --trace-file "$work/trace.txt" "$work/a.smm")"
[ "$out" = "$(printf 'OK 0x0\nOK\nOK 0x0')" ] || fail "answers mixed with the trace: $out"
has "$(cat "$work/trace.txt")" "smi 0xe3: 9.000us in SMM, 9 accesses (cmos 7, apm 2)"
has "$(cat "$work/trace.txt")" "io-write  0x72       0xcb       cmos1 index 0x4b"

# The Chrome trace needs its file; given one it is a JSON object.
set +e
out="$("$platsmm" run --trace-format chrome "$work/a.smm" 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "chrome trace without a file: exit $rc"
has "$out" "--trace-file"
out="$("$platsmm" run --trace-format chrome --trace-file "$work/t.json" "$work/a.smm" "$work/a.smm" 2>&1)" ||
  fail "chrome trace: $out"
[ "$out" = "$(printf 'OK 0x0\nOK\nOK 0x0\nOK 0x0\nOK\nOK 0x0')" ] || fail "answers of a chrome-traced run: $out"
head -c 40 "$work/t.json" | grep -q '^{"displayTimeUnit":"ns","traceEvents":\[' || fail "not a trace object"
[ "$(tail -n 1 "$work/t.json")" = "]}" ] || fail "the trace file is not closed"
[ "$(grep -c '"cat":"smm","ph":"X"' "$work/t.json")" = 4 ] || fail "not one span per SMI and call"
has "$(cat "$work/t.json")" '"args":{"name":"'"$work"'/a.smm"}'

# A filter term that is nothing known is refused before anything runs.
set +e
out="$("$platsmm" run --trace-filter kbd "$work/a.smm" 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "bad filter: exit $rc"
has "$out" "trace filter term 'kbd' is not an access kind, a device or an address range; did you mean 'kbc'?"
case "$out" in *OK*) fail "a script ran with a bad filter: $out" ;; esac
has "$("$platsmm" run --trace-filter io-write,0x72-0x73 "$work/a.smm")" "cmos1 index 0x4b"

# --trace-functions: on the image engine each access names the driver
# function behind it, from the link map beside the image; the native
# engine's trace has no such names.
out="$("$platsmm" run --engine image --trace-functions "$work/a.smm")"
has "$out" "apm status  [core::SwSmiDispatcher+0x"
has "$out" "cmos1 index 0x4b  [hw::"
case "$("$platsmm" run --trace-functions "$work/a.smm")" in *"[core::"*) fail "native trace names functions" ;; esac

# --repeat N runs the list N times over, state carrying as between
# scripts; on a pipe it prints no progress.
printf 'cmos read 1 0x40 1\ncmos write 1 0x40 0x%s\n' 5a > "$work/b.smm"
"$platsmm" run --repeat 3 "$work/b.smm" > "$work/out.txt" 2> "$work/err.txt"
[ "$(cat "$work/out.txt")" = "$(printf 'OK 0x00\nOK\nOK 0x5a\nOK\nOK 0x5a\nOK')" ] || fail "repeat: $(cat "$work/out.txt")"
[ ! -s "$work/err.txt" ] || fail "something on a piped standard error: $(cat "$work/err.txt")"
out="$(printf 'mbox read 798 1\n' | "$platsmm" run --repeat 2 -)"
[ "$out" = "$(printf 'OK 0x00\nOK 0x00')" ] || fail "standard input repeated: $out"
printf 'bogus\n' > "$work/bad.smm"
set +e
out="$("$platsmm" run --repeat 5 "$work/bad.smm" 2>&1)"; rc=$?
set -e
[ "$rc" = 1 ] || fail "repeat of a failing script: exit $rc"
[ "$(printf '%s\n' "$out" | grep -c "unknown verb")" = 2 ] || fail "a failing repetition did not stop the run: $out"
# The Chrome trace of one script with reboots: one time line that only
# moves forward, the SMM spans one after the other, every access inside a
# span; an SMI while the trace is off leaves no span and no access.
printf 'boot\nsmi 0xe4\nreboot\nsmi 0xe4\ntrace off\nsmi 0xe4\ntrace on\nreboot\nsmi 0xe3\ncall 3\n' > "$work/reboots.smm"
"$platsmm" run --trace-format chrome --trace-file "$work/r.json" "$work/reboots.smm" >/dev/null
spans='[.traceEvents[] | select(.ph == "X" and .tid == 1)] | sort_by(.ts)'
[ "$(jq "$spans | map(.name) | join(\",\")" "$work/r.json")" = '"boot,smi 0xe4,boot,smi 0xe4,boot,smi 0xe3,call 0x03"' ] ||
  fail "chrome trace spans: $(jq -c "$spans | map(.name)" "$work/r.json")"
overlaps="$(jq "$spans | . as \$s | [range(1; length) | select(\$s[.].ts < \$s[. - 1].ts + \$s[. - 1].dur - 0.001)] | length" "$work/r.json")"
[ "$overlaps" = 0 ] || fail "chrome trace: $overlaps spans start before the one before ends: $(jq -c "$spans | map([.ts, .dur])" "$work/r.json")"
outside="$(jq "($spans) as \$s | [.traceEvents[] | select((.ph == \"i\" or .ph == \"X\") and .tid > 1) | .ts as \$t |
             select([\$s[] | select(\$t >= .ts - 0.001 and \$t <= .ts + .dur + 0.001)] | length == 0)] | length" "$work/r.json")"
[ "$outside" = 0 ] || fail "chrome trace: $outside accesses lie outside every SMM span"
echo "trace: all cases passed"
