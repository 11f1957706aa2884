#!/usr/bin/env bash
# Loads PlatSmm.efi in real UEFI firmware: boots OVMF headless under QEMU
# with a FAT drive holding the image, two altered copies of it and a
# startup script that loads all three, then reads the serial console. The
# image must be accepted by the firmware's loader and its entry must return
# EFI_NOT_FOUND (OVMF has neither the SMM base service nor the SMM runtime
# locator). The controls show what the console tells apart: a copy with a
# broken header is refused by the loader (Unsupported), and a copy whose
# entry returns EFI_ACCESS_DENIED at once shows that status.
# Exits 77 (skipped) when QEMU or OVMF is not installed.
set -euo pipefail

image="${1:?usage: ovmf_load_test.sh PlatSmm.efi}"
qemu="$(command -v qemu-system-x86_64 || true)"
code="" vars=""
for pair in /usr/share/OVMF/OVMF_CODE_4M.fd:/usr/share/OVMF/OVMF_VARS_4M.fd \
            /usr/share/OVMF/OVMF_CODE.fd:/usr/share/OVMF/OVMF_VARS.fd; do
  if [ -r "${pair%%:*}" ] && [ -r "${pair##*:}" ]; then code="${pair%%:*}"; vars="${pair##*:}"; break; fi
done
if [ -z "$qemu" ] || [ -z "$code" ]; then
  echo "skipped: qemu-system-x86_64 or OVMF is not installed"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/fat"
cp "$image" "$work/fat/PlatSmm.efi"
u32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }
put() { printf "$2" | dd of="$1" bs=1 seek="$3" conv=notrunc status=none; }
pe=$(u32 "$image" 60)
# Broken.efi: machine type i386 in the PE header.
cp "$image" "$work/fat/Broken.efi"
put "$work/fat/Broken.efi" '\x4c\x01' $((pe + 4))
# Denied.efi: the entry is "mov rax, EFI_ACCESS_DENIED; ret".
entry=$(u32 "$image" $((pe + 40)))
table=$((pe + 24 + $(u16 "$image" $((pe + 20)))))
entry_file=""
for ((i = 0; i < $(u16 "$image" $((pe + 6))); i++)); do
  sh=$((table + 40 * i)); va=$(u32 "$image" $((sh + 12))); raw=$(u32 "$image" $((sh + 16)))
  if [ "$entry" -ge "$va" ] && [ "$entry" -lt $((va + raw)) ]; then entry_file=$(( $(u32 "$image" $((sh + 20))) + entry - va )); fi
done
[ -n "$entry_file" ] || { echo "FAIL: entry point of $image not found in its sections"; exit 1; }
cp "$image" "$work/fat/Denied.efi"
put "$work/fat/Denied.efi" '\x48\xb8\x0f\x00\x00\x00\x00\x00\x00\x80\xc3' "$entry_file"
printf 'fs0:\r\nload PlatSmm.efi\r\nload Broken.efi\r\nload Denied.efi\r\necho PLATSMM-LOAD-TEST-DONE\r\nreset -s\r\n' \
  > "$work/fat/startup.nsh"
cp "$vars" "$work/vars.fd"

# Plain emulation (no KVM): the same everywhere, and quick enough for OVMF.
# The shell's countdown before the script is answered at once.
status=0
python3 "$(dirname "${BASH_SOURCE[0]}")/shell_machine.py" "$work/serial.log" 180 \
  "$qemu" -machine q35,accel=tcg -m 256 -nographic -no-reboot -nic none \
  -drive if=pflash,format=raw,readonly=on,file="$code" \
  -drive if=pflash,format=raw,file="$work/vars.fd" \
  -drive file=fat:"$work/fat",format=raw,if=virtio,readonly=on || status=$?
console="$(tr -d '\033' <"$work/serial.log" | tr '\r' '\n')"

fail() {
  echo "FAIL: $1"
  echo "--- serial console (last lines) ---"
  echo "$console" | tail -40
  exit 1
}
[ "$status" -eq 124 ] && fail "the firmware did not finish within 180 seconds"
echo "$console" | grep -q "PLATSMM-LOAD-TEST-DONE" || fail "the startup script did not run to its end (qemu status $status)"
echo "$console" | grep -q "Image 'FS0:\\\\PlatSmm.efi' error in StartImage: Not Found" ||
  fail "PlatSmm.efi was not loaded, or its entry did not return EFI_NOT_FOUND"
echo "$console" | grep -q "Image 'FS0:\\\\PlatSmm.efi' loaded" &&
  fail "PlatSmm.efi's entry reported success although the SMM services are missing"
echo "$console" | grep -q "Image 'FS0:\\\\Broken.efi' error.*: Unsupported" ||
  fail "the copy with a broken header was not refused by the loader"
echo "$console" | grep -q "Image 'FS0:\\\\Denied.efi' error in StartImage: Access Denied" ||
  fail "the console does not show the status an entry returns"
echo "$console" | grep "Image 'FS0:"
echo "PASS: OVMF loaded PlatSmm.efi and its entry returned EFI_NOT_FOUND"
