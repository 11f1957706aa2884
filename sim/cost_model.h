// Modeled cost of each kind of access, in nanoseconds. One table, from
// published figures: an LPC I/O cycle is 13 LPC clocks at 33 MHz (0.39 us)
// and measures 1 to 1.4 us on real chipsets; a memory-mapped PCI
// configuration access about 0.2 us; a read of memory-mapped SPI flash about
// 1 us; DRAM about 10 ns. A 4 KB SPI sector erase is 45 ms typical (30 to
// 400 ms), a 256-byte page program 0.7 ms typical (up to 3 ms).
#pragma once

#include <cstdint>

namespace sim {

enum class CostClass : uint8_t { LpcIo, ChipsetIo, PciMmio, FlashRead, LpcMemory, Ram, Msr, Count };

struct CostModel {
  uint64_t ns[static_cast<int>(CostClass::Count)] = {
      1000,  // LpcIo: legacy ports behind LPC (CMOS, EC, KBC, 0x61, APM)
      1000,  // ChipsetIo: ACPI PM block in the PCH
      200,   // PciMmio: memory-mapped configuration window
      1000,  // FlashRead: memory-mapped SPI flash
      1000,  // LpcMemory: EC RAM window (LPC memory cycle)
      10,    // Ram
      100,   // Msr
  };
  uint64_t flash_erase_4k_ns = 45'000'000;
  uint64_t flash_program_page_ns = 700'000;  // per 256 bytes
  // The SMI latency budget SMM code is held to.
  uint64_t smi_budget_ns = 150'000;

  uint64_t Of(CostClass c) const { return ns[static_cast<int>(c)]; }
};

}  // namespace sim
