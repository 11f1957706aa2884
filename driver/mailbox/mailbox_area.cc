#include "mailbox/mailbox_area.h"

namespace mailbox {

[[gnu::noinline]] void FillMailboxData(uint8_t value) {
  for (uint32_t i = 0; i < kDataSize; ++i) Write8(kData + i, value);
}

}  // namespace mailbox
