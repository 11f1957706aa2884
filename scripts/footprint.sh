#!/usr/bin/env bash
# Prints the driver's two size figures: sizeof(DriverState), the state it
# keeps in SMRAM, as the image's compiler lays it out, and the size of the
# built PlatSmm.efi. Run after a build (PLATSMM_BUILD_DIR, default build/).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLATSMM_BUILD_DIR:-$here/build}"
clangxx="$(command -v clang++ || command -v clang++-14)"
state_size="$(printf '#include "driver_state.h"\nextern "C" const unsigned kDriverStateSize = sizeof(DriverState);\n' |
  "$clangxx" --target=x86_64-unknown-windows -std=c++20 -ffreestanding -fno-builtin -fno-exceptions -fno-rtti \
    -I"$here/driver" -x c++ -S -O2 -o - - | awk '/^kDriverStateSize:/ { getline; print $2; exit }')"
echo "sizeof(DriverState): ${state_size} bytes (budget 1024)"
echo "PlatSmm.efi: $(stat -c %s "$build/PlatSmm.efi") bytes"
