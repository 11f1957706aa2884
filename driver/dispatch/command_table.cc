#include "dispatch/command_table.h"

#include <stddef.h>

#include "diag/diagnostic_words.h"
#include "diag/identification_record.h"
#include "register_interface/date_time_setting.h"
#include "register_interface/feature_registers.h"
#include "device_settings/brightness_level.h"
#include "mailbox/command_codes.h"
#include "device_settings/mode_and_throttle.h"
#include "device_settings/option_bits.h"
#include "device_settings/switch_state.h"

namespace mailbox {

namespace {

// A row without a handler for a phase answers 0 in that phase and leaves
// the mailbox alone.
constexpr CommandRow kCommandTable[] = {
    {PackCodes(kCmdFeatureGet, kCmdFeatureSet), hci::FeatureRegisters, nullptr},
    {PackCodes(kCmdOptionBit15), OptionBit15, nullptr},
    {PackCodes(kCmdBrightness, kCmdBrightnessAlt), BrightnessLevel, BrightnessLevel},
    {PackCodes(kCmdOptionBitEB), OptionBitEB, nullptr},
    {PackCodes(kCmdOptionBitEC), OptionBitEC, nullptr},
    {PackCodes(kCmdDiagnostic, kCmdDiagnosticAlt), diag::DiagnosticWords, diag::DiagnosticWords},
    {PackCodes(kCmdIdentification), diag::IdentificationRecord, nullptr},
    {PackCodes(kCmdModeThrottle, kCmdModeRead, kCmdModeSet), ModeAndThrottle, nullptr},
    {PackCodes(kCmdDateTime), hci::DateTimeSetting, nullptr},
    {PackCodes(kCmdSwitchState, kCmdSwitchStateAlt), nullptr, SwitchState},
    {PackCodes(kTableEnd, kTableEnd, kTableEnd), nullptr, nullptr},  // end of table
};

constexpr size_t kRows = sizeof(kCommandTable) / sizeof(kCommandTable[0]);
static_assert(CodeOf(kCommandTable[kRows - 1], 0) == kTableEnd, "the table ends with its end row");
static_assert(kCommandTable[0].codes == 0x9897 && kCommandTable[kRows - 1].codes == 0xFFFFFF,
              "codes pack from the low byte");

template <size_t N>
constexpr bool In(const uint8_t (&list)[N], uint8_t code) {
  for (uint8_t c : list)
    if (c == code) return true;
  return false;
}

// No code occurs twice, and none is also a built-in command (the built-ins
// are asked first and would hide it).
constexpr bool CodesAreDistinct() {
  for (size_t i = 0; i + 1 < kRows; ++i) {
    for (unsigned k = 0; k < kRowCodes && CodeOf(kCommandTable[i], k) != kRowListEnd; ++k) {
      uint8_t code = CodeOf(kCommandTable[i], k);
      if (In(kRequestBuiltins, code) || In(kCompletionBuiltins, code)) return false;
      for (size_t j = i; j + 1 < kRows; ++j)
        for (unsigned l = (j == i ? k + 1 : 0); l < kRowCodes && CodeOf(kCommandTable[j], l) != kRowListEnd; ++l)
          if (CodeOf(kCommandTable[j], l) == code) return false;
    }
  }
  return true;
}
static_assert(CodesAreDistinct(), "a table code occurs twice or is also a built-in command");

}  // namespace

const CommandRow* FindCommandRow(uint8_t command) {
  // The first row is examined without testing for the end mark; before
  // every further row a first code of 0xFF ends the search.
  for (size_t i = 0; i < kRows; ++i) {
    const CommandRow& row = kCommandTable[i];
    if (i > 0 && CodeOf(row, 0) == kTableEnd) return nullptr;
    for (unsigned k = 0; k < kRowCodes; ++k) {
      uint8_t code = CodeOf(row, k);
      if (code == kRowListEnd) break;
      if (code == command) return &row;
    }
  }
  return nullptr;
}

}  // namespace mailbox

#ifdef PLATSMM_HOST_VIEWS
#include "dispatch/table_views.h"

namespace mailbox {
namespace {

// The handlers' names, for the workbench's listings.
constexpr host_views::NamedHandler<CommandHandler> kHandlerNames[] = {
    HOST_VIEWS_NAMED(hci::FeatureRegisters),      HOST_VIEWS_NAMED(mailbox::OptionBit15),
    HOST_VIEWS_NAMED(mailbox::BrightnessLevel),   HOST_VIEWS_NAMED(mailbox::OptionBitEB),
    HOST_VIEWS_NAMED(mailbox::OptionBitEC),       HOST_VIEWS_NAMED(diag::DiagnosticWords),
    HOST_VIEWS_NAMED(diag::IdentificationRecord), HOST_VIEWS_NAMED(mailbox::ModeAndThrottle),
    HOST_VIEWS_NAMED(hci::DateTimeSetting),       HOST_VIEWS_NAMED(mailbox::SwitchState),
};
constexpr CommandHandler CommandRow::*const kHandlerFields[] = {&CommandRow::primary, &CommandRow::secondary};
HOST_VIEWS_HOLD(host_views::NamesMatch(kCommandTable, kHandlerFields, kHandlerNames),
                "every handler of the command table has one name in kHandlerNames");

}  // namespace
}  // namespace mailbox

size_t host_views::CommandTableRows(const mailbox::CommandRow** rows) {
  *rows = mailbox::kCommandTable;
  return mailbox::kRows;
}

const char* host_views::CommandHandlerName(mailbox::CommandHandler handler) {
  return NameIn(mailbox::kHandlerNames, handler);
}
#endif
