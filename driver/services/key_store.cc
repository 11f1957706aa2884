#include "services/key_store.h"

#include "driver_state.h"

namespace services {

void ClearEraseLock() { gDriver.keyStore.state &= static_cast<uint8_t>(~kKeyStoreEraseLock); }

}  // namespace services
