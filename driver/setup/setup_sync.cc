#include "setup/setup_sync.h"

#include <stddef.h>

#include "setup/setup_data.h"
#include "state/driver_state.h"
#include "hw/bytes.h"
#include "hw/cmos_map.h"
#include "mailbox/command_codes.h"
#include "mailbox/mailbox_area.h"
#include "platform/guids.h"

namespace diag {

namespace {

using mailbox::Read8;
using mailbox::Write8;

constexpr uint8_t kModeOne = 1;
constexpr uint8_t kUnset = 0xFF;

constexpr uint32_t kHeldOption = 52;
constexpr uint8_t kHeldOptionLimit = 4;

// A CMOS option: its mailbox byte and its bank 1 field.
struct CmosOption {
  uint32_t mailbox;
  const hw::CmosField* field;
};
constexpr CmosOption kOption37 = {37, &hw::kCmosOptionBit0};
constexpr CmosOption kTwoStateOption = {kTwoStateOptionByte, &hw::kCmosOptionBit1};
constexpr CmosOption kOption42 = {42, &hw::kCmosOptionBit2};
constexpr CmosOption kOption43 = {43, &hw::kCmosOptionBit3};
constexpr CmosOption kOption45 = {45, &hw::kCmosOptionBit4};
constexpr CmosOption kOption46 = {46, &hw::kCmosOptionBit5};
constexpr CmosOption kOption49 = {49, &hw::kCmosOptionBit6};
constexpr CmosOption kOption50 = {50, &hw::kCmosOption01Bit7};
constexpr CmosOption kOption51 = {51, &hw::kCmosOption03Bit5};
constexpr CmosOption kOption55 = {55, &hw::kCmosOption04Bits2};
constexpr CmosOption kPlatformOption = {56, &hw::kCmosPlatformOption};
constexpr uint8_t kPlatformOptionDefault = 1;

// Bits of the option byte, reported from it (or from the default byte).
constexpr CmosOption kOptionByteBits[] = {kOption37, kOption42, kOption43, kOption45, kOption46, kOption49};

// Other CMOS fields with their fixed default values.
struct CmosFieldOption {
  CmosOption option;
  uint8_t defaultValue;
  bool fromMirror;  // default is the mailbox mirror byte M[814]
};
constexpr CmosFieldOption kCmosFields[] = {
    {kOption50, 0, true},
    {kOption51, 1, false},
    {kOption55, 0, false},
};

// Written in this order; M[38] is handled apart, in its place after M[56].
constexpr CmosOption kWriteOrderBeforeTwoState[] = {kOption37, kOption55, kPlatformOption};
constexpr CmosOption kWriteOrderAfterTwoState[] = {kOption42, kOption43, kOption45, kOption46,
                                                   kOption49, kOption50, kOption51};

// Every CMOS option lies in the range whose checksum a write refreshes.
constexpr bool InOptionRange(const CmosOption& o) { return o.field->range == hw::CmosSumRange::Low; }
static_assert(InOptionRange(kTwoStateOption) && InOptionRange(kPlatformOption));
static_assert([] {
  for (const CmosOption& o : kWriteOrderBeforeTwoState)
    if (!InOptionRange(o)) return false;
  for (const CmosOption& o : kWriteOrderAfterTwoState)
    if (!InOptionRange(o)) return false;
  return true;
}());
// The option byte's bits are reported by shifting the byte.
static_assert([] {
  for (const CmosOption& o : kOptionByteBits)
    if (o.field->index != hw::kCmosOptionByte.index || o.field->width != 1) return false;
  return kTwoStateOption.field->index == hw::kCmosOptionByte.index;
}());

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
    {kReplayedOption, kSetupOptionInverted, VarRule::Inverted, 0},
    {53, kSetupOptionInverted, VarRule::Inverted, 1},
    {54, kSetupOption589, VarRule::Direct, 1},
};
// Rows that share a SetupData byte follow each other, so that a read takes
// the byte once.
static_assert([] {
  constexpr size_t n = sizeof(kVariableOptions) / sizeof(kVariableOptions[0]);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 2; j < n; ++j)
      if (kVariableOptions[j].setupOffset == kVariableOptions[i].setupOffset &&
          kVariableOptions[j - 1].setupOffset != kVariableOptions[i].setupOffset)
        return false;
  return true;
}());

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
  uint8_t b = defaults ? cpu::MemRead8(kDefaultOptionByte) : hw::CmosReadByte(hw::kCmosOptionByte);

  for (const CmosOption& o : kOptionByteBits) Write8(o.mailbox, (b >> o.field->bit) & 1);
  Write8(kTwoStateOption.mailbox, static_cast<uint8_t>(((b >> kTwoStateOption.field->bit) & 1) * 2));

  for (const CmosFieldOption& f : kCmosFields) {
    uint8_t v;
    if (!defaults)
      v = static_cast<uint8_t>(hw::CmosReadField(*f.option.field));
    else
      v = f.fromMirror ? Read8(mailbox::kOptionMirror) : f.defaultValue;
    Write8(f.option.mailbox, v);
  }
  if (PlatformOptionAnswered()) {
    uint8_t v = defaults ? kPlatformOptionDefault : static_cast<uint8_t>(hw::CmosReadField(*kPlatformOption.field));
    Write8(kPlatformOption.mailbox, v);
  }

  uint32_t readOffset = kSetupVariableMaxSize;  // no byte read yet
  uint8_t setup = 0;
  for (const VariableOption& o : kVariableOptions) {
    uint8_t v;
    if (!defaults && o.setupOffset != readOffset) {
      readOffset = o.setupOffset;
      setup = SetupRead8(readOffset);
    }
    if (defaults)
      v = o.defaultValue;
    else if (o.rule == VarRule::Inverted)
      v = setup == 0 ? 1 : 0;
    else
      v = setup;
    Write8(o.mailbox, v);
  }
  Write8(kHeldOption, gDriver.setupSync.heldOption);
}

// --- Write ---

// Writes one CMOS option when its byte is supplied; true when it was.
bool WriteCmosOption(const CmosOption& o) {
  uint8_t v = Read8(o.mailbox);
  if (v == kUnset) return false;
  if (hw::CmosReadField(*o.field) != v) hw::CmosWriteField(*o.field, v);
  return true;
}

// M[38]: 2 sets bit 1, 0 clears it, 1 and 3 leave it (low two bits).
bool WriteTwoStateOption() {
  uint8_t v = Read8(kTwoStateOption.mailbox) & 3;
  if (v == 1 || v == 3) return false;
  uint32_t target = v == 2 ? 1 : 0;
  if (hw::CmosReadField(*kTwoStateOption.field) != target) hw::CmosWriteField(*kTwoStateOption.field, target);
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
  const HandlerOperations& service = gDriver.core.ops;  // the variable service's, in SMRAM
  if (service.getVariable == nullptr || service.setVariable == nullptr) return;
  a->size = kSetupVariableMaxSize;  // never offer the service more room than the buffer has
  EFI_STATUS s = service.getVariable(kSetupName, &guids::kSetupVariable, &a->attributes, &a->size, a->buffer);
  if (EfiError(s) || a->size > kSetupVariableMaxSize) return;

  uint8_t value;
  if (o.rule == VarRule::Inverted)
    value = supplied != 0 ? 0 : 1;
  else
    value = supplied != 0 ? 1 : 0;
  a->buffer[o.setupOffset] = value;
  SetupWrite8(o.setupOffset, value);
  (void)service.setVariable(kSetupName, &guids::kSetupVariable, a->attributes, a->size, a->buffer);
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

  if (supplied) hw::CmosStoreChecksum(hw::kCmosOptionsLow);  // the range of every CMOS option
}

}  // namespace

void SetupSync(uint8_t command, uint8_t mode) {
  using mailbox::kCmdSetupRead;
  using mailbox::kCmdSetupSync;
  if (command == mailbox::kCmdSetupWrite || (command == kCmdSetupSync && mode == kModeOne)) {
    Write();
  } else if (command == kCmdSetupRead && mode == kModeOne) {
    Read(true);
  } else if (command == kCmdSetupSync || command == kCmdSetupRead) {
    Read(false);
  }
}

}  // namespace diag
