#!/usr/bin/env bash
# A device that never answers or a call over the SMM budget is said by
# every tool and by `run`, naming the device and the time; a tool whose
# answer came from the device that timed out exits 3, one whose answer did
# not (start-up waited the EC out, the boot order is in CMOS) exits 0.
#   timeouts_test.sh PLATSMM [ENGINE]
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh" "$@"
printf '{"ec.obf-never": true}' > obf.json
printf '{"ec.stuck-ibf": true}' > ibf.json
printf '{"kbc.obf-never": true}' > kbc.json
printf '{"ec.obf-delay-ns": "100us"}' > slow.json

# machine | command | exit | in standard error | not in standard error
cases=(
  "obf.json|diag ECS 0x10|3|call 0x02: the EC (port 0x66) never answered (its output-full bit stayed clear): a wait ran to its bound of 16,777,215 status reads, 16.777s|"
  "obf.json|diag ECS 0x10|3|the answer above came from a device that never answered|"
  "obf.json|bootorder show|0|boot smm: the EC (port 0x66) never answered|call 0x"
  "ibf.json|diag ECS 0x10|3|the EC (port 0x66) did not take a byte (its input-full bit stayed set)|"
  "slow.json|battery|0|over the 150.000us budget|never answered"
  "obf.json|boot|3|boot smm: the EC (port 0x66) never answered|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r machine command want in notin <<<"$c"
  set +e
  # shellcheck disable=SC2086
  err="$(tool $command --machine "$machine" 2>&1 >/dev/null)"; rc=$?
  set -e
  [ "$rc" = "$want" ] || fail "$command on $machine: exit $rc, expected $want: $err"
  has "$err" "$in"
  if [ -n "$notin" ]; then case "$err" in *"$notin"*) fail "$command on $machine: '$notin' in: $err" ;; esac; fi
done

# --json: the result says it, as numbers, and the exit code still does.
set +e
out="$(tool diag ECS 0x10 --machine obf.json --json 2>/dev/null)"; rc=$?
set -e
[ "$rc" = 3 ] || fail "diag --json: exit $rc"
has "$out" '"context":"call 0x02","kind":"timed-out","device":"ec","port":102'
has "$out" '"waits":1,"reads":16777215,"wait_ns":1677721'
has "$out" '"timed_out":true'

# The keyboard controller with nothing behind it: every wait of the
# pointing-device identification, counted in one line.
printf 'boot\nsmi 0xe3\nsmi 0xfe\n' > kbc.smm
err="$("$platsmm" run --engine "$engine" --machine kbc.json kbc.smm 2>&1 >/dev/null)"
has "$err" "kbc.smm:3: warning: smi 0xfe: the keyboard controller (port 0x64) never answered (its output-full bit stayed clear): 7 waits ran to their bound of 65,536 status reads"
# run keeps its answers and its exit (scripts hold time-outs with expect);
# --echo says the warning under its answer, --json in it.
out="$("$platsmm" run --engine "$engine" --machine kbc.json kbc.smm --echo 2>/dev/null)"
has "$out" "  (warning: smi 0xfe: the keyboard controller (port 0x64) never answered"
out="$("$platsmm" run --engine "$engine" --machine kbc.json kbc.smm --json 2>/dev/null)"
has "$out" '"command":"smi 0xfe","status":"OK","warnings":["smi 0xfe: the keyboard controller'
# A machine whose devices answer says nothing.
err="$("$platsmm" run --engine "$engine" kbc.smm 2>&1 >/dev/null)"
[ -z "$err" ] || fail "warnings on the default machine: $err"
echo "PASS"
