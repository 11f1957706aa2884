// The value the password gate writes into M[856..859] when it grants
// access; the call dispatcher admits a restricted caller only when it finds
// it there and the gate is still unlocked (any caller can write the value
// itself). It differs from every gate status (0..5) and from the request
// values 0xFFFFFFFE and 0xFFFFFFFF. In memory it reads "GRNT".
#pragma once

#include <stdint.h>

namespace mailbox {

constexpr uint32_t kGrantMarker = 0x544E5247;

static_assert(kGrantMarker > 5 && kGrantMarker != 0xFFFFFFFEu && kGrantMarker != 0xFFFFFFFFu,
              "the grant marker must differ from every gate status and request value");

}  // namespace mailbox
