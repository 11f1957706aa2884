#include "device_settings/option_bits.h"

#include "hw/cmos_map.h"
#include "mailbox/mailbox_area.h"

namespace mailbox {

namespace {

constexpr uint8_t kReadOnly = 0xFF;

// How 0xEB and 0xEC differ: what they answer to a request of 1, and which
// values of M[35] set the bit.
struct OptionBitRule {
  const hw::CmosField* field;
  bool oneAnswersZero;  // M[34] = 1 answers 0 (else M[34] stays 1)
  bool onlyOneSets;     // M[35] = 1 sets the bit (else any nonzero M[35])
};
constexpr OptionBitRule kOptionEB = {&hw::kCmosOptionEB, false, false};
constexpr OptionBitRule kOptionEC = {&hw::kCmosOptionEC, true, true};

// Caution: outside input (M[34], M[35]).
uint8_t OptionBit(const OptionBitRule& rule) {
  uint32_t bit = hw::CmosReadField(*rule.field);
  uint8_t request = Read8(kData);
  switch (request) {
    case 0: Write8(kData, static_cast<uint8_t>(bit)); break;
    case 1:
      if (rule.oneAnswersZero) Write8(kData, 0);
      break;
    case 2: {
      uint8_t value = Read8(kData + 1);
      uint32_t wanted = (rule.onlyOneSets ? value == 1 : value != 0) ? 1 : 0;
      if (wanted != bit) {
        hw::CmosWriteFieldAndSum(*rule.field, wanted);
      }
      break;
    }
    default: break;
  }
  Write8(kCommand, 0);
  return 1;
}

}  // namespace

uint8_t OptionBit15(uint8_t) {
  const hw::CmosField& field = hw::kCmosOptionBit7;
  uint8_t request = Read8(kData);
  if (request == 0 || request == 1) {
    hw::CmosWriteFieldAndSum(field, request);
    return 0;
  }
  Write8(kData, static_cast<uint8_t>(hw::CmosReadField(field)));
  if (request == kReadOnly) return 0;
  Write8(kCommand, 0);
  return 1;
}

uint8_t OptionBitEB(uint8_t) { return OptionBit(kOptionEB); }
uint8_t OptionBitEC(uint8_t) { return OptionBit(kOptionEC); }

}  // namespace mailbox
