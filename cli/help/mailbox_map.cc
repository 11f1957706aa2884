// The mailbox map of `help mbox`: every mailbox offset the driver names
// (driver/mailbox/mailbox_area.h, driver/register_interface/register_table.h), with its
// width and meaning. The offsets are the driver's constants; the catalogue
// test checks that every offset constant of those headers has its row.
#include <fmt/format.h>

#include <algorithm>

#include "cli/help/catalogue.h"
#include "register_interface/register_table.h"
#include "mailbox/mailbox_area.h"

namespace cli {

namespace {

#define FIELD(ns, name, width, meaning) \
  { ns::name, width, #name, meaning }

const MailboxField kFields[] = {
    FIELD(mailbox, kCallerHeader, 1, "header byte the caller sets; the diagnostic words' completion reports it"),
    FIELD(mailbox, kCommand, 1,
          "command of function code 2; 0 once it completed, 0xFF after a refused restricted call"),
    FIELD(mailbox, kServiceCommand, 1, "service command of function code 1"),
    FIELD(mailbox, kData, mailbox::kDataSize, "data bytes: parameters in, reply out"),
    FIELD(hci, kTableGroupSizes, 5, "register-function table: the five group sizes"),
    FIELD(hci, kTableCommandBytes, 108, "register-function table: the command byte of each entry"),
    FIELD(hci, kTableSubOperation, 1, "after publication: service 0x00's sub-operation (1 battery, 2 keep, 3 release)"),
    FIELD(hci, kBatteryBlock30, hci::kBatteryBlockBytes, "battery: block command 0x30"),
    FIELD(hci, kBatteryName, hci::kBatteryBlockBytes, "battery: block command 0x20 (name)"),
    FIELD(hci, kBatteryDate, 2, "battery: word command 0x1B (date)"),
    FIELD(hci, kBatterySerial, 2, "battery: word command 0x1C (serial number)"),
    FIELD(hci, kBatteryCyclesLow, 1, "battery: cycle count mod 100, BCD"),
    FIELD(hci, kBatteryCyclesHigh, 1, "battery: cycle count / 100, BCD"),
    FIELD(mailbox, kKeyStoreOperation, 1, "key store: sub-operation in, status out"),
    FIELD(mailbox, kKeyStoreChunk, mailbox::kKeyStoreChunkSize, "key store: the chunk of the record in transfer"),
    FIELD(hci, kTableCodes, 127 * 4, "register-function table: 127 function codes, u32 each"),
    FIELD(mailbox, kFeaturePacked, 4, "feature registers: valid bit 16, selection bits 1..5, enable bit 0"),
    FIELD(mailbox, kFeatureMode, 1, "feature registers: mode byte of the packed level form M[785..788]"),
    FIELD(mailbox, kFeatureAmount, 1, "feature registers: amount byte of the packed level form"),
    FIELD(mailbox, kPointingDeviceResult, 1, "pointing-device identification result (sub-function 0xFE)"),
    FIELD(mailbox, kStartupDefault, 1, "given its default 0x69 at start-up when 0 ..."),
    FIELD(mailbox, kStartupDefaultPartner, 1, "... together with this byte (0xBB)"),
    FIELD(mailbox, kBrightnessPercent, mailbox::kBrightnessLevels, "brightness percentage of each level 0..7"),
    FIELD(hci, kTableStorageSelector, 1, "copy of the storage-controller selector"),
    FIELD(mailbox, kOptionMirror, 1, "setup-option mirror, read by the defaults read"),
    FIELD(mailbox, kServiceOption01Bit7, 1, "CMOS bank 1 index 0x01 bit 7: answer of service 0x3F, input of 0x40"),
    FIELD(mailbox, kNetworkOptionState, 1, "network controller option, 0 off, 1 on (service 0x37)"),
    FIELD(mailbox, kEcOptionRequest, 1, "with services 0x38/0x39: 1 sends the EC 0, 2 sends 1, else nothing"),
    FIELD(hci, kTableStorageRevision, 1, "storage-controller revision"),
    FIELD(mailbox, kConfigOperation, 1, "configuration block: 0 read, 1 write, 2 status query; 0xFF when done"),
    FIELD(mailbox, kConfigOption00Bit6, 1, "configuration block: CMOS bank 1 index 0x00 bit 6"),
    FIELD(mailbox, kConfigOption00Bit5, 1, "configuration block: CMOS bank 1 index 0x00 bit 5"),
    FIELD(mailbox, kConfigOption00Bit2, 1, "configuration block: CMOS bank 1 index 0x00 bit 2"),
    FIELD(mailbox, kConfigBootCount, 1, "configuration block: number of boot-order positions"),
    FIELD(mailbox, kConfigOption03Bit5, 1, "configuration block: CMOS bank 1 index 0x03 bit 5"),
    FIELD(mailbox, kConfigOption03Bit6, 1, "configuration block: CMOS bank 1 index 0x03 bit 6"),
    FIELD(mailbox, kConfigOptionPair, 1, "configuration block: bit 0 and bits 1..3 from two fields"),
    FIELD(mailbox, kConfigOption01Bit2Inverse, 1, "configuration block: CMOS bank 1 index 0x01 bit 2, inverted"),
    FIELD(mailbox, kConfigOption00Bit3, 1, "configuration block: CMOS bank 1 index 0x00 bit 3"),
    FIELD(mailbox, kConfigOption00Bit4, 1, "configuration block: CMOS bank 1 index 0x00 bit 4"),
    FIELD(mailbox, kConfigOption04Bit0, 1, "configuration block: CMOS bank 1 index 0x04 bit 0"),
    FIELD(mailbox, kConfigOption03Bit7, 1, "configuration block: CMOS bank 1 index 0x03 bit 7 (read only)"),
    FIELD(mailbox, kConfigBootOrder, 4, "configuration block: boot order, one 4-bit device code a position"),
    FIELD(mailbox, kConfigSignature, 4, "configuration block: signature, written by every read"),
    FIELD(mailbox, kConfigStatus, 1, "configuration block: answer of the status query"),
    FIELD(mailbox, kConfigHideOption, 1, "configuration block: nonzero makes a read report M[833] as 0xFF"),
    FIELD(mailbox, kMode, 1, "the mode, two bits; written whole"),
    FIELD(mailbox, kPlatformOptionWanted, 1, "input of service 0x43: the wanted CMOS bank 1 index 0x04 bit 1"),
    FIELD(mailbox, kGateStatus, 4, "password gate: request and status, or the grant marker"),
    FIELD(mailbox, kCallerTag, 4, "restricted-caller tag, \"WWIH\" for one call"),
    FIELD(mailbox, kGateTextLength, 1, "password gate: length in bytes of the text entered"),
    FIELD(mailbox, kGateText, 2 * mailbox::kGateTextUnits, "password gate: the text entered, UTF-16LE"),
};

#undef FIELD

}  // namespace

const std::vector<MailboxField>& MailboxMap() {
  static const std::vector<MailboxField> map = [] {
    std::vector<MailboxField> v(std::begin(kFields), std::end(kFields));
    std::stable_sort(v.begin(), v.end(),
                     [](const MailboxField& a, const MailboxField& b) { return a.offset < b.offset; });
    return v;
  }();
  return map;
}

std::string MailboxMapText() {
  std::string out =
      "MailboxArea, offsets decimal as M[n] ('mbox read OFF COUNT'), wider fields little-endian; the driver's names:\n";
  for (const MailboxField& f : MailboxMap()) {
    std::string at =
        f.width == 1 ? fmt::format("M[{}]", f.offset) : fmt::format("M[{}..{}]", f.offset, f.offset + f.width - 1);
    out += fmt::format("  {:<13} {:>3}  {:<27} {}\n", at, f.width, f.name, f.meaning);
  }
  return out;
}

}  // namespace cli
