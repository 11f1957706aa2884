#!/usr/bin/env bash
# The footprint check fails on a figure over its budget, naming it: an image
# grown past 32 KB on disk; and refuses to judge without the stack-usage
# output of the image's compile.
#   footprint_test.sh PLATSMM IMAGE
set -euo pipefail
platsmm="$1"
image="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }

cp "$image" "$work/big.efi"
truncate -s 33000 "$work/big.efi"
set +e
out="$("$platsmm" footprint --check --image "$work/big.efi" 2>&1)"; rc=$?
set -e
[ "$rc" = 1 ] || fail "an image of 33,000 bytes: exit $rc: $out"
has "$out" "FAIL: PlatSmm.efi on disk: 33000 bytes, over the budget of 32768"

mkdir "$work/empty"
set +e
out="$("$platsmm" footprint --check --stack-usage "$work/empty" 2>&1)"; rc=$?
set -e
[ "$rc" = 2 ] || fail "no stack-usage output: exit $rc: $out"
has "$out" "no stack-usage output"
echo "footprint_test: ok"
