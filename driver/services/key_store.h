// The key store: one record in flash block B, loaded, committed and erased
// through service commands 0x3A and 0x3B. So far only the erase lock's
// release is here.
#pragma once

namespace services {

// Clears the erase lock and nothing else of the key store's state.
void ClearEraseLock();

}  // namespace services
