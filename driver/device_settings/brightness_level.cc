#include "device_settings/brightness_level.h"

#include "device_settings/brightness_relay.h"
#include "state/driver_state.h"
#include "hw/integrated_graphics.h"
#include "hw/smram_check.h"
#include "mailbox/command_handler.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace mailbox {

namespace {

static_assert(hw::kOpRegionRequest < hw::kOpRegionBrightness && hw::kOpRegionBrightness < hw::kOpRegionLevelTable,
              "the checked range starts at the request field and ends after the level entry read");

// Caution: outside input (M[34], the region address).
void RequestThroughOpRegion() {
  if (SetupRead16(kSetupOsLevelYear) >= kOsLevelYearNewer) return;
  if (cpu::MemRead16(hw::kIgdVendorId) == hw::kPciAbsentVendor) return;
  uint64_t region = cpu::MemRead32(hw::kIgdOpRegionAddress);
  uint8_t level = Read8(kData);
  uint64_t entry = region + hw::kOpRegionLevelTable + uint64_t{hw::kOpRegionLevelEntry} * level;
  // Everything from the request field to the byte read, checked as one range.
  uint64_t first = region + hw::kOpRegionRequest;
  if (!hw::RangeUsable(first, entry + 1 - first, hw::AddressSource::Field32)) return;
  cpu::MemWrite8(region + hw::kOpRegionBrightness, cpu::MemRead8(entry));
  cpu::MemWrite32(region + hw::kOpRegionRequest, hw::kOpRegionRequestBrightness);
  cpu::MemWrite8(hw::kIgdEventRegister, hw::kIgdEventBrightness);
}

// Caution: outside input (M[803..810]).
void RelayCapturedLevel() {
  uint8_t level = gDriver.mailbox.capturedData[0];
  if (level >= kBrightnessLevels) return;
  core::RelayBrightness(Read8(kBrightnessPercent + level));
}

}  // namespace

uint8_t BrightnessLevel(uint8_t phase) {
  if (phase == kRequestPhase)
    RequestThroughOpRegion();
  else
    RelayCapturedLevel();
  return 0;
}

}  // namespace mailbox
