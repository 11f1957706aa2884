// A booted default machine on which tests raise software SMI 0xBE with a
// sub-function code, as ACPI does, and look at what the devices saw.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/devices/legacy_regs.h"
#include "sim/devices/pci_regs.h"
#include "tests/unit/machine_fixture.h"

class SwSmiTest : public MachineTest {
 protected:
  void SetUp() override {
    sim::BootReport r = Boot();
    ASSERT_TRUE(r.inner_ran);
    ASSERT_EQ(r.inner_status, 0u);
    m.ClearLogs();
  }

  // outb 0xB3 code; outb 0xB2 0xBE.
  void Smi(uint8_t code) {
    m.ExternalIoWrite(sim::kApmStatusPort, code, 1);
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  }

  uint16_t oslevel_year() { return static_cast<uint16_t>(m.ExternalMemRead(m.oslevel_base(), 2)); }
  void set_oslevel_year(uint16_t y) { m.ExternalMemWrite(m.oslevel_base(), y, 2); }
  void set_oslevel_parameter(uint8_t v) { m.ExternalMemWrite(m.oslevel_base() + 3, v, 1); }
  uint8_t setup8(unsigned off) { return static_cast<uint8_t>(m.ExternalMemRead(m.setup_base() + off, 1)); }
  uint16_t setup16(unsigned off) { return static_cast<uint16_t>(m.ExternalMemRead(m.setup_base() + off, 2)); }
  void set_setup8(unsigned off, uint8_t v) { m.ExternalMemWrite(m.setup_base() + off, v, 1); }
  void set_setup16(unsigned off, uint16_t v) { m.ExternalMemWrite(m.setup_base() + off, v, 2); }

  // The bytes written to the EC's ports since the last clear, in order.
  std::vector<uint8_t> ec_bytes() const {
    std::vector<uint8_t> out;
    for (const sim::EcLogEntry& e : m.dev().ec.log) out.push_back(e.byte);
    return out;
  }
  // Moves the ACPI I/O base, as a script writing 0:31.0 register 0x40 does.
  void MoveAcpiBase(uint16_t base) { m.ExternalMemWrite(sim::kAcpiBaseAddress, base | 1u, 2); }
};
