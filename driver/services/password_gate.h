// Service command 0x42: the password gate. The caller puts a request in
// M[856..859] (query, lock, check of the text in M[884] and M[886..1011],
// renew) and finds the answer there: a status, the failure count, or the
// grant marker once the text matched the password stored in flash. Five
// failed attempts lock it out until the next restart; the keyword "SEAL"
// locks it again without counting.
#pragma once

namespace services {

// Caution: outside input (M[856..859], M[884] and the text).
void PasswordGate();

// True while access is granted: granted, and not locked, sealed or failed
// since. The call dispatcher admits a restricted caller only then.
bool PasswordGateUnlocked();

}  // namespace services
