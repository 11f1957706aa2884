#include "register_interface/register_table.h"

#include <stddef.h>

#include "state/driver_state.h"
#include "register_interface/feature_registers.h"
#include "hw/bytes.h"
#include "hw/cmos_map.h"
#include "hw/ec_channel.h"
#include "hw/ec_map.h"
#include "hw/flash_layout.h"
#include "hw/pci_config.h"
#include "mailbox/command_codes.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace hci {

namespace {

using mailbox::Read8;
using mailbox::Write8;

// Five consecutive groups; the first four have command bytes, the fifth
// only 32-bit values.
constexpr uint8_t kGroupSizes[] = {15, 26, 43, 24, 19};
constexpr unsigned kEntriesWithCommand = 108;
constexpr unsigned kEntries = 127;
static_assert(15 + 26 + 43 + 24 == kEntriesWithCommand && kEntriesWithCommand + 19 == kEntries);

// An entry of groups 1 to 4 that has a command byte or a code. Every entry
// not listed publishes command byte 0 and code 0.
struct EntryRow {
  uint8_t entry;
  uint8_t command;
  uint32_t code;
};

constexpr EntryRow kEntryRows[] = {
    {0, 0x12, 0xFE00002A},   {1, 0x00, 0xFF000042},   {2, 0x00, 0xFE00009F},   {3, 0x22, 0xFF00009F},
    {4, 0x00, 0xFE0000A1},   {5, 0x00, 0xFE0000A2},   {7, 0x00, 0xFE0000A7},   {8, 0x00, 0xFE0000A8},
    {9, 0x00, 0xFF0000A0},   {12, 0x00, 0xFE0000AA},  {13, 0x00, 0xFE0000BA},  {14, 0x00, 0xFF0000BA},
    {21, 0x00, 0xFE000047},  {22, 0x99, 0},           {23, 0x9A, 0},           {24, 0x00, 0xFF000047},
    {25, 0x1E, 0xFE000061},  {26, 0x1E, 0xFF000061},  {33, 0x3A, 0xFE0000C5},  {34, 0x3B, 0xFF0000C5},
    {41, 0x15, 0xF300050E},  {42, 0x15, 0xF400050E},  {43, 0x00, 0xFE00001E},  {44, 0x00, 0xFE000011},
    {45, 0x16, 0xFE000056},  {46, 0x00, 0xFE000062},  {47, 0x13, 0xFE00007F},  {48, 0x1F, 0xFE00C000},
    {49, 0x00, 0xFF00001E},  {50, 0x16, 0xFF000056},  {51, 0x10, 0xFF00005A},  {52, 0x13, 0xFF00007F},
    {53, 0x00, 0xFF00C000},  {54, 0x01, 0},           {55, 0x01, 0},           {56, 0x00, 0xFE000096},
    {57, 0x97, 0xF3000150},  {58, 0x98, 0xF4000150},  {59, 0x99, 0},           {60, 0x0C, 0},
    {61, 0x9E, 0},           {62, 0x9E, 0},           {63, 0xE5, 0xF300010E},  {64, 0xE5, 0xF300010F},
    {65, 0xE5, 0xF400010E},  {66, 0xE5, 0xF400010F},  {67, 0xEC, 0xF300015D},  {68, 0x35, 0xF400015D},
    {69, 0x01, 0xFE0000B7},  {70, 0x01, 0xFF0000B7},  {71, 0x00, 0xFE000067},  {72, 0x00, 0xFF000067},
    {73, 0x37, 0xFE0000C3},  {74, 0x38, 0xFF0000C3},  {75, 0x3F, 0xF3000522},  {76, 0x40, 0xF4000522},
    {77, 0x3C, 0},           {78, 0x3D, 0},           {79, 0x01, 0},           {80, 0x01, 0},
    {81, 0xA2, 0},           {83, 0x01, 0},           {84, 0x00, 0xF300010D},  {85, 0x00, 0xF400010D},
    {86, 0x00, 0xF3000130},  {87, 0x00, 0xF4000130},  {88, 0x00, 0xF3000137},  {89, 0x00, 0xF4000137},
    {90, 0x00, 0xF3000157},  {91, 0x00, 0xF4000157},  {92, 0x00, 0xF3000169},  {93, 0x00, 0xF4000169},
    {94, 0x00, 0xF300016B},  {95, 0x00, 0xF400016B},  {96, 0x00, 0xF3000300},  {97, 0x00, 0xF4000300},
    {98, 0x00, 0xF3000406},  {99, 0x00, 0xF4000406},  {100, 0x00, 0xF300050C}, {101, 0x00, 0xF400050C},
    {102, 0x00, 0xF3000700}, {103, 0x00, 0xF4000700}, {106, 0x00, 0xF3000167}, {107, 0x00, 0xF4000167},
};

// Group 5: values without a command byte, entries 108..126. Entry 114 is
// the flash identification word and is filled in when the table is
// published.
constexpr unsigned kFirstValueEntry = kEntriesWithCommand;
constexpr unsigned kFlashWordEntry = 114;
constexpr uint32_t kValueRows[] = {
    0x00000000,
    0x00000001,
    0x00008000,
    0x00008300,
    0x00008D20,
    0x00008D50,
    0,  // 114: the flash identification word
    0xFF100000 + hw::PlatformTag(),
    0xF1000000,
    0xF2000000,
    0x00000044,
    0x00008100,
    0x00008200,
    0x00008001,
    0x0000800C,
    0x0000800D,
    0x00640005,
    0x000A0004,
    0x00000100,
};
static_assert(sizeof(kValueRows) / sizeof(kValueRows[0]) == kEntries - kFirstValueEntry);
static_assert(kValueRows[115 - kFirstValueEntry] == 0xFF100682);

// The feature registers' entries, published only while SetupData[601] is
// not 1.
constexpr uint32_t kFeatureGetCode = 0xF3000150;
constexpr uint32_t kFeatureSetCode = 0xF4000150;

constexpr size_t kEntryRowCount = sizeof(kEntryRows) / sizeof(kEntryRows[0]);

constexpr bool RowsAscendInGroups() {
  for (size_t i = 0; i < kEntryRowCount; ++i) {
    if (kEntryRows[i].entry >= kEntriesWithCommand) return false;
    if (i > 0 && kEntryRows[i].entry <= kEntryRows[i - 1].entry) return false;
  }
  return true;
}
static_assert(RowsAscendInGroups(), "entry rows must ascend within groups 1 to 4");

constexpr const EntryRow* RowOfCode(uint32_t code) {
  for (const EntryRow& r : kEntryRows)
    if (r.code == code) return &r;
  return nullptr;
}
static_assert(RowOfCode(kFeatureGetCode)->command == mailbox::kCmdFeatureGet &&
                  RowOfCode(kFeatureSetCode)->command == mailbox::kCmdFeatureSet,
              "the feature registers' entries carry their commands");

// The word at the flash address, when the sum of its two low bytes equals
// its upper half; 0 otherwise.
uint32_t FlashIdentification() {
  uint32_t word = cpu::MemRead32(hw::kFlashIdentificationWord);
  uint32_t sum = (word & 0xFF) + (word >> 8 & 0xFF);
  return sum == word >> 16 ? (word & 0xFFFF) : 0;
}

// Runs the feature registers' get for one sub-operation.
void FeatureGet(uint8_t sub) {
  Write8(mailbox::kCommand, mailbox::kCmdFeatureGet);
  Write8(mailbox::kData, sub);
  FeatureRequest(mailbox::kCmdFeatureGet, sub);
}

void Publish() {
  gDriver.registerInterface.ready = 1;
  for (unsigned g = 0; g < sizeof(kGroupSizes); ++g) Write8(kTableGroupSizes + g, kGroupSizes[g]);

  uint32_t flashWord = FlashIdentification();
  bool withhold = SetupRead8(kSetupFeatureCodesWithheld) == 1;
  size_t row = 0;  // next row of kEntryRows; they ascend, so one pass
  for (unsigned i = 0; i < kEntries; ++i) {
    uint32_t code;
    if (i < kEntriesWithCommand) {
      uint8_t command = 0;
      code = 0;
      if (row < kEntryRowCount && kEntryRows[row].entry == i) {
        command = kEntryRows[row].command;
        code = kEntryRows[row].code;
        ++row;
      }
      if (withhold && (code == kFeatureGetCode || code == kFeatureSetCode)) command = 0, code = 0;
      Write8(kTableCommandBytes + i, command);
    } else {
      code = i == kFlashWordEntry ? flashWord : kValueRows[i - kFirstValueEntry];
    }
    mailbox::Write32(kTableCodes + 4 * i, code);
  }

  FeatureGet(kFeatureGetSelection);
  FeatureGet(kFeatureGetLevel);

  uint8_t selector = SetupRead8(kSetupStorageSelector);
  Write8(kTableStorageSelector, selector);
  uint32_t revision =
      hw::PciPortRead32(selector != 0 ? hw::PciPortAddress(0, 31, 2, 0x08) : hw::PciPortAddress(0, 31, 5, 0x08));
  Write8(kTableStorageRevision, static_cast<uint8_t>(revision));
}

// Reads one word of the battery into M[at..at+1] when the transaction ends
// done; otherwise the two bytes keep their value.
void BatteryWord(uint8_t command, uint32_t at) {
  if (hw::EcSmbusCall(command, hw::kSmbReadWord) != hw::kSmbStatusDone) return;
  Write8(at, hw::EcRead(hw::kEcRegSmbData));
  Write8(at + 1, hw::EcRead(hw::kEcRegSmbData + 1));
}

// Reads one block of the battery: every byte its count names is read from
// the EC (register numbers wrap at 256), the first 12 are stored at M[at..].
// The read ends at the first byte the EC does not answer, so an EC that
// stops answering costs one answer bound, not up to 256 of them.
void BatteryBlock(uint8_t command, uint32_t at) {
  if (hw::EcSmbusCall(command, hw::kSmbReadBlock) != hw::kSmbStatusDone) return;
  uint8_t count;
  if (!hw::EcReadAnswered(hw::kEcRegSmbBlockCount, &count)) return;
  for (unsigned k = 0; k < count; ++k) {  // at most 255 reads
    uint8_t b;
    if (!hw::EcReadAnswered(static_cast<uint8_t>(hw::kEcRegSmbData + k), &b)) return;
    if (k < kBatteryBlockBytes) Write8(at + k, b);
  }
}

// Two BCD digits of a number below 100; for 100..255 the tens digit runs
// past 9 and the byte keeps its low eight bits.
uint8_t Bcd(unsigned v) { return static_cast<uint8_t>(16 * (v / 10) + v % 10); }

void Battery() {
  constexpr uint8_t kSbsCycleCount = 0x17;
  constexpr uint8_t kSbsManufactureDate = 0x1B;
  constexpr uint8_t kSbsSerialNumber = 0x1C;
  constexpr uint8_t kSbsManufacturerName = 0x20;
  constexpr uint8_t kSbsBlock30 = 0x30;

  BatteryWord(kSbsManufactureDate, kBatteryDate);
  BatteryWord(kSbsSerialNumber, kBatterySerial);
  uint32_t identity = 0;
  for (unsigned i = 0; i < 4; ++i) identity |= static_cast<uint32_t>(Read8(kBatteryDate + i)) << (8 * i);
  if (identity == gDriver.registerInterface.cachedBatteryIdentity) return;
  gDriver.registerInterface.cachedBatteryIdentity = identity;
  for (uint32_t o = kBatteryBlock30; o < kBatteryDate; ++o) Write8(o, 0);

  BatteryBlock(kSbsBlock30, kBatteryBlock30);
  BatteryBlock(kSbsManufacturerName, kBatteryName);
  if (hw::EcSmbusCall(kSbsCycleCount, hw::kSmbReadWord) != hw::kSmbStatusDone) return;
  unsigned v = 256u * hw::EcRead(hw::kEcRegSmbData + 1) + hw::EcRead(hw::kEcRegSmbData);
  Write8(kBatteryCyclesLow, Bcd(v % 100));
  Write8(kBatteryCyclesHigh, Bcd(v / 100 % 256));
}

}  // namespace

void RegisterTable() {
  if (gDriver.registerInterface.ready == 0) {
    Publish();
    return;
  }
  switch (Read8(kTableSubOperation)) {
    case kTableSubBattery: Battery(); break;
    case kTableSubKeep: hw::CmosWriteField(hw::kCmosKeepFlag, 1); break;
    case kTableSubRelease: hw::CmosWriteField(hw::kCmosKeepFlag, 0); break;
    default: break;
  }
}

}  // namespace hci
