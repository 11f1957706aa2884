// "PWB": the option bit 3 of EC register 0xB6, set from M[39] when it is
// 0 or 1, else reported in M[34].
#include "diag/diagnostic_word.h"
#include "hw/ec_channel.h"

namespace diag {

bool EcOptionBitWord(const WordRequest& r) {
  constexpr uint8_t kBit = 1u << hw::kEcOptionPwbShift;
  uint8_t v = hw::EcRead(hw::kEcRegOption);
  uint8_t wanted = r.param[0];
  if (wanted <= 1) {
    hw::EcWrite(hw::kEcRegOption, static_cast<uint8_t>(wanted << hw::kEcOptionPwbShift | (v & ~kBit)));
  } else {
    WordReply(0, (v >> hw::kEcOptionPwbShift) & 1);
  }
  return true;
}

}  // namespace diag
