#include "register_interface/date_time_setting.h"

#include "hw/bytes.h"
#include "hw/cmos_map.h"
#include "mailbox/mailbox_area.h"

namespace hci {

namespace {

using hw::CmosField;

// All the fields lie in one checksummed range; its sum is tested before
// every get and refreshed after every set.
constexpr const CmosField* kFields[] = {&hw::kCmosDateState,  &hw::kCmosDateYear,  &hw::kCmosDateMonth,
                                        &hw::kCmosDateDay,    &hw::kCmosTimeHours, &hw::kCmosTimeMinutes,
                                        &hw::kCmosTimeSeconds};
constexpr bool InOneRange() {
  for (const CmosField* f : kFields)
    if (f->range != hw::CmosSumRange::High) return false;
  return true;
}
static_assert(InOneRange(), "the date and time fields share the range 0x60..0x6B");
constexpr const hw::CmosChecksumRange& kRange = hw::kCmosOptionsHigh;

constexpr uint8_t kTimeClear = 0x01;     // packed time bit 0: set clears, get reports no time
constexpr uint8_t kRawStateMask = 0x03;  // a raw set takes the state's two low bits
constexpr uint8_t kRawDayMask = 0x3F;
constexpr uint8_t kMinutesPerHour = 60;
constexpr uint8_t kHoursPerDay = 24;

uint8_t Param(uint32_t k) { return mailbox::Read8(mailbox::kData + k); }
void Reply(uint32_t k, uint8_t v) { mailbox::Write8(mailbox::kData + k, v); }

bool ChecksumHolds() { return hw::CmosVerifyChecksum(kRange) == EFI_SUCCESS; }
void RefreshChecksum() { hw::CmosStoreChecksum(kRange); }

bool InForce() { return ChecksumHolds() && hw::CmosReadField(hw::kCmosDateState) == kDateTimeInForce; }

// Packed date, low byte first: bit 0 zero, bits 1..5 day, 6..9 month,
// 10..15 year.
void GetDate() {
  mailbox::FillMailboxData(0);
  if (!InForce()) return;
  uint8_t day = hw::BcdToBinary(static_cast<uint8_t>(hw::CmosReadField(hw::kCmosDateDay)));
  uint8_t month = static_cast<uint8_t>(hw::CmosReadField(hw::kCmosDateMonth));
  uint8_t year = static_cast<uint8_t>(hw::CmosReadField(hw::kCmosDateYear));
  Reply(0, static_cast<uint8_t>(2 * day + 64 * month));
  Reply(1, static_cast<uint8_t>(4 * year + month / 4));
}

// Packed time, low byte first: bit 0 set when no time is in force, bits
// 1..6 minutes, 7..11 hours. Seconds are not reported.
void GetTime() {
  mailbox::FillMailboxData(0);
  Reply(0, kTimeClear);
  if (!InForce()) return;
  uint8_t h = hw::BcdToBinary(hw::CmosReadByte(hw::kCmosTimeHours));
  uint8_t m = hw::BcdToBinary(hw::CmosReadByte(hw::kCmosTimeMinutes));
  Reply(0, static_cast<uint8_t>(2 * m + 128 * (h % 2)));
  Reply(1, static_cast<uint8_t>((h / 2) % 16));
}

// Stores what it is given: nothing is range-tested and the state stays.
// Caution: outside input (lo, hi).
void SetDate(uint8_t lo, uint8_t hi) {
  hw::CmosWriteField(hw::kCmosDateYear, hi / 4);
  hw::CmosWriteField(hw::kCmosDateMonth, lo / 64 + 4 * (hi % 4));
  hw::CmosWriteField(hw::kCmosDateDay, hw::BinaryToBcd((lo / 2) % 32));
  RefreshChecksum();
}

// Clears the date; then a valid time puts it in force (seconds 0), bit 0
// clears the state, and an out-of-range time changes nothing more.
// Caution: outside input (lo, hi).
void SetTime(uint8_t lo, uint8_t hi) {
  hw::CmosWriteField(hw::kCmosDateYear, 0);
  hw::CmosWriteField(hw::kCmosDateMonth, 0);
  hw::CmosWriteField(hw::kCmosDateDay, 0);
  uint8_t m = (lo / 2) % 64;
  uint8_t h = static_cast<uint8_t>(lo / 128 + 2 * (hi % 16));
  if (m >= kMinutesPerHour || h >= kHoursPerDay) {
    RefreshChecksum();
    return;
  }
  if (lo & kTimeClear) {
    hw::CmosWriteField(hw::kCmosDateState, 0);
  } else {
    hw::CmosWriteField(hw::kCmosDateState, kDateTimeInForce);
    hw::CmosWriteByte(hw::kCmosTimeMinutes, hw::BinaryToBcd(m));
    hw::CmosWriteByte(hw::kCmosTimeHours, hw::BinaryToBcd(h));
    hw::CmosWriteByte(hw::kCmosTimeSeconds, 0);
  }
  RefreshChecksum();
}

// The state, the BCD day field and the three time bytes as stored; year
// and month are not reported.
void RawGet() {
  mailbox::FillMailboxData(0);
  if (!ChecksumHolds()) return;
  Reply(0, static_cast<uint8_t>(hw::CmosReadField(hw::kCmosDateState)));
  Reply(1, static_cast<uint8_t>(hw::CmosReadField(hw::kCmosDateDay)));
  Reply(2, hw::CmosReadByte(hw::kCmosTimeHours));
  Reply(3, hw::CmosReadByte(hw::kCmosTimeMinutes));
  Reply(4, hw::CmosReadByte(hw::kCmosTimeSeconds));
}

// Caution: outside input (every byte).
void RawSet(uint8_t state, uint8_t day, uint8_t hours, uint8_t minutes, uint8_t seconds) {
  hw::CmosWriteField(hw::kCmosDateState, state & kRawStateMask);
  hw::CmosWriteField(hw::kCmosDateDay, day & kRawDayMask);
  hw::CmosWriteByte(hw::kCmosTimeHours, hours);
  hw::CmosWriteByte(hw::kCmosTimeMinutes, minutes);
  hw::CmosWriteByte(hw::kCmosTimeSeconds, seconds);
  RefreshChecksum();
}

}  // namespace

uint8_t DateTimeSetting(uint8_t) {
  // Each parameter byte is read once, before anything is written back.
  uint8_t op = Param(0);
  switch (op) {
    case kDateTimeGetDate: GetDate(); break;
    case kDateTimeGetTime: GetTime(); break;
    case kDateTimeSetDate: {
      uint8_t lo = Param(4), hi = Param(5);
      SetDate(lo, hi);
      break;
    }
    case kDateTimeSetTime: {
      uint8_t lo = Param(4), hi = Param(5);
      SetTime(lo, hi);
      break;
    }
    case kDateTimeRawGet: RawGet(); break;
    default: {
      uint8_t day = Param(1), hours = Param(2), minutes = Param(3), seconds = Param(4);
      RawSet(op, day, hours, minutes, seconds);
      break;
    }
  }
  mailbox::Write8(mailbox::kCommand, 0);
  return 1;
}

}  // namespace hci
