#include "boot_order/boot_order.h"

#include <stddef.h>

#include "hw/cmos_map.h"
#include "mailbox/command_codes.h"
#include "mailbox/mailbox_area.h"

namespace boot {

namespace {

struct DeviceCode {
  uint8_t mailbox;
  uint8_t cmos;
};
constexpr DeviceCode kDeviceCodes[] = {
    {1, 0x01}, {2, 0x02}, {3, 0x03}, {4, 0x80}, {5, 0x05}, {6, 0x04},
};

constexpr uint8_t kReadCommand = mailbox::kCmdBootOrderRead;
constexpr uint8_t kWriteCommand = mailbox::kCmdBootOrderWrite;
constexpr uint8_t kModeRead = 0;
constexpr uint8_t kModeWrite = 1;
constexpr uint8_t kDefaultsRequested = 1;  // M[34] with command 0x92
constexpr uint8_t kBootOrderPositions = hw::kCmosBootOrderPositions;
constexpr uint32_t kWriteMarker = 65;  // M[65] = 2: store the default order
constexpr uint8_t kStoreDefaults = 2;
constexpr uint32_t kSelectReply = 41;

// Sums of mailbox codes of a plausible stored order.
constexpr uint16_t kPlausibleSums[] = {14, 15, 20};

// Default order; the two optional devices appear only when the stored
// order held them.
constexpr uint8_t kDefaultHead = 2;
constexpr uint8_t kDefaultIfCmos04 = 6;
constexpr uint8_t kDefaultMiddle[] = {5, 3, 4};
constexpr uint8_t kDefaultIfCmos01 = 1;

constexpr uint8_t CmosCodeOf(uint8_t mailboxCode) {
  for (const DeviceCode& d : kDeviceCodes)
    if (d.mailbox == mailboxCode) return d.cmos;
  return kUnknownCode;
}
// The two optional devices are noted by their CMOS codes.
constexpr uint8_t kOptionalCmos01 = CmosCodeOf(kDefaultIfCmos01);
constexpr uint8_t kOptionalCmos04 = CmosCodeOf(kDefaultIfCmos04);
static_assert(kOptionalCmos01 == 0x01 && kOptionalCmos04 == 0x04);

using mailbox::kData;
using mailbox::Read8;
using mailbox::Write8;

bool Plausible(uint16_t sum) {
  for (uint16_t s : kPlausibleSums)
    if (s == sum) return true;
  return false;
}

void Read(bool defaults) {
  mailbox::FillMailboxData(0xFF);

  uint8_t fifth = hw::CmosReadByte(hw::kCmosBootOrder, 4);
  unsigned n = (fifth != 0 && fifth != 0xFF) ? 5 : 4;
  uint16_t sum = 0;
  bool sawCmos01 = false, sawCmos04 = false;
  for (unsigned k = 0; k < n; ++k) {
    uint8_t cmos = hw::CmosReadByte(hw::kCmosBootOrder, static_cast<uint8_t>(k));
    uint8_t code = CmosToMailboxCode(cmos);
    Write8(kData + k, code);
    if (code != kUnknownCode) sum = static_cast<uint16_t>(sum + code);
    if (cmos == kOptionalCmos01) sawCmos01 = true;
    if (cmos == kOptionalCmos04) sawCmos04 = true;
  }
  if (defaults) sum = 0;
  if (Plausible(sum)) return;

  // The default order replaces the whole reply: nothing of the implausible
  // stored order is left behind it.
  mailbox::FillMailboxData(0xFF);
  uint32_t pos = kData;
  Write8(pos++, kDefaultHead);
  if (sawCmos04) Write8(pos++, kDefaultIfCmos04);
  for (uint8_t code : kDefaultMiddle) Write8(pos++, code);
  if (sawCmos01) Write8(pos++, kDefaultIfCmos01);
}

void Write(uint8_t command) {
  bool allUnset = true;
  for (uint32_t i = 0; i < mailbox::kDataSize - 1; ++i)
    if (Read8(kData + i) != 0xFF) allUnset = false;
  if (allUnset) {
    if (Read8(kWriteMarker) != kStoreDefaults) return;
    // The default order derived from the stored one, as a read of command
    // 0x92 with defaults requested leaves it. That read fills the data
    // bytes first and M[32] would be restored after it, so neither is set
    // for it.
    Read(true);
  }

  if (command != kWriteCommand)
    for (uint32_t i = 0; i < 8; ++i) Write8(kData + i, Read8(kData + 1 + i));

  uint8_t codes[kBootOrderPositions];
  for (uint32_t k = 0; k < kBootOrderPositions; ++k) {
    codes[k] = MailboxToCmosCode(Read8(kData + k));
    Write8(kData + k, codes[k]);
  }
  Write8(kSelectReply, static_cast<uint8_t>(hw::CmosReadField(hw::kCmosBootSelect)));
  for (uint8_t k = 0; k < kBootOrderPositions; ++k) hw::CmosWriteByte(hw::kCmosBootOrder, codes[k], k);
  hw::CmosRefreshChecksum(hw::kCmosBootOrder);
}

void RawRead() {
  for (uint8_t k = 0; k < kBootOrderPositions; ++k) Write8(kData + k, hw::CmosReadByte(hw::kCmosBootOrder, k));
}

}  // namespace

uint8_t MailboxToCmosCode(uint8_t mailboxCode) { return CmosCodeOf(mailboxCode); }

uint8_t CmosToMailboxCode(uint8_t cmosCode) {
  for (const DeviceCode& d : kDeviceCodes)
    if (d.cmos == cmosCode) return d.mailbox;
  return kUnknownCode;
}

void BootOrder(uint8_t command, uint8_t mode) {
  if (command == kReadCommand || mode == kModeRead) {
    Read(command == kReadCommand && Read8(kData) == kDefaultsRequested);
  } else if (command == kWriteCommand || mode == kModeWrite) {
    Write(command);
  } else {
    RawRead();
  }
}

}  // namespace boot
