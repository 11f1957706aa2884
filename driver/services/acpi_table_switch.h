// Service command 0x31: once a boot, the DSDT is overwritten with the
// alternative image the firmware prepared and the vendor table "QORVEL"/
// "PavRun" is taken out of the XSDT and the RSDT; every run clears CMOS
// bank 1 index 0x43 bit 4.
#pragma once

namespace services {

// Every table address and length involved can be rewritten by the
// operating system: each is read once, and a step whose ranges reach into
// SMRAM, wrap, or whose header length is below 36 is skipped as if its
// table were absent. An image, DSDT or vendor table longer than 1 MB is
// taken as absent too, so the switch's time in SMM stays bounded.
// Caution: outside input (SetupData and the ACPI tables).
void SwitchAcpiTables();

}  // namespace services
