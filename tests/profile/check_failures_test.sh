#!/usr/bin/env bash
# The checks of CI as they fail. The access guard: a call that makes more
# accesses to a device than the counts file records fails, naming the call
# and the device; so does a call the file does not record, and, on a
# machine that makes calls slow, a call over budget without a stated bound.
# The footprint check: an image grown past its budget fails by name, and
# without the stack-usage output of the image's compile nothing is judged.
#   check_failures_test.sh PLATSMM COUNTS_FILE IMAGE
set -euo pipefail
platsmm="$1"
counts="$2"
image="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }
check() {  # check EXPECTED_RC ARGS...: runs the guard, leaves its stderr in $out
  local want="$1"; shift
  set +e
  out="$("$platsmm" profile "$@" 2>&1 >/dev/null)"; local rc=$?
  set -e
  [ "$rc" = "$want" ] || fail "profile $*: exit $rc, expected $want: $out"
}

# The EC of sub-function 0xE4 recorded with one access fewer than it makes.
grep -q $'^smi 0xe4\tport:ec\t' "$counts" || fail "no port:ec line for smi 0xe4 in $counts"
awk -F'\t' 'BEGIN { OFS = "\t" } $1 == "smi 0xe4" && $2 == "port:ec" { $3 = $3 - 1 } { print }' "$counts" > "$work/fewer.tsv"
check 1 --only "smi 0xe4" --check "$work/fewer.tsv"
has "$out" "FAIL: smi 0xe4: port:ec grew from"
has "$out" "(+1)"
# A device the file does not list for the call counts as recorded with 0.
grep -v $'^smi 0xe4\tmemory:setup-data\t' "$counts" > "$work/missing.tsv"
check 1 --only "smi 0xe4" --check "$work/missing.tsv"
has "$out" "FAIL: smi 0xe4: memory:setup-data grew from 0 to"
# More recorded than made is a note, not a failure.
awk -F'\t' 'BEGIN { OFS = "\t" } $1 == "smi 0xe4" && $2 == "port:ec" { $3 = $3 + 5 } { print }' "$counts" > "$work/more.tsv"
check 0 --only "smi 0xe4" --check "$work/more.tsv"
has "$out" "note: smi 0xe4: port:ec fell from"
# A call not recorded at all.
grep -v '^smi 0xe4' "$counts" > "$work/absent.tsv"
check 1 --only "smi 0xe4" --check "$work/absent.tsv"
has "$out" "FAIL: smi 0xe4: not in the counts file"
# A malformed file.
printf 'smi 0xe4 port:ec 6\n' > "$work/bad.tsv"
check 2 --only "smi 0xe4" --check "$work/bad.tsv"
has "$out" "counts file line 1"

# An EC that takes 200 us a byte: the EC calls go over budget, and nothing
# bounds that in what they are built to do.
printf '{"ec.ibf-delay-ns": "200us"}\n' > "$work/slow-ec.json"
check 1 --only "smi 0xe4" --machine "$work/slow-ec.json" --check "$counts"
has "$out" "FAIL: smi 0xe4:"
has "$out" "with no stated bound"

# An image of 33,000 bytes on disk.
cp "$image" "$work/big.efi"
truncate -s 33000 "$work/big.efi"
set +e
out="$("$platsmm" footprint --check --image "$work/big.efi" 2>&1)"; rc=$?
set -e
[ "$rc" = 1 ] || fail "an image of 33,000 bytes: exit $rc: $out"
has "$out" "FAIL: PlatSmm.efi on disk: 33000 bytes, over the budget of 24576"

mkdir "$work/empty"
set +e
out="$("$platsmm" footprint --check --stack-usage "$work/empty" 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "no stack-usage output: exit $rc: $out"
has "$out" "no stack-usage output"
echo "check_failures_test: ok"
