// Where the firmware keeps its own memory (the image engine's, and the
// native engine's stand-in addresses): the SMM part in the machine's SMRAM
// when it fits there (clear of the machine's map if it can be), else past
// the machine's physical space beside the boot-time part, and a machine
// whose map reaches there refused.
#include "sim/firmware_placement.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/guest_memory.h"
#include "emu/image_engine.h"
#include "sim/devices/msr_regs.h"
#include "sim/machine.h"
#include "sim/native/native_engine.h"

namespace {

constexpr uint64_t kKB = 1ull << 10;
constexpr uint64_t kMB = 1ull << 20;
constexpr uint64_t kGB = 1ull << 30;
constexpr uint64_t kSmmOutside = 8 * kGB + 8 * kMB;  // past the boot-time part

TEST(FirmwarePlacement, SmmPartInSmramElsePastThePhysicalSpace) {
  const struct {
    const char* name;
    std::vector<sim::Span> smram, taken;
    uint64_t smm;  // 0: refused
  } cases[] = {
      {"the default machine's SMRAM: its top", {{0x02000000, 0x03FFFFFF}}, {}, 0x03F80000},
      {"1 MB SMRAM: its upper half", {{0x10800000, 0x108FFFFF}}, {}, 0x10880000},
      {"512 KB SMRAM: all of it", {{0x10800000, 0x1087FFFF}}, {}, 0x10800000},
      {"one page short: past the physical space", {{0x10800000, 0x1087EFFF}}, {}, kSmmOutside},
      {"an unaligned end: the highest page-aligned window", {{0x10000000, 0x100FFFFE}}, {}, 0x1007F000},
      {"an unaligned start: no window starts below it", {{0x10000800, 0x100807FF}}, {}, kSmmOutside},
      {"machine RAM in SMRAM's top: the window just below it",
       {{0x10000000, 0x13FFFFFF}},
       {{0x13FC0000, 0x13FC0FFF}},
       0x13F40000},
      {"SMRAM made of machine RAM: over it, the top",
       {{0x10800000, 0x108FFFFF}},
       {{0x10000000, 0x10FFFFFF}},
       0x10880000},
      {"a clear window before a higher one over machine RAM",
       {{0x10000000, 0x100FFFFF}, {0x20000000, 0x200FFFFF}},
       {{0x20000000, 0x200FFFFF}},
       0x10080000},
      {"of two spans the higher", {{0x02000000, 0x03FFFFFF}, {0x40000000, 0x40FFFFFF}}, {}, 0x40F80000},
      {"the legacy segment alone: too small", {{0xA0000, 0xBFFFF}}, {}, kSmmOutside},
      {"no SMRAM known", {}, {}, kSmmOutside},
      {"SMRAM above 4 GB only: past the physical space", {{5 * kGB, 5 * kGB + 32 * kMB - 1}}, {}, kSmmOutside},
      {"machine RAM at the top below 8 GB: no matter", {}, {{8 * kGB - 4 * kMB, 8 * kGB - 1}}, kSmmOutside},
      {"the machine's map past 8 GB: refused", {{0x02000000, 0x03FFFFFF}}, {{8 * kGB + 4 * kMB, 8 * kGB + 5 * kMB}}, 0},
  };
  for (const auto& c : cases) {
    sim::FirmwarePlacement at{};
    std::string error;
    bool placed = sim::PlaceFirmwareMemory(c.smram, c.taken, &at, &error);
    if (c.smm == 0) {
      EXPECT_FALSE(placed) << c.name << ": placed at 0x" << std::hex << at[0];
      EXPECT_NE(error.find("no room for the firmware's own memory"), std::string::npos) << c.name << ": " << error;
      EXPECT_NE(error.find("0x2000000..0x3ffffff"), std::string::npos) << c.name << ": " << error;
      continue;
    }
    EXPECT_TRUE(placed) << c.name << ": " << error;
    EXPECT_EQ(at[static_cast<int>(sim::FirmwarePart::Smm)], c.smm) << c.name << ": placed at 0x" << std::hex << at[0];
    EXPECT_EQ(at[static_cast<int>(sim::FirmwarePart::Boot)], 8 * kGB) << c.name;
  }
  static_assert(sim::kSmmPartSize == 512 * kKB && sim::kBootPartSize == 8 * kMB, "the cases' sizes");
}

// A machine whose map reaches where the firmware keeps its memory outside
// SMRAM is refused on both engines, naming why, before the driver runs.
TEST(FirmwarePlacement, MachineWithNoRoomIsRefusedOnBothEngines) {
  sim::MachineConfig config = sim::DefaultMachineConfig();
  config.ram.push_back({"past the physical space", 8 * kGB + 1 * kMB, 0x1000});
  std::string error;
  std::unique_ptr<emu::ImageEngine> image = emu::ImageEngine::Open(PLATSMM_EFI_PATH, &error);
  ASSERT_NE(image, nullptr) << error;
  sim::NativeEngine native;
  for (sim::Engine* engine : {static_cast<sim::Engine*>(&native), static_cast<sim::Engine*>(image.get())}) {
    sim::Machine m(config);
    m.SetEngine(engine);
    EXPECT_EQ(m.Boot().outer_status, sim::kEfiAborted) << engine->name();
    EXPECT_TRUE(m.service_calls().empty()) << engine->name() << ": the driver ran";
    std::string fault = engine->TakeFault();
    EXPECT_EQ(fault.rfind(fmt::format("{} fault in boot: no room for the firmware's own memory", engine->name()), 0),
              0u)
        << fault;
    EXPECT_NE(fault.find("0x200000000..0x2008"), std::string::npos) << fault;
  }
}

// The SMRAM the machine reports: the legacy segment, the SMRR pair when in
// force, and the access service's regions (at both addresses) when it
// answers them whole.
TEST(FirmwarePlacement, ReportedSmramIsWhatTheDriverRecords) {
  const sim::Span kLegacy = {0xA0000, 0xBFFFF};
  const struct {
    const char* name;
    uint64_t smrr_mask;
    std::vector<sim::SmramRegion> map;
    sim::ServiceMode service;
    std::optional<uint64_t> reported_size;
    std::vector<sim::Span> smram;
  } cases[] = {
      {"SMRR and map alike",
       0xFE000800,
       {{0x02000000, 0x02000000, 0x02000000, 0x0A}},
       sim::ServiceMode::Present,
       std::nullopt,
       {kLegacy, {0x02000000, 0x03FFFFFF}}},
      {"SMRR not in force: the map",
       0xFE000000,
       {{0x10000000, 0x10000000, 0x01000000, 0x0A}},
       sim::ServiceMode::Present,
       std::nullopt,
       {kLegacy, {0x10000000, 0x10FFFFFF}}},
      {"a region at another processor address: both",
       0xFE000000,
       {{0x7F800000, 0x20000000, 0x00800000, 0x0A}},
       sim::ServiceMode::Present,
       std::nullopt,
       {kLegacy, {0x20000000, 0x207FFFFF}, {0x7F800000, 0x7FFFFFFF}}},
      {"adjacent spans merge",
       0xFF000800,
       {{0x03000000, 0x03000000, 0x01000000, 0x0A}},
       sim::ServiceMode::Present,
       std::nullopt,
       {kLegacy, {0x02000000, 0x03FFFFFF}}},
      {"the service failing: SMRR alone",
       0xFF000800,
       {{0x10000000, 0x10000000, 0x01000000, 0x0A}},
       sim::ServiceMode::Failing,
       std::nullopt,
       {kLegacy, {0x02000000, 0x02FFFFFF}}},
      {"a broken map size: SMRR alone",
       0xFF000800,
       {{0x10000000, 0x10000000, 0x01000000, 0x0A}},
       sim::ServiceMode::Present,
       16,
       {kLegacy, {0x02000000, 0x02FFFFFF}}},
      {"neither: the legacy segment alone", 0xFE000000, {}, sim::ServiceMode::Absent, std::nullopt, {kLegacy}},
  };
  for (const auto& c : cases) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.devices.msrs[sim::kMsrSmrrPhysMask] = c.smrr_mask;
    config.smram_map = c.map;
    config.services[static_cast<int>(sim::ServiceId::SmmAccess)] = c.service;
    config.smram_map_reported_size = c.reported_size;
    sim::Machine m(config);
    m.PowerOn();
    EXPECT_EQ(sim::ReportedSmram(m), c.smram) << c.name;
  }
}

}  // namespace
