// Service command 0x42: the password gate. The caller puts a request in
// M[856..859] (query, lock, check of the text in M[884] and M[886..1011],
// renew) and finds the answer there: a status, the failure count, or the
// grant marker once the text matched the password stored in flash. Five
// failed attempts lock it out until the next restart; the keyword "SEAL"
// locks it again without counting.
#pragma once

#include <stdint.h>

namespace services {

// Requests found in M[856..859].
constexpr uint32_t kGateRequestQuery = 0xFFFFFFFF;
constexpr uint32_t kGateRequestLock = 0xFFFFFFFE;
constexpr uint32_t kGateRequestCheck = 0;
constexpr uint32_t kGateRequestRenew = 1;

// Answers of the query; every other request answers the failure count or
// the grant marker.
constexpr uint32_t kGateAnswerUnlocked = 1;
constexpr uint32_t kGateAnswerLockedOut = 3;
constexpr uint32_t kGateAnswerLocked = 0;       // OS level year below kGateNewerOsYear
constexpr uint32_t kGateAnswerLockedNewer = 2;  // OS level year kGateNewerOsYear or later
constexpr uint16_t kGateNewerOsYear = 2009;

constexpr uint8_t kGateMaxFailures = 5;
constexpr uint8_t kGateInvalidLength = 128;  // a check with M[884] at or above it is a failed attempt

// "SEAL" and its zero unit.
constexpr uint16_t kGateKeyword[] = {'S', 'E', 'A', 'L', 0};
constexpr uint32_t kGateKeywordUnits = 4;

// Caution: outside input (M[856..859], M[884] and the text).
void PasswordGate();

// True while access is granted: granted, and not locked, sealed or failed
// since. The call dispatcher admits a restricted caller only then.
bool PasswordGateUnlocked();

}  // namespace services
