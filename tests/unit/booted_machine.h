// The default machine booted on the engine named ("native" or "image"),
// with its mailbox registered, for tests that run on both engines.
// "image-without-map" is the image engine without the image's link map,
// which then runs every function of the image's own, the port poll
// (cpu::IoPoll8) included.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emu/image_engine.h"
#include "sim/devices/legacy_regs.h"
#include "sim/machine.h"
#include "sim/native/native_engine.h"

struct BootedMachine {
  explicit BootedMachine(const std::string& engine, sim::MachineConfig config = sim::DefaultMachineConfig())
      : m(std::move(config)) {
    if (engine == "image" || engine == "image-without-map") {
      std::string error;
      image = emu::ImageEngine::Open(emu::DefaultImagePath(), &error);
      EXPECT_TRUE(image) << error;
      if (image && engine == "image-without-map") {
        EXPECT_FALSE(image->LoadLinkMap("", &error));
      }
      m.SetEngine(image.get());
    } else {
      m.SetEngine(&native);
    }
    m.Boot();
    Smi(0xE3);
  }
  void Smi(uint8_t sub) {
    m.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  }
  uint8_t Call(uint8_t code) {
    std::optional<uint8_t> r = m.MailboxCall(code);
    EXPECT_TRUE(r.has_value()) << "no mailbox callback registered";
    return r.value_or(0xEE);
  }
  uint64_t mbox_at(unsigned off) const { return m.mailbox_base() + off; }
  uint64_t setup_at(unsigned off) const { return m.setup_base() + off; }
  uint8_t mbox(unsigned off) { return static_cast<uint8_t>(m.ExternalMemRead(mbox_at(off), 1)); }
  void set_mbox(unsigned off, std::vector<uint8_t> bytes) { m.WriteBytes(mbox_at(off), bytes); }
  uint8_t cmos1(unsigned index) const { return m.dev().cmos.bank[1][index]; }

  sim::NativeEngine native;
  std::unique_ptr<emu::ImageEngine> image;
  sim::Machine m;
};

// Names a test instance by its engine.
inline std::string EngineName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }
