#include "services/password_gate.h"

#include "state/driver_state.h"
#include "hw/flash_layout.h"
#include "mailbox/grant_marker.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace services {

namespace {

// The password comparison stops at the end of the text, so it reads at
// most one byte more than the longest text: all of it inside flash block A,
// whatever that block holds.
static_assert(hw::kFlashPassword + mailbox::kGateTextUnits < hw::kFlashParameterBlockA + hw::kFlashBlockSize,
              "the password comparison reads past flash block A");
static_assert(hw::kFlashPasswordSize == mailbox::kGateTextUnits + 1, "the comparison reads the password field alone");

enum class Outcome : uint8_t { Grant, Seal, Fail };

// The keyword comparison runs for at most length units (units, not bytes)
// and never past the keyword's zero unit. Having compared them all, or
// reaching the text's zero unit where the keyword ends, is a match; a zero
// unit earlier differs from the keyword's unit.
bool IsKeyword(const uint16_t* text, uint8_t length) {
  for (uint32_t i = 0; i < length && i <= kGateKeywordUnits; ++i)
    if (text[i] != kGateKeyword[i]) return false;
  return true;
}

// The text of units units (or fewer, up to its first zero unit) equals the
// stored password when both end at the same position and each unit equals
// the stored byte there; a unit above 0xFF never does.
bool MatchesPassword(const uint16_t* text, uint32_t units) {
  for (uint32_t i = 0; i <= units; ++i) {
    uint8_t stored = cpu::MemRead8(hw::kFlashPassword + i);
    bool textEnds = i == units || text[i] == 0;
    if (textEnds || stored == 0) return textEnds && stored == 0;
    if (text[i] != stored) return false;
  }
  return false;
}

// Caution: outside input (M[884] and the text; M[884] is read once).
Outcome Check(bool unlocked) {
  uint8_t length = mailbox::Read8(mailbox::kGateTextLength);
  if (length >= kGateInvalidLength) return Outcome::Fail;
  // One copy of the text serves both comparisons: the keyword's reads at
  // most length units, the password's at most length / 2.
  uint16_t text[mailbox::kGateTextUnits];
  uint32_t count = length < mailbox::kGateTextUnits ? length : mailbox::kGateTextUnits;
  for (uint32_t i = 0; i < count; ++i) text[i] = mailbox::Read16(mailbox::kGateText + 2 * i);
  if (IsKeyword(text, length)) return Outcome::Seal;
  bool noPassword = cpu::MemRead8(hw::kFlashPassword) == 0;
  return unlocked || noPassword || MatchesPassword(text, length / 2u) ? Outcome::Grant : Outcome::Fail;
}

}  // namespace

void PasswordGate() {
  PasswordGateState& g = gDriver.passwordGate;
  uint32_t request = mailbox::Read32(mailbox::kGateStatus);
  uint32_t answer = g.failures;
  if (request == kGateRequestQuery) {
    if (g.unlocked != 0) {
      answer = kGateAnswerUnlocked;
    } else if (g.failures >= kGateMaxFailures) {
      answer = kGateAnswerLockedOut;
    } else {
      answer = SetupRead16(kSetupOsLevelYear) < kGateNewerOsYear ? kGateAnswerLocked : kGateAnswerLockedNewer;
    }
  } else if (request == kGateRequestLock) {
    // Locked out, the gate is locked already: nothing changes. The request
    // stays in M[856..859].
    g.unlocked = 0;
    return;
  } else if (g.failures < kGateMaxFailures) {
    Outcome outcome = Outcome::Fail;
    if (request == kGateRequestCheck) outcome = Check(g.unlocked != 0);
    if (request == kGateRequestRenew && g.unlocked != 0) outcome = Outcome::Grant;
    if (outcome == Outcome::Grant) {
      g.failures = 0;
      g.unlocked = 1;
      answer = mailbox::kGrantMarker;
    } else {
      if (outcome == Outcome::Fail) ++g.failures;
      g.unlocked = 0;
      answer = g.failures;
    }
  }
  mailbox::Write32(mailbox::kGateStatus, answer);
}

bool PasswordGateUnlocked() { return gDriver.passwordGate.unlocked != 0; }

}  // namespace services
