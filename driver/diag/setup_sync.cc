#include "diag/setup_sync.h"

#include <stddef.h>

#include "setup_data.h"
#include "driver_state.h"
#include "hw/bytes.h"
#include "hw/cmos_store.h"
#include "mailbox/mailbox_area.h"
#include "platform/guids.h"

namespace diag {

namespace {

using mailbox::Read8;
using mailbox::Write8;

constexpr uint8_t kWriteCommand = 0x8B;
constexpr uint8_t kSyncCommand = 0x17;
constexpr uint8_t kReadCommand = 0x8A;
constexpr uint8_t kModeOne = 1;
constexpr uint8_t kUnset = 0xFF;

constexpr uint8_t kOptionIndex = 0x00;  // bank 1, the option byte
constexpr uint32_t kHeldOption = 52;
constexpr uint8_t kHeldOptionLimit = 4;
constexpr uint32_t kTwoStateOption = 38;  // bit 1 of the option byte, answered as 0 or 2
constexpr uint8_t kTwoStateBit = 1;

// A CMOS option: its mailbox byte and its bank 1 bit field.
struct CmosOption {
  uint32_t mailbox;
  uint8_t index, bit, width;
};

// Bits of the option byte, reported from it (or from the default byte).
constexpr CmosOption kOptionByteBits[] = {
    {37, 0x00, 0, 1}, {42, 0x00, 2, 1}, {43, 0x00, 3, 1}, {45, 0x00, 4, 1}, {46, 0x00, 5, 1}, {49, 0x00, 6, 1},
};

// Other CMOS fields with their fixed default values.
struct CmosFieldOption {
  CmosOption field;
  uint8_t defaultValue;
  bool fromMirror;  // default is the mailbox mirror byte M[814]
};
constexpr CmosFieldOption kCmosFields[] = {
    {{50, 0x01, 7, 1}, 0, true},
    {{51, 0x03, 5, 1}, 1, false},
    {{55, 0x04, 2, 3}, 0, false},
};
constexpr CmosOption kPlatformOption = {56, 0x04, 1, 1};
constexpr uint8_t kPlatformOptionDefault = 1;

// Written in this order; M[38] is handled apart, in its place after M[56].
constexpr CmosOption kWriteOrderBeforeTwoState[] = {{37, 0x00, 0, 1}, {55, 0x04, 2, 3}, {56, 0x04, 1, 1}};
constexpr CmosOption kWriteOrderAfterTwoState[] = {
    {42, 0x00, 2, 1}, {43, 0x00, 3, 1}, {45, 0x00, 4, 1}, {46, 0x00, 5, 1},
    {49, 0x00, 6, 1}, {50, 0x01, 7, 1}, {51, 0x03, 5, 1},
};

// Options kept in the Setup variable.
enum class VarRule : uint8_t { Inverted, Direct };
struct VariableOption {
  uint32_t mailbox;
  uint32_t setupOffset;
  VarRule rule;
  uint8_t defaultValue;
};
// Written in this order.
constexpr VariableOption kVariableOptions[] = {
    {48, kSetupOptionInverted, VarRule::Inverted, 0},
    {53, kSetupOptionInverted, VarRule::Inverted, 1},
    {54, kSetupOption589, VarRule::Direct, 1},
};

constexpr CHAR16 kSetupName[] = {'S', 'e', 't', 'u', 'p', 0};

// The platform option M[56] is answered only outside this tag window.
constexpr uint32_t kPlatformWindowFirst = 1680;
constexpr uint32_t kPlatformWindowLast = 1695;
constexpr bool PlatformOptionAnswered() {
  return hw::PlatformTag() < kPlatformWindowFirst || hw::PlatformTag() > kPlatformWindowLast;
}

// --- Read ---

void Read(bool defaults) {
  mailbox::FillMailboxData(kUnset);
  uint8_t b = defaults ? cpu::MemRead8(kDefaultOptionByte) : hw::CmosRead(1, kOptionIndex);

  for (const CmosOption& o : kOptionByteBits) Write8(o.mailbox, (b >> o.bit) & 1);
  Write8(kTwoStateOption, static_cast<uint8_t>(((b >> kTwoStateBit) & 1) * 2));

  for (const CmosFieldOption& f : kCmosFields) {
    uint8_t v;
    if (!defaults)
      v = static_cast<uint8_t>(hw::CmosReadBits(f.field.index, f.field.bit, f.field.width));
    else
      v = f.fromMirror ? Read8(mailbox::kOptionMirror) : f.defaultValue;
    Write8(f.field.mailbox, v);
  }
  if (PlatformOptionAnswered()) {
    uint8_t v = defaults ? kPlatformOptionDefault
                         : static_cast<uint8_t>(hw::CmosReadBits(kPlatformOption.index, kPlatformOption.bit, 1));
    Write8(kPlatformOption.mailbox, v);
  }

  for (const VariableOption& o : kVariableOptions) {
    uint8_t v;
    if (defaults)
      v = o.defaultValue;
    else if (o.rule == VarRule::Inverted)
      v = SetupRead8(o.setupOffset) == 0 ? 1 : 0;
    else
      v = SetupRead8(o.setupOffset);
    Write8(o.mailbox, v);
  }
  Write8(kHeldOption, gDriver.setupSync.heldOption);
}

// --- Write ---

// Writes one CMOS option when its byte is supplied; true when it was.
bool WriteCmosOption(const CmosOption& o) {
  uint8_t v = Read8(o.mailbox);
  if (v == kUnset) return false;
  if (hw::CmosReadBits(o.index, o.bit, o.width) != v) hw::CmosWriteBits(o.index, o.bit, o.width, v);
  return true;
}

// M[38]: 2 sets bit 1, 0 clears it, 1 and 3 leave it (low two bits).
bool WriteTwoStateOption() {
  uint8_t v = Read8(kTwoStateOption) & 3;
  if (v == 1 || v == 3) return false;
  uint32_t target = v == 2 ? 1 : 0;
  if (hw::CmosReadBits(kOptionIndex, kTwoStateBit, 1) != target) hw::CmosWriteBits(kOptionIndex, kTwoStateBit, 1, target);
  return true;
}

// The variable access of one write call: attributes and size carry over
// from read to write as the service left them.
struct VariableAccess {
  uint32_t attributes;
  UINTN size;
  uint8_t buffer[kSetupVariableMaxSize];
};

// Read-modify-write of one byte of the Setup variable. A failed read (or
// one that claims more than the buffer holds) skips the option: nothing
// changes. After a good read the byte is set in the buffer and in SetupData
// and the variable written back with the size the read returned, also when
// that size ends before the byte (the buffer holds it all the same).
void WriteVariableOption(VariableAccess* a, const VariableOption& o, uint8_t supplied) {
  static_assert(kSetupOptionInverted < kSetupVariableMaxSize && kSetupOption589 < kSetupVariableMaxSize,
                "every variable option lies inside the read buffer");
  SMM_VARIABLE_PROTOCOL* service = gDriver.core.variable;
  if (service == nullptr) return;
  a->size = kSetupVariableMaxSize;  // never offer the service more room than the buffer has
  EFI_STATUS s = service->GetVariable(kSetupName, &guids::kSetupVariable, &a->attributes, &a->size, a->buffer);
  if (EfiError(s) || a->size > kSetupVariableMaxSize) return;

  uint8_t value;
  if (o.rule == VarRule::Inverted)
    value = supplied != 0 ? 0 : 1;
  else
    value = supplied != 0 ? 1 : 0;
  a->buffer[o.setupOffset] = value;
  SetupWrite8(o.setupOffset, value);
  (void)service->SetVariable(kSetupName, &guids::kSetupVariable, a->attributes, a->size, a->buffer);
}

void Write() {
  uint8_t held = Read8(kHeldOption);
  if (held < kHeldOptionLimit) gDriver.setupSync.heldOption = held;

  bool supplied = false;
  for (const CmosOption& o : kWriteOrderBeforeTwoState) supplied |= WriteCmosOption(o);
  supplied |= WriteTwoStateOption();
  for (const CmosOption& o : kWriteOrderAfterTwoState) supplied |= WriteCmosOption(o);

  VariableAccess access;
  access.attributes = kSetupVariableAttributes;
  access.size = kSetupVariableMaxSize;
  for (const VariableOption& o : kVariableOptions) {
    uint8_t v = Read8(o.mailbox);
    if (v != kUnset) WriteVariableOption(&access, o, v);
  }

  if (supplied) hw::CmosStoreChecksum(hw::kCmosOptionsLow);
}

}  // namespace

void SetupSync(uint8_t mode) {
  uint8_t command = Read8(mailbox::kCommand);
  if (command == kWriteCommand || (command == kSyncCommand && mode == kModeOne)) {
    Write();
  } else if (command == kReadCommand && mode == kModeOne) {
    Read(true);
  } else if (command == kSyncCommand || command == kReadCommand) {
    Read(false);
  }
}

}  // namespace diag
