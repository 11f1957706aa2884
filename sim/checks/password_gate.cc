// The password-gate check: the gate as its rules say it stands, modelled
// from the machine's side (the requests, the stored password, the OS level
// year), against what the driver answers; and a tagged command call runs
// only with a grant of the gate in force (never for the restricted
// commands): without one it is refused, touching nothing but the bytes a
// refusal writes.
#include <fmt/format.h>

#include <string>

#include "protocol/caller_protocol.h"
#include "sim/checks/checks.h"
#include "sim/machine_layout.h"

namespace sim::checks {

namespace {

using namespace proto;

class GateModel {
 public:
  void Reset() { *this = GateModel(); }
  // Before a gate call (the gate's service command): the answer its rules
  // give, and the state they leave.
  uint32_t Apply(Machine& m);
  bool unlocked() const { return unlocked_; }
  uint8_t failures() const { return failures_; }

 private:
  bool unlocked_ = false;
  uint8_t failures_ = 0;
};

uint32_t GateModel::Apply(Machine& m) {
  using namespace proto;
  uint64_t mbox = m.mailbox_base();
  uint32_t s = static_cast<uint32_t>(m.ExternalMemRead(mbox + kGateStatus, 4));
  uint8_t length = static_cast<uint8_t>(m.ExternalMemRead(mbox + kGateTextLength, 1));
  auto unit = [&](unsigned i) { return static_cast<uint16_t>(m.ExternalMemRead(mbox + kGateText + 2 * i, 2)); };
  auto grant = [&] {
    failures_ = 0;
    unlocked_ = true;
    return kGateGranted;
  };
  auto fail = [&] {
    ++failures_;
    unlocked_ = false;
    return uint32_t{failures_};
  };
  if (s == kGateQuery) {
    if (unlocked_) return kGateUnlocked;
    if (failures_ >= kGateMaxFailures) return kGateLockedOut;
    return m.ExternalMemRead(m.setup_base() + kSetupOsLevelYear, 2) < kGateNewerOsYear ? kGateLockedOld
                                                                                       : kGateLockedNew;
  }
  if (s == kGateLock) {
    if (failures_ < kGateMaxFailures) unlocked_ = false;
    return s;
  }
  if (failures_ >= kGateMaxFailures) return failures_;
  if (s == kGateRenew) return unlocked_ ? grant() : fail();
  if (s != kGateCheck || length >= kGateInvalidLength) return fail();
  // The keyword: up to length units compared, a match at its zero unit.
  bool keyword = true;
  for (unsigned i = 0; i < length && i < sizeof kGateKeyword / sizeof kGateKeyword[0]; ++i) {
    if (unit(i) != kGateKeyword[i]) {
      keyword = false;
      break;
    }
    if (kGateKeyword[i] == 0) break;
  }
  if (keyword) {
    unlocked_ = false;
    return failures_;
  }
  std::string stored;
  for (uint64_t a = kFlashPasswordAddress; stored.size() <= kFlashPasswordMaxLength; ++a) {
    uint8_t b = m.dev().flash.ReadByte(a);
    if (b == 0) break;
    stored.push_back(static_cast<char>(b));
  }
  unsigned units = length / 2, n = 0;
  while (n < units && unit(n) != 0) ++n;
  bool equal = n == stored.size();
  for (unsigned i = 0; equal && i < n; ++i) equal = unit(i) == static_cast<uint8_t>(stored[i]);
  return unlocked_ || stored.empty() || equal ? grant() : fail();
}

class PasswordGateCheck : public Check {
 public:
  PasswordGateCheck() : Check("password-gate", kEveryAccess) {}

  void Reset(CheckSet&) override {
    gate_.Reset();
    captured_ = 0;
  }

  void BeforeRun(CheckSet& s, const RunInfo& run) override {
    refusal_due_ = gate_call_ = refusal_broken_ = false;
    if (run.kind != RunKind::Call) return;
    Machine& m = s.m();
    bool commands = (run.code & 0x7F) == kCallCommand;
    if (commands && !(run.code & kCallCompletionBit)) captured_ = Mbox8(m, kCommand);
    gate_call_ = run.code == kCallService && Mbox8(m, kServiceCommand) == kSvcPasswordGate;
    expected_ = gate_call_ ? gate_.Apply(m) : 0;
    bool restricted = captured_ >= kRestrictedFirst && captured_ <= kRestrictedLast;
    refusal_due_ = commands && Mbox32(m, kCallerTag) == kRestrictedTag &&
                   !(gate_.unlocked() && Mbox32(m, kGateStatus) == kGateGranted && !restricted);
  }

  // A refused call reads the mailbox and writes M[32], the data bytes and
  // the first tag byte; nothing else.
  void Access(CheckSet& s, AccessKind kind, uint64_t address, unsigned size, uint64_t, uint64_t, uint64_t) override {
    if (!refusal_due_) return;
    Machine& m = s.m();
    uint64_t off = address - m.mailbox_base();
    bool mem = kind == AccessKind::MemRead || kind == AccessKind::MemWrite;
    bool ok = mem && off < m.config().mailbox_size;
    if (ok && kind == AccessKind::MemWrite)
      ok = off == kCommand || off == kCallerTag || (off >= kData && off + size <= kData + kDataSize);
    if (!ok) refusal_broken_ = true;
  }

  void AfterRun(CheckSet& s, const RunInfo& run) override {
    Machine& m = s.m();
    if (refusal_due_) {
      bool refused = run.result == 1 && Mbox8(m, kCommand) == 0xFF && Mbox8(m, kCallerTag) == 0 && !refusal_broken_;
      for (uint32_t i = 0; i < kDataSize && refused; ++i) refused = Mbox8(m, kData + i) == 0xFF;
      if (!refused)
        s.Find(*this, fmt::format("a tagged call of command 0x{:02x} was not refused, with no grant of the password "
                                  "gate in force (gate {}, {} failures)",
                                  captured_, gate_.unlocked() ? "unlocked" : "locked", gate_.failures()));
    }
    if (gate_call_ && Mbox32(m, kGateStatus) != expected_)
      s.Find(*this, fmt::format("the password gate answered 0x{:x} where its rules give 0x{:x}", Mbox32(m, kGateStatus),
                                expected_));
    refusal_due_ = gate_call_ = false;
  }

 private:
  static uint8_t Mbox8(Machine& m, uint32_t off) {
    return static_cast<uint8_t>(m.ExternalMemRead(m.mailbox_base() + off, 1));
  }
  static uint32_t Mbox32(Machine& m, uint32_t off) {
    return static_cast<uint32_t>(m.ExternalMemRead(m.mailbox_base() + off, 4));
  }

  GateModel gate_;
  uint8_t captured_ = 0;  // M[32] at the last request-phase command call
  bool gate_call_ = false, refusal_due_ = false, refusal_broken_ = false;
  uint32_t expected_ = 0;
};

}  // namespace

std::unique_ptr<Check> MakePasswordGateCheck() { return std::make_unique<PasswordGateCheck>(); }

}  // namespace sim::checks
