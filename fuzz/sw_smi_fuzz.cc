// Fuzz target for software SMI 0xBE: the sub-function code in port 0xB3
// and what the sub-functions read from outside the driver: OsLevelArea,
// SetupData, CMOS, EC RAM, the PCI registers they follow (the two USB
// controllers' memory BARs and the ACPI I/O base), the PM1 enable register
// and MSR 0x1A0. Each input is a program of operations on a freshly booted
// default machine with the mailbox registered:
//
//   first byte      flags: bit 0 = CMOS writes leave the checksums as they are
//   then, repeated  one operation byte (modulo the number of operations) and
//                   its arguments; at most kMaxOperations operations
//
// The checks are those of fuzz_machine.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_machine.h"

namespace {

constexpr unsigned kMaxOperations = 48;

// PCI registers an input may set, through the memory-mapped window.
struct PciRegister {
  uint64_t address;
  unsigned size;
};
constexpr PciRegister kPciRegisters[] = {
    {sim::kEhciBarAddress, 4},      // BAR 0, the EHCI register block
    {sim::kXhciBarAddress, 4},      // BAR 0, the xHCI register block (low half)
    {sim::kXhciBarAddress + 4, 4},  // BAR 1 (high half of the 64-bit BAR)
    {sim::kAcpiBaseAddress, 2},     // the ACPI I/O base
};
constexpr unsigned kPciRegisterCount = sizeof kPciRegisters / sizeof kPciRegisters[0];

// Sub-functions, weighted towards the listed ones; the last entry stands
// for "any code" and takes its value from the input.
constexpr uint8_t kListed[] = {0xC0, 0xC4, 0xE3, 0xE4, 0xFC, 0xFD, 0xFE};
constexpr unsigned kListedCount = sizeof kListed;

enum Operation : uint8_t {
  kSmi,         // selector byte modulo count + 1: a listed sub-function, or the next byte as the code
  kOsLevel,     // offset (within the area), value
  kSetupByte,   // u16 offset, value
  kCmosByte,    // bank, index, value
  kEcRamByte,   // offset, value
  kPci,         // selector, value (u32)
  kPm1Enable,   // u16
  kMiscEnable,  // u64: MSR 0x1A0
  kOperationCount
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzMachine& f = fuzz::Machine();
  f.Reset();
  sim::Machine& m = f.m();
  fuzz::InputReader in(data, size);
  bool raw_cmos = (in.Byte() & 1) != 0;
  for (unsigned op = 0; op < kMaxOperations && !in.empty(); ++op) {
    switch (in.Byte() % kOperationCount) {
      case kSmi: {
        unsigned selector = in.Byte() % (kListedCount + 1);
        f.Smi(selector < kListedCount ? kListed[selector] : in.Byte());
        break;
      }
      case kOsLevel: {
        uint8_t offset = in.Byte();
        f.WriteOsLevel(offset, in.Byte());
        break;
      }
      case kSetupByte: {
        uint16_t offset = in.U16();
        f.WriteSetup(offset, in.Byte());
        break;
      }
      case kCmosByte: {
        uint8_t bank = in.Byte();
        uint8_t index = in.Byte();
        f.WriteCmos(bank, index, in.Byte(), raw_cmos);
        break;
      }
      case kEcRamByte: {
        uint8_t offset = in.Byte();
        m.dev().ec.ram[offset] = in.Byte();
        break;
      }
      case kPci: {
        const PciRegister& r = kPciRegisters[in.Byte() % kPciRegisterCount];
        m.ExternalMemWrite(r.address, in.U32(), r.size);
        break;
      }
      case kPm1Enable: m.dev().pm.pm1_enable = in.U16(); break;
      case kMiscEnable: m.dev().msrs[0x1A0] = in.U64(); break;
    }
  }
  f.Finish();
  return 0;
}
