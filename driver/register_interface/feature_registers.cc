#include "register_interface/feature_registers.h"

#include "hw/cmos_map.h"
#include "hw/ec_channel.h"
#include "mailbox/command_codes.h"
#include "mailbox/mailbox_area.h"
#include "setup/setup_data.h"

namespace hci {

namespace {

using mailbox::Read8;
using mailbox::Write8;

constexpr uint32_t kPackedValid = 1u << 16;
constexpr unsigned kPackedSelectionShift = 1;  // bits 1..5: the selection as one set bit
constexpr uint32_t kPackedSelectionMask = 0x1F;
constexpr uint32_t kPackedEnable = 1u << 0;
constexpr uint8_t kSelections = 5;
constexpr uint8_t kAmountMax = 100;
constexpr uint8_t kModeMask = 0x07;
constexpr uint32_t kLevelAmountShift = 16;
constexpr uint8_t kStateMax = 2;  // the simple form's states 0, 1 and 2

static_assert(mailbox::kFeatureAmount == mailbox::kFeatureMode + 2, "the level form is amount << 16 | mode");
static_assert(hw::kCmosFeatureVariant.range != hw::kCmosFeatureEnable.range, "two sums to refresh");

// The OS level year is read only by the forms that use it, at most once a
// request.
bool OldOs() { return SetupRead16(kSetupOsLevelYear) < kOsLevelYearNewer; }

// The simple form's state: the enable bit, raised by the variant bit for an
// old OS.
uint8_t State(bool oldOs) {
  uint8_t enable = static_cast<uint8_t>(hw::CmosReadField(hw::kCmosFeatureEnable));
  if (oldOs && enable == 1) return static_cast<uint8_t>(1 + hw::CmosReadField(hw::kCmosFeatureVariant));
  return enable;
}

void Get(uint8_t sub) {
  switch (sub) {
    case kFeatureGetSelection: {
      uint8_t state = State(OldOs());
      uint32_t selection = hw::CmosReadField(hw::kCmosFeatureSelection);
      mailbox::Write32(mailbox::kFeaturePacked, kPackedValid + (2u << selection) + state);
      break;
    }
    case kFeatureGetLevel: {
      uint32_t amount = hw::CmosReadField(hw::kCmosFeatureAmount);
      uint32_t mode = hw::CmosReadField(hw::kCmosFeatureMode);
      mailbox::Write32(mailbox::kFeatureMode, amount << kLevelAmountShift | mode);
      break;
    }
    default: {
      bool oldOs = OldOs();
      uint8_t state = State(oldOs);
      mailbox::FillMailboxData(0xFF);
      if (oldOs) Write8(mailbox::kData, state);
      break;
    }
  }
}

// The simple form: only for an old OS; a set never makes the variant bit 1.
void SetState(uint8_t value) {
  bool oldOs = OldOs();
  uint8_t state = State(oldOs);
  if (!oldOs) {
    mailbox::FillMailboxData(0xFF);
    return;
  }
  if (value == state) return;
  if (value == 0) {
    hw::CmosWriteFieldAndSum(hw::kCmosFeatureEnable, 0);
    return;
  }
  hw::CmosWriteFieldAndSum(hw::kCmosFeatureVariant, 0);
  hw::CmosWriteFieldAndSum(hw::kCmosFeatureEnable, 1);
}

// Caution: outside input (M[781..784]).
void SetSelection() {
  uint32_t packed = mailbox::Read32(mailbox::kFeaturePacked);
  if ((packed & kPackedValid) == 0) return;
  uint32_t k = (packed >> kPackedSelectionShift) & kPackedSelectionMask;
  for (uint8_t selection = 0; selection < kSelections; ++selection) {
    if (k == (1u << selection)) {
      hw::CmosWriteField(hw::kCmosFeatureSelection, selection);
      break;
    }
  }
  hw::CmosRefreshChecksum(hw::kCmosFeatureSelection);
  hw::CmosWriteFieldAndSum(hw::kCmosFeatureEnable, packed & kPackedEnable);
}

// An amount above 100 is not stored but still reaches the EC.
// Caution: outside input (M[785], M[787]).
void SetLevel() {
  uint8_t amount = Read8(mailbox::kFeatureAmount);
  uint8_t mode = Read8(mailbox::kFeatureMode) & kModeMask;
  if (amount <= kAmountMax) hw::CmosWriteField(hw::kCmosFeatureAmount, amount);
  hw::CmosWriteField(hw::kCmosFeatureMode, mode);
  hw::CmosRefreshChecksum(hw::kCmosFeatureMode);
  hw::EcCommandWrite(hw::kEcCmdFeatureLevel, amount);
  hw::EcCommandWrite(hw::kEcCmdFeatureMode, mode);
}

void Set(uint8_t sub) {
  if (sub <= kStateMax) {
    SetState(sub);
  } else if (sub == kFeatureSetSelection) {
    SetSelection();
  } else if (sub == kFeatureSetLevel) {
    SetLevel();
  }
  // kFeatureSetNothing and any other value: nothing.
}

}  // namespace

uint8_t FeatureRequest(uint8_t command, uint8_t sub) {
  if (command == mailbox::kCmdFeatureSet)
    Set(sub);
  else
    Get(sub);
  Write8(mailbox::kCommand, 0);
  return 1;
}

// The command the dispatcher chose this handler by, not M[32] again.
uint8_t FeatureRegisters(uint8_t) { return FeatureRequest(gDriver.mailbox.capturedCommand, Read8(mailbox::kData)); }

}  // namespace hci
