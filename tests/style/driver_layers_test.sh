#!/usr/bin/env bash
# The layer check refuses what it is there to refuse: on a copy of the
# driver with one include planted each time, an include of a layer above and
# one of another handler folder fail naming the line, a folder outside the
# order fails apart, and the copy as it is passes.
#   driver_layers_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { python3 "$src/scripts/driver_layers.py" "$work/driver" 2>&1; }

# want EXIT MESSAGE FILE INCLUDE: the include planted at the top of FILE.
want() {
  local rc=0 out
  rm -rf "$work/driver" && cp -r "$src/driver" "$work/driver"
  mkdir -p "$(dirname "$work/driver/$3")"
  printf '#include "%s"\n' "$4" | cat - "$work/driver/$3" 2>/dev/null > "$work/planted" || true
  mv "$work/planted" "$work/driver/$3"
  out="$(check)" || rc=$?
  [ "$rc" = "$1" ] || fail "$4 in $3: exit $rc, expected $1: $out"
  case "$out" in *"$2"*) ;; *) fail "$4 in $3: expected '$2' in: $out" ;; esac
}
want 1 "driver/boot_order/boot_preset.cc:1: boot_order/ includes services/key_store.h, another folder of its layer" \
  boot_order/boot_preset.cc services/key_store.h
want 1 "driver/hw/bytes.cc:1: hw/ includes sw_smi/os_level_area.h, a layer above it" hw/bytes.cc sw_smi/os_level_area.h
want 2 "driver/extras: not in the layer order" extras/new.cc hw/bytes.h
rm -rf "$work/driver" && cp -r "$src/driver" "$work/driver"
out="$(check)" || fail "the driver as it is: $out"
echo "driver layers: the check refuses each planted include"
