// A default machine with the native engine, for tests that boot the driver
// or call its functions directly.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sim/knobs.h"
#include "sim/machine.h"
#include "sim/native/native_engine.h"

// The default machine with knobs set before power-on; a knob that does not
// take fails the test by name.
inline sim::MachineConfig DefaultMachineWith(const std::vector<std::pair<const char*, const char*>>& knobs) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  for (const auto& [key, value] : knobs) EXPECT_EQ(sim::SetKnob(c, key, value), "") << key;
  return c;
}

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() : m(sim::DefaultMachineConfig()) { m.SetEngine(&engine); }
  explicit MachineTest(sim::MachineConfig config) : m(std::move(config)) { m.SetEngine(&engine); }

  // Driver functions called from the test body run on this machine.
  void Attach() { sim::AttachCpu(m); }
  sim::BootReport Boot() { return m.Boot(); }

  uint8_t ec_ram(unsigned k) const { return m.dev().ec.ram[k]; }
  uint8_t cmos(int bank, unsigned index) const { return m.dev().cmos.bank[bank][index]; }
  uint8_t mbox(unsigned off) { return static_cast<uint8_t>(m.ExternalMemRead(m.mailbox_base() + off, 1)); }
  void set_mbox(unsigned off, uint8_t v) { m.ExternalMemWrite(m.mailbox_base() + off, v, 1); }
  uint64_t count(sim::AccessKind kind, uint64_t address) const { return m.CountOf(kind, address); }

  sim::NativeEngine engine;
  sim::Machine m;
};
