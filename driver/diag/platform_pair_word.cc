// "DMI" with "SHL": the platform identification pair, two 32-bit values
// in M[34..37] and M[38..41].
#include "diag/diagnostic_word.h"
#include "hw/bytes.h"
#include "mailbox/mailbox_area.h"

namespace diag {

namespace {

// The first value is the offset of the password gate's status word.
constexpr uint32_t kPairFirst = mailbox::kGateStatus;
constexpr uint32_t kPairTagBase = 0xF00000;  // the second value is the platform tag less this
static_assert(hw::PlatformTag() - kPairTagBase == 0xFF100682);

}  // namespace

bool PlatformPairWord(const WordRequest& r) {
  if (!ParamsSpell(r, "SHL", 3)) return false;
  WordReply32(0, kPairFirst);
  WordReply32(4, hw::PlatformTag() - kPairTagBase);
  return true;
}

}  // namespace diag
