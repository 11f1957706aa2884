#include "device_settings/brightness_relay.h"

#include "state/driver_state.h"
#include "hw/bytes.h"
#include "hw/pci_config.h"
#include "platform/cpu.h"

namespace core {

namespace {

constexpr uint64_t kDiscreteVendorId = hw::PciConfigAddress(1, 0, 0, 0x00);
static_assert(kDiscreteVendorId == 0xE0100000);

// The video-service call of each adapter: AX, BL, BH, and whether the level
// goes to CL alone (CH left 0) or to CX.
struct BrightnessCall {
  uint16_t vendor;
  uint16_t ax;
  uint8_t bl, bh;
  bool levelInCx;
};
constexpr BrightnessCall kBrightnessCalls[] = {
    {kVendorAmd, 0xA082, 0x05, 0x01, false},
    {kVendorNvidia, 0x4F14, 0x94, 0x01, true},
};

}  // namespace

bool BuildBrightnessCall(uint16_t vendor, uint8_t percent, IA32_REGISTER_BLOCK* regs) {
  for (const BrightnessCall& call : kBrightnessCalls) {
    if (call.vendor != vendor) continue;
    hw::FillBytes(regs, 0, sizeof *regs);
    uint8_t level = BrightnessLevelOf(percent);
    regs->Eax = call.ax;
    regs->Ebx = static_cast<uint32_t>(call.bh) << 8 | call.bl;
    if (call.levelInCx)
      regs->Ecx = (regs->Ecx & 0xFFFF0000u) | level;  // CX := level, CH = 0
    else
      regs->Ecx = (regs->Ecx & 0xFFFFFF00u) | level;  // CL := level, CH as it was (0)
    return true;
  }
  return false;
}

void RelayBrightness(uint8_t percent) {
  uint16_t vendor = cpu::MemRead16(kDiscreteVendorId);
  alignas(8) IA32_REGISTER_BLOCK regs;
  if (!BuildBrightnessCall(vendor, percent, &regs)) return;
  const CoreState& c = gDriver.core;
  if (c.ops.thunkVideoInt == nullptr) return;  // no thunk, or none in SMRAM
  (void)c.ops.thunkVideoInt(c.thunk, &regs);
}

}  // namespace core
