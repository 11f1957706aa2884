// The machine the fuzz targets drive: the default notebook, booted with the
// native engine, reset to the same power-on state before every input, and
// the checks that every input must pass whatever it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/machine.h"
#include "sim/native/native_engine.h"

namespace fuzz {

// Reads an input front to back; past its end every read gives 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Physical memory the targets may fill with a structure for the driver to
// follow (a firmware-information structure, say): inside the ACPI-NVS
// region, clear of the three shared blocks.
constexpr uint64_t kStructureBase = 0x7F080000;
constexpr uint64_t kStructureSize = 0x1000;

// Accesses the driver made in the SMRR range since the last reset.
struct SmramWatch {
  uint64_t accesses = 0;
  uint64_t first = 0;
};

class FuzzMachine {
 public:
  // Power-on, boot and mailbox registration; every check passes here.
  void Reset();
  // The checks of the whole input's effect, once at its end: ACPI-NVS
  // outside the shared blocks and the firmware tables are unchanged (the
  // registers the USB step wrote through its BARs aside).
  void Finish();

  sim::Machine& m() { return *machine_; }

  // outb 0xB3 sub; outb 0xB2 0xBE, then the checks: no runaway (a bounded
  // number of accesses), port 0xB3 reads 0, CMOS option checksums valid
  // before are valid after, no access reached the SMRR range.
  void Smi(uint8_t sub);
  // A mailbox call with the function code, then the same checks (0xB3
  // aside); skipped when it would only wait out the EC's answer bound.
  void Call(uint8_t code);

  void WriteMailbox(uint32_t offset, uint8_t value);
  void WriteSetup(uint32_t offset, uint8_t value);
  void WriteOsLevel(uint32_t offset, uint8_t value);
  void WriteStructure(uint32_t offset, uint8_t value);
  // A CMOS byte; the two option checksums are stored again afterwards
  // unless raw, as the firmware would have left them.
  void WriteCmos(int bank, uint8_t index, uint8_t value, bool raw);
  // The Setup variable resized (zero-extended or cut); SetupData keeps its
  // bytes, as it would between a variable change and the next boot.
  void ResizeSetupVariable(size_t size);

 private:
  struct Range {
    uint64_t base, size;
  };
  void Check(const char* what, uint8_t code, uint64_t accesses_before);
  bool WaitsForSilentEc(uint8_t code);
  // Fails when RAM at base differs from was outside the allowed ranges.
  void CompareOutside(uint64_t base, const std::vector<uint8_t>& was, const std::vector<Range>& allowed,
                      const char* why);

  sim::NativeEngine engine_;
  sim::Machine* machine_ = nullptr;
  // What the driver must never change, as it stood after the first reset:
  // the ACPI-NVS region (the shared blocks and the structure area aside)
  // and the region of the firmware tables.
  std::vector<uint8_t> nvs_, reserved_;
  // Address and size of each register write of the USB step since Reset.
  std::vector<Range> bar_writes_;
  SmramWatch smram_;
};

// The one machine of this process, built on first use.
FuzzMachine& Machine();

}  // namespace fuzz
