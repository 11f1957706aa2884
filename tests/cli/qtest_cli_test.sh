#!/usr/bin/env bash
# `platsmm qtest --stdio` replays the qtest session of tests/qtest/session.txt
# on both engines: the requests ("> ") in, exactly the replies ("< ") out;
# and it is told which stream to serve.
#   qtest_cli_test.sh PLATSMM SESSION
set -euo pipefail
platsmm="$1"
session="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sed -n 's/^> //p' "$session" > "$work/requests"
sed -n 's/^< //p' "$session" > "$work/replies"
for engine in native image; do
  "$platsmm" qtest --stdio --engine "$engine" < "$work/requests" > "$work/got-$engine" 2> "$work/err-$engine" ||
    fail "$engine: exit $?: $(cat "$work/err-$engine")"
  diff "$work/replies" "$work/got-$engine" > "$work/diff" || fail "$engine replies differ:
$(cat "$work/diff")"
done

# Traces and text stay off the protocol's stream.
printf 'readb 0x7f00031e\nlog flash\n' | "$platsmm" qtest --stdio --trace > "$work/out" 2> "$work/err"
[ "$(cat "$work/out")" = "$(printf 'OK 0x0000000000000069\nOK 0')" ] || fail "protocol stream: $(cat "$work/out")"
grep -q "boot: " "$work/err" || fail "the trace did not go to standard error"

set +e
out="$("$platsmm" qtest < /dev/null 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "qtest without a stream: exit $rc"
case "$out" in *"either --stdio or --socket PATH"*) ;; *) fail "not told: $out" ;; esac
echo "qtest: all cases passed"
