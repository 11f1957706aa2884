// Where the firmware keeps its own memory (the image engine's, and the native
// engine's stand-in addresses): in the machine's SMRAM when
// a window fits there, else above 4 GB, never over the machine's map.
#include "sim/firmware_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emu/guest_memory.h"
#include "sim/devices/msr_regs.h"
#include "sim/machine.h"

namespace {

constexpr uint64_t kMB = 1ull << 20;
constexpr uint64_t kGB = 1ull << 30;

TEST(FirmwarePlacement, WindowsInSmramAboveFourGbOrNone) {
  const struct {
    const char* name;
    std::vector<sim::Span> smram, taken;
    uint64_t base;  // 0: refused
  } cases[] = {
      {"the default machine's SMRAM: its upper half", {{0x02000000, 0x03FFFFFF}}, {}, 0x03000000},
      {"16 MB SMRAM: all of it", {{0x02000000, 0x02FFFFFF}}, {}, 0x02000000},
      {"an unaligned end: the highest aligned window", {{0x10000000, 0x121FFFFE}}, {}, 0x11000000},
      {"an unaligned start: no window starts below it", {{0x10100000, 0x11100000}}, {}, 4 * kGB + 4 * kGB - 16 * kMB},
      {"machine RAM in SMRAM's top: the window below it",
       {{0x10000000, 0x13FFFFFF}},
       {{0x13800000, 0x13800FFF}},
       0x12800000},
      {"of two spans the higher", {{0x02000000, 0x03FFFFFF}, {0x40000000, 0x40FFFFFF}}, {}, 0x40000000},
      {"8 MB SMRAM: above 4 GB instead", {{0x02000000, 0x027FFFFF}}, {}, 8 * kGB - 16 * kMB},
      {"no SMRAM known: above 4 GB", {}, {}, 8 * kGB - 16 * kMB},
      {"SMRAM above 4 GB only: the highest window above 4 GB",
       {{5 * kGB, 5 * kGB + 32 * kMB - 1}},
       {},
       8 * kGB - 16 * kMB},
      {"machine RAM at the top above 4 GB: the window below it",
       {},
       {{8 * kGB - 4 * kMB, 8 * kGB - 1}},
       8 * kGB - 20 * kMB},
      {"no room anywhere", {{0x02000000, 0x027FFFFF}}, {{4 * kGB, 8 * kGB - 1}}, 0},
  };
  for (const auto& c : cases) {
    uint64_t base = 0;
    std::string error;
    bool placed = sim::PlaceFirmwareMemory(c.smram, c.taken, emu::kFwSize, emu::kPhysLimit, &base, &error);
    if (c.base == 0) {
      EXPECT_FALSE(placed) << c.name << ": placed at 0x" << std::hex << base;
      EXPECT_NE(error.find("no room for the image engine's own memory"), std::string::npos) << c.name << ": " << error;
      EXPECT_NE(error.find("0x2000000..0x27fffff"), std::string::npos) << c.name << ": " << error;
    } else {
      EXPECT_TRUE(placed) << c.name << ": " << error;
      EXPECT_EQ(base, c.base) << c.name << ": placed at 0x" << std::hex << base;
    }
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
