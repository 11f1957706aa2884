#!/usr/bin/env bash
# The dumps read by the tools people trust: acpixtract and iasl -d take every
# ACPI table dumped after boot, after the key table is published, after it
# is hidden and after the table switch, and every checksum verifies;
# dmidecode --from-dump decodes the SMBIOS dump read through the USM word
# exactly as the one read straight from memory.
#   dump_tools_test.sh PLATSMM [ENGINE]
. "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh" "$@"
for t in acpixtract iasl dmidecode; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is missing (scripts/setup.sh installs acpica-tools and dmidecode)"; exit 77; }
done
# The byte sum of a file, or of count bytes of it, modulo 256.
sum() { od -An -v -tu1 ${2:+-N "$2"} "$1" | awk '{ for (i = 1; i <= NF; i++) s += $i } END { print s % 256 }'; }

# check NAME: extracts NAME.txt with acpixtract, disassembles every table,
# verifies every checksum; leaves the tables in NAME/.
check() {
  local name="$1"
  mkdir "$name"
  (cd "$name" && acpixtract -a "../$name.txt" > extract.log) || fail "$name: acpixtract refused the dump"
  for f in "$name"/*.dat; do
    if [ "$(basename "$f")" = rsdp.dat ]; then
      # iasl cannot disassemble an RSDP from a file (it takes bytes 4..7 for
      # a table length); both of its checksums are verified here.
      [ "$(sum "$f" 20)" = 0 ] && [ "$(sum "$f")" = 0 ] || fail "$name: RSDP checksums"
      continue
    fi
    (cd "$name" && iasl -d "$(basename "$f")" > /dev/null 2>&1) || fail "$name: iasl -d refused $f"
    [ "$(sum "$f")" = 0 ] || fail "$name: checksum of $f"
    ! grep -qi "incorrect checksum\|error" "${f%.dat}.dsl" || fail "$name: iasl complains about $f"
  done
}
code() { printf 'Zk4Q\n' > code.txt; }

tool acpi dump -o boot.txt >/dev/null
check boot
ls boot/ssdt.dat boot/hpet.dat boot/facp.dat boot/dsdt.dat boot/xsdt.dat boot/rsdt.dat >/dev/null
[ ! -e boot/msdm.dat ] || fail "a hidden key table was dumped"
# -b writes the same tables as binary files.
tool acpi dump -b -o bin > /dev/null
for f in boot/*.dat; do cmp "$f" "bin/$(basename "$f")" || fail "acpi dump -b differs from the text dump for $f"; done

printf '\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x1d\x00\x00\x00ABCDE-FGHIJ-KLMNO-PQRST-UVWXY' > key.bin
code
tool keystore commit key.bin --erase-code-file code.txt --state D --dump-acpi published.txt > /dev/null
check published
grep -q "Software Licensing Structure" published/msdm.dsl && grep -q "1D 00 00 00 41 42 43 44 45 2D 46 47" published/msdm.dsl || fail "the published key table lacks the key"
[ "$(od -An -v -tu4 -j4 -N4 published/rsdt.dat | tr -d ' ')" = 52 ] || fail "the RSDT did not grow by one entry"

tool keystore erase --erase-code-file code.txt --state D --dump-acpi hidden.txt > /dev/null
check hidden
[ ! -e hidden/msdm.dat ] || fail "the hidden key table is still listed"
for f in rsdt xsdt; do cmp "boot/$f.dat" "hidden/$f.dat" || fail "hiding did not give back the boot $f"; done

tool acpi switch --dump-acpi switched.txt > /dev/null
check switched
[ ! -e switched/ssdt.dat ] || fail "the vendor table is still listed after the switch"
grep -q "Name (TVER, 0x02)" switched/dsdt.dsl || fail "the DSDT is not the image after the switch"

# SMBIOS: through the USM word and straight from memory, the same file,
# and the table's bytes as memory holds them.
out="$(tool smbios dump --dump-bin usm.bin)"
has "$out" "Vendor: Notebook Systems"
tool smbios dump --from-memory --dump-bin memory.bin > /dev/null
cmp usm.bin memory.bin || fail "the USM dump differs from the one read from memory"
table="$(printf 'read 0x7f1f0100 79\n' | "$platsmm" run -)"
[ "0x$(od -An -v -tx1 -j32 usm.bin | tr -d ' \n')" = "${table#OK }" ] || fail "the dumped table differs from memory"
[ "$(sum usm.bin 31)" = 0 ] || fail "the entry point's checksum"
decoded="$(dmidecode --from-dump usm.bin)"
has "$decoded" "SMBIOS 2.7 present."
has "$decoded" "Vendor: Notebook Systems"
has "$decoded" "Version: PSMM 1.23 (PSB0123)"
has "$decoded" "Release Date: 12/01/2026"
[ "$(dmidecode --from-dump memory.bin | grep -v '^Reading')" = "$(printf '%s\n' "$decoded" | grep -v '^Reading')" ] ||
  fail "dmidecode reads the two dumps differently"
echo "dump tools ($engine): acpixtract, iasl and dmidecode accept every dump"
