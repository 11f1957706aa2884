#include "boot_order/boot_preset.h"

#include "boot_order/boot_order.h"
#include "hw/apm_ports.h"
#include "hw/cmos_map.h"
#include "hw/flash_layout.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"
#include "hw/flash_rewrite.h"

namespace boot {

namespace {

using mailbox::kData;
using mailbox::Read8;
using mailbox::Write8;

// Entry k of each list packs a boot order four bits a position, the first
// position in the lowest nibble. List 0 holds device 1, list 1 lacks it,
// list 2 carries device 6 in its place.
constexpr unsigned kLists = 3;
constexpr unsigned kEntries = 8;
struct PresetRow {
  uint32_t list[kLists];
};
constexpr PresetRow kPresets[kEntries] = {
    {{0x54321, 0x5432, 0x54326}},  // k = 1
    {{0x54312, 0x5432, 0x54326}},  // k = 2
    {{0x52431, 0x5243, 0x52643}},  // k = 3
    {{0x51432, 0x5432, 0x54326}},  // k = 4
    {{0x52143, 0x5243, 0x52643}},  // k = 5
    {{0x51243, 0x5243, 0x52643}},  // k = 6
    {{0x53214, 0x5324, 0x53264}},  // k = 7
    {{0x53124, 0x5324, 0x53264}},  // k = 8
};

constexpr uint8_t kFunctionOrder = 0;
constexpr uint8_t kFunctionPlatform = 5;
constexpr uint8_t kQuery = 0;
constexpr uint8_t kNoPreset = kEntries + 1;  // the query's answer for an order in no list
constexpr uint8_t kPlatformLastArgument = 2;
constexpr uint8_t kPlatformAnswer = 0x11;
constexpr uint8_t kClearArmedFlag = 0x0D;

constexpr uint8_t kListWithDevice1 = 0;
constexpr uint8_t kListWithoutDevice1 = 1;
constexpr uint8_t kListWithDevice6 = 2;
constexpr uint32_t kSelectsDevice6 = 2;  // CMOS boot select
constexpr uint8_t kDevice1 = 1;
constexpr uint8_t kSelectorPositions = 8;  // M[34..41]
constexpr uint8_t kFifthPosition = 4;
constexpr uint8_t kUnset = 0xFF;

constexpr unsigned kNibbleBits = 4;
constexpr uint32_t kNibbleMask = 0x0F;
constexpr uint32_t kStoredPositions = hw::kCmosBootOrderPositions;
constexpr uint8_t kModeRead = 0;
constexpr uint8_t kModeWrite = 1;

// The list the current order (read into M[34..]) is looked up in.
uint8_t Selector() {
  if (hw::CmosReadField(hw::kCmosBootSelect) == kSelectsDevice6) return kListWithDevice6;
  for (uint8_t i = 0; i < kSelectorPositions; ++i)
    if (Read8(kData + i) == kDevice1) return kListWithDevice1;
  return kListWithoutDevice1;
}

void Answer(uint16_t firstPort, uint8_t first, uint16_t secondPort, uint8_t second) {
  cpu::IoWrite8(firstPort, first);
  cpu::IoWrite8(secondPort, second);
}

// The first four positions always count; the fifth counts for the list
// with device 6, for the list with device 1 unless it is unset, and never
// for the list without device 1.
uint8_t Query(uint8_t s) {
  uint32_t v = 0;
  for (unsigned i = 0; i < kFifthPosition; ++i) v += static_cast<uint32_t>(Read8(kData + i)) << (kNibbleBits * i);
  uint8_t fifth = Read8(kData + kFifthPosition);
  if (s == kListWithDevice6 || (s == kListWithDevice1 && fifth != kUnset))
    v += static_cast<uint32_t>(fifth) << (kNibbleBits * kFifthPosition);
  for (uint8_t k = 0; k < kEntries; ++k)
    for (uint32_t entry : kPresets[k].list)
      if (entry == v) return static_cast<uint8_t>(k + 1);
  return kNoPreset;
}

// Stores entry a (1..8) of list s: M[34] = 1 makes BootOrder(1) take the
// order from M[35..41], where a position beyond the order is 0.
void Select(uint8_t command, uint8_t s, uint8_t a) {
  uint32_t packed = kPresets[a - 1].list[s];
  Write8(kData, kModeWrite);
  for (uint32_t i = 0; i < kStoredPositions; ++i)
    Write8(kData + 1 + i, static_cast<uint8_t>((packed >> (kNibbleBits * i)) & kNibbleMask));
  BootOrder(command, kModeWrite);
}

// M[32] is read once and both runs of BootOrder take it.
uint8_t OrderRequest(uint8_t a) {
  uint8_t command = Read8(mailbox::kCommand);
  BootOrder(command, kModeRead);
  uint8_t s = Selector();
  if (a == kQuery) {
    Answer(hw::kApmControlPort, Query(s), hw::kApmStatusPort, 0);
  } else if (a <= kEntries) {
    Answer(hw::kApmControlPort, a, hw::kApmStatusPort, 0);
    Select(command, s, a);
  }
  return 1;
}

uint8_t PlatformRequest(uint8_t a) {
  if (a <= kPlatformLastArgument) {
    Answer(hw::kApmStatusPort, kPlatformAnswer, hw::kApmControlPort, 0);
    return 1;
  }
  if (a == kClearArmedFlag && cpu::MemRead8(hw::kFlashArmedFlag) == hw::kFlashArmedValue) hw::ClearArmedFlag();
  return 0;
}

}  // namespace

uint8_t BootPresetRequest() {
  uint8_t request = cpu::IoRead8(hw::kApmStatusPort);
  uint8_t f = request >> kNibbleBits;
  uint8_t a = request & kNibbleMask;
  if (f == kFunctionOrder) return OrderRequest(a);
  if (f == kFunctionPlatform) return PlatformRequest(a);
  return 0;
}

}  // namespace boot
