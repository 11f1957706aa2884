#!/usr/bin/env bash
# platsmm profile's selection and order: --sort puts the costliest first,
# --top keeps the first N, an --only that matches nothing and a --check
# file that cannot be read are refused before anything runs.
#   profile_options_test.sh PLATSMM
set -euo pipefail
platsmm="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
calls() { sed -n '/^call  /,/^$/p' | sed '1d;/^$/d' | cut -c1-36 | sed 's/ *$//'; }

# The pointing-device scan with nothing answering is the longest call.
first="$("$platsmm" profile --sort residency --top 2 | calls)"
[ "$(printf '%s\n' "$first" | wc -l)" = 2 ] || fail "--top 2 printed: $first"
[ "$(printf '%s\n' "$first" | head -n 1)" = "smi 0xfe, no device" ] || fail "--sort residency: $first"
# By name: sorted as sort(1) sorts them in the C locale.
names="$("$platsmm" profile --sort name | calls)"
[ "$names" = "$(printf '%s\n' "$names" | LC_ALL=C sort)" ] || fail "--sort name is not sorted"
[ "$(printf '%s\n' "$names" | wc -l)" -gt 100 ] || fail "--sort name lost calls"

# refused ARGS... REASON: exit 2, the reason on standard error, nothing on standard output.
refused() {
  local reason="${*: -1}" out err rc
  set +e
  out="$("$platsmm" profile "${@:1:$#-1}" 2>err)"; rc=$?
  set -e
  err="$(cat err)"
  [ "$rc" = 2 ] || fail "${*:1:$#-1}: exit $rc"
  [ -z "$out" ] || fail "${*:1:$#-1}: it ran: $out"
  case "$err" in *"$reason"*) ;; *) fail "${*:1:$#-1}: expected '$reason' in: $err" ;; esac
}
refused --only no-such-call "no profiled call's name contains 'no-such-call'"
refused --check /nonexistent/counts.tsv "platsmm: /nonexistent/counts.tsv: cannot be read: No such file or directory"
refused --sort speed "--sort: speed not in {residency,accesses,stack,name}"
echo PASS
