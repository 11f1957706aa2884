#!/usr/bin/env bash
# The Chrome trace as a viewer no one here wrote reads it: a short run of
# SMIs and mailbox calls traced to a file, opened in speedscope in headless
# Chromium, and what speedscope imported (its own export) held against the
# run: one span a traced boot, SMI and call on the SMM track, in order,
# none inside another, each as long as the residency the run answered,
# nothing of the stretch with the trace off, the clock going on across the
# reboot; the slow EC's status polls as spans on the ec track.
# Skips (77) when node, Chromium or the viewer's modules are missing
# (scripts/setup.sh installs them).
#   speedscope_test.sh PLATSMM ENGINE MODULES_DIR
set -euo pipefail
platsmm="$1"
engine="$2"
modules="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v node >/dev/null || skip "node is not installed"
chromium="${PLATSMM_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
[ -n "$chromium" ] || skip "chromium is not installed"
[ -f "$modules/speedscope/package.json" ] && [ -f "$modules/puppeteer-core/package.json" ] ||
  skip "speedscope and puppeteer-core are not in $modules (scripts/setup.sh installs them)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
answers="$("$platsmm" run --engine "$engine" --trace-format chrome --trace-file "$work/trace.json" \
           "$here/traced_calls.smm")" || fail "the run failed: $answers"
PLATSMM_VIEWER_MODULES="$modules" PLATSMM_CHROMIUM="$chromium" \
  node "$here/speedscope.mjs" export "$work/trace.json" "$work/viewer.json" || fail "speedscope did not open the trace"

# The residencies the run answered (the lines after boot/reboot/smi/call), in microseconds.
mapfile -t residency < <(paste -d ' ' <(grep -v '^ *#' "$here/traced_calls.smm" | grep -v '^ *$') <(printf '%s\n' "$answers") |
                         awk '$1 == "residency" { print $3 / 1000 }')
[ "${#residency[@]}" = 10 ] || fail "expected 10 residencies from the run, got ${#residency[@]}: $answers"

jq -e '.exporter | startswith("speedscope@")' "$work/viewer.json" >/dev/null || fail "not speedscope's export"
# The SMM track's spans as the viewer holds them: [name, open, close, depth].
spans="$(jq -c '.shared.frames as $f | .profiles[] | select(.name | endswith(", SMM (tid 1)")) |
                [foreach .events[] as $e ({depth: 0};
                   if $e.type == "O" then .depth += 1 | .open = $e.at | .out = null
                   else .out = [($f[$e.frame].name | split(" {")[0]), .open, $e.at, .depth] | .depth -= 1 end;
                   .out | select(. != null))]' "$work/viewer.json")"
[ -n "$spans" ] || fail "speedscope shows no SMM track: $(jq -c '[.profiles[].name]' "$work/viewer.json")"
names="$(jq -r 'map(.[0]) | join(",")' <<<"$spans")"
expected="boot,smi 0xe3,call 0x03,smi 0xe4,boot,smi 0xe3,call 0x02,smi 0xe4"
[ "$names" = "$expected" ] || fail "speedscope's SMM spans: '$names', expected '$expected'"
jq -e 'all(.[]; .[3] == 1)' <<<"$spans" >/dev/null || fail "speedscope nests SMM spans inside others: $spans"
jq -e '. as $s | all(range(1; length); $s[.][1] >= $s[. - 1][2])' <<<"$spans" >/dev/null ||
  fail "a span starts before the one before it ends: $spans"
jq -e '.[0][1] == 0' <<<"$spans" >/dev/null || fail "the first boot does not start the time line: $spans"
# Residencies 0..3 and 6..9 are the traced spans; 4 and 5 the untraced SMI and call.
traced="$(printf '%s\n' "${residency[@]:0:4}" "${residency[@]:6:4}" | jq -s -c .)"
jq -e --argjson r "$traced" '. as $s | all(range(length); ($s[.][2] - $s[.][1] - $r[.]) | fabs < 1e-6)' <<<"$spans" \
  >/dev/null || fail "span lengths in speedscope $(jq -c 'map(.[2] - .[1])' <<<"$spans") are not the residencies $traced"
# The untraced SMI and call took time: the reboot's boot starts after them.
gap="$(jq -n "${residency[4]} + ${residency[5]}")"
jq -e --argjson gap "$gap" '.[4][1] - .[3][2] >= $gap - 1e-6' <<<"$spans" >/dev/null ||
  fail "the reboot's boot starts less than the untraced ${gap}us after the SMI before: $spans"

# The slow EC's polls of its status register: runs on the ec track.
polls="$(jq '[.shared.frames as $f | .profiles[] | select(.name | test(", ec \\(tid [0-9]+\\)$")) |
              .events[] | select(.type == "O") | $f[.frame].name | select(test("^io-read 0x66 ec-status"))] | length' \
         "$work/viewer.json")"
[ "$polls" -gt 0 ] || fail "speedscope shows no EC status polls on an ec track: $(jq -c '[.profiles[].name]' "$work/viewer.json")"
echo "speedscope: ${names//,/, }; $polls EC status poll runs"
