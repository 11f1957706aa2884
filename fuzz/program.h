// A fuzz input is a program: a sequence of operations on the machine,
// each an operation byte (its value modulo kOpCount) and its arguments,
// little-endian, read as needed (past the input's end every byte reads 0):
//
//   kMailboxBytes   u16 offset, u8 count, bytes      M[offset..]
//   kSetupBytes     u16 offset, u8 count, bytes      SetupData[offset..]
//   kOsLevelBytes   u8 offset, u8 count, bytes       OsLevelArea[offset..]
//   kMemoryBytes    u32 address, u8 count, bytes     physical memory
//   kCall           u8 function code                 a mailbox call
//   kRequest        u8 command, 32 data bytes, u8 flags: M[32] and M[34..65], call 2; flags bit 0: then call 0x82
//   kSmi            u8 sub-function                  SMI 0xBE with port 0xB3
//   kCmos           u8 bank, u8 index, u8 value, u8 flags: bit 0 keeps the checksums as they are
//   kEcRam          u8 offset, u8 value              the EC RAM window's byte
//   kPort           u16 port, u8 size, u32 value     a port write (0xB2 with 0xBE raises the SMI)
//   kPci            u16 bus/device/function, u16 register, u8 size, u32 value
//   kMsr            u32 index, u64 value
//   kKnob           u8 row, u8 value, u8 parameter   a machine knob of kKnobRows
//   kKnobText       u8 length, "KEY VALUE"           any machine knob
//   kPoint          u8 field, u8 target, u8 delta    a table address, BAR or I/O base aimed at an edge (kPointFields,
//                                                    kTargets, kIoTargets)
//   kGate           u8 request, u8 length, u8 units, units as u16: M[856..859], M[884], the text; service 0x42
//   kTag            u8 flags                         "WWIH" into M[860..863]; flags bit 0: the grant marker by hand
//   kSetupVariable  u16 size                         the Setup variable resized
//   kRestart                                         a power cycle (CMOS, flash and variables kept)
//   kExitBootServices                                the OS takes over: no driver call through boot services after it
//
// At most kMaxOperations operations run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class FuzzMachine;

enum Op : uint8_t {
  kMailboxBytes,
  kSetupBytes,
  kOsLevelBytes,
  kMemoryBytes,
  kCall,
  kRequest,
  kSmi,
  kCmos,
  kEcRam,
  kPort,
  kPci,
  kMsr,
  kKnob,
  kKnobText,
  kPoint,
  kGate,
  kTag,
  kSetupVariable,
  kRestart,
  kExitBootServices,
  kOpCount
};

constexpr unsigned kMaxOperations = 128;

// Runs a program on each machine, operation by operation. With two
// machines (the differential mode) their answers and accesses must agree
// after every operation.
void RunProgram(const std::vector<FuzzMachine*>& machines, const uint8_t* data, size_t size);

// Reports, through the first machine, where the others' answers or
// accesses first differ from its own (after the given operation).
void CompareRecords(const std::vector<FuzzMachine*>& machines, unsigned operation);

// Writes programs, for the seed converter and the tests.
class ProgramWriter {
 public:
  ProgramWriter& Byte(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  ProgramWriter& U16(uint16_t v) { return Byte(static_cast<uint8_t>(v)).Byte(static_cast<uint8_t>(v >> 8)); }
  ProgramWriter& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  ProgramWriter& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  ProgramWriter& Bytes(const std::vector<uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // Byte runs longer than 255 bytes become several operations.
  void Run(Op op, uint64_t offset, const std::vector<uint8_t>& bytes);
  void KnobText(const std::string& key, const std::string& value);
  size_t operations() const { return operations_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  ProgramWriter& Operation(Op op) {
    ++operations_;
    return Byte(op);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t operations_ = 0;
};

}  // namespace fuzz
