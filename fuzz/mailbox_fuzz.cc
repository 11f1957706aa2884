// Fuzz target for the mailbox: the bytes of the mailbox area, the function
// codes of mailbox calls, and the SetupData, Setup variable, CMOS and EC RAM
// contents the commands read. Each input is a program of operations on a
// freshly booted default machine with the mailbox registered (SMI 0xE3):
//
//   first byte      flags: bit 0 = CMOS writes leave the checksums as they
//                   are (otherwise both option checksums are stored again)
//   then, repeated  one operation byte (its value modulo the number of
//                   operations) and its arguments, read as needed; at most
//                   kMaxOperations operations
//
// The machine checks after each SMI and call and at the end of the input
// what every input must keep (fuzz_machine.h); sanitizers catch the rest.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_machine.h"
#include "mailbox/grant_marker.h"

namespace {

constexpr unsigned kMaxOperations = 48;
constexpr unsigned kMaxRun = 48;  // longest byte run one operation writes

enum Operation : uint8_t {
  kMailboxBytes,   // u16 offset, length, bytes: M[offset..]
  kCall,           // function code
  kRequest,        // command, 32 data bytes, then call 2; flag byte bit 0: then call 0x82
  kSmi,            // sub-function
  kSetupBytes,     // u16 offset, length, bytes: SetupData[offset..]
  kCmosByte,       // bank, index, value
  kEcRamByte,      // offset, value
  kRestrictedTag,  // flag byte: bit 0 a grant from the password gate first (a check of "A"), bit 1 the
                   // grant marker written into M[856..859] by hand; then "WWIH" into M[860..863]
  kSetupVariable,  // u16 size: the Setup variable resized
  kStructureBytes, // u16 offset, length, bytes into the structure area; flag byte bit 0:
                   // SetupData[627..630] points at the structure area
  kOperationCount
};

void PutRun(fuzz::InputReader& in, void (fuzz::FuzzMachine::*put)(uint32_t, uint8_t), fuzz::FuzzMachine& f,
            uint32_t offset) {
  unsigned n = in.Byte() % (kMaxRun + 1);
  for (unsigned i = 0; i < n; ++i) (f.*put)(offset + i, in.Byte());
}

void Put32(fuzz::FuzzMachine& f, void (fuzz::FuzzMachine::*put)(uint32_t, uint8_t), uint32_t offset, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) (f.*put)(offset + i, static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzMachine& f = fuzz::Machine();
  f.Reset();
  fuzz::InputReader in(data, size);
  bool raw_cmos = (in.Byte() & 1) != 0;
  for (unsigned op = 0; op < kMaxOperations && !in.empty(); ++op) {
    switch (in.Byte() % kOperationCount) {
      case kMailboxBytes: PutRun(in, &fuzz::FuzzMachine::WriteMailbox, f, in.U16()); break;
      case kCall: f.Call(in.Byte()); break;
      case kRequest: {
        f.WriteMailbox(32, in.Byte());
        for (uint32_t i = 0; i < 32; ++i) f.WriteMailbox(34 + i, in.Byte());
        f.Call(2);
        if (in.Byte() & 1) f.Call(0x82);
        break;
      }
      case kSmi: f.Smi(in.Byte()); break;
      case kSetupBytes: PutRun(in, &fuzz::FuzzMachine::WriteSetup, f, in.U16()); break;
      case kCmosByte: {
        uint8_t bank = in.Byte();
        uint8_t index = in.Byte();
        f.WriteCmos(bank, index, in.Byte(), raw_cmos);
        break;
      }
      case kEcRamByte: {
        uint8_t offset = in.Byte();
        f.m().dev().ec.ram[offset] = in.Byte();
        break;
      }
      case kRestrictedTag: {
        uint8_t flags = in.Byte();
        if (flags & 1) {
          // No password is stored on the default machine: the check grants,
          // unless the input has locked the gate out.
          Put32(f, &fuzz::FuzzMachine::WriteMailbox, 856, 0);
          f.WriteMailbox(884, 2);
          f.WriteMailbox(886, 'A');
          f.WriteMailbox(887, 0);
          f.WriteMailbox(33, 0x42);
          f.Call(1);
        }
        // The marker alone admits nothing while the gate is locked.
        if (flags & 2) Put32(f, &fuzz::FuzzMachine::WriteMailbox, 856, mailbox::kGrantMarker);
        Put32(f, &fuzz::FuzzMachine::WriteMailbox, 860, 0x48495757);  // "WWIH"
        break;
      }
      case kSetupVariable: f.ResizeSetupVariable(in.U16() % 2048); break;
      case kStructureBytes: {
        PutRun(in, &fuzz::FuzzMachine::WriteStructure, f, in.U16());
        if (in.Byte() & 1)
          Put32(f, &fuzz::FuzzMachine::WriteSetup, 627, static_cast<uint32_t>(fuzz::kStructureBase));
        break;
      }
    }
  }
  f.Finish();
  return 0;
}
