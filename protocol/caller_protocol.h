// The mailbox protocol as a caller reads it: offsets in the mailbox area,
// call codes, command and service codes, sub-operations and answers, and
// the SetupData fields a caller points the driver with. The OS tools, the
// fuzzer, the sweep, the profile cases and the tests name them from here.
// It is the caller's own reading of the protocol, kept apart from the
// driver's headers; tests/unit/caller_protocol_test.cc holds each constant
// against the driver's definition.
#pragma once

#include <cstdint>

namespace proto {

// --- Calls ---
constexpr uint8_t kCallPreset = 0;            // request byte in port 0xB3, answer in 0xB2/0xB3
constexpr uint8_t kCallService = 1;           // service command in M[33]
constexpr uint8_t kCallCommand = 2;           // command in M[32], request phase
constexpr uint8_t kCallCompletionBit = 0x80;  // with a family: that family's completion phase
constexpr uint8_t kCallCompletion = kCallCompletionBit | kCallCommand;  // the command's completion phase
constexpr uint8_t kSmiRegisterMailbox = 0xE3;                           // ACPI raises it as the OS starts

// --- Mailbox header ---
constexpr uint32_t kCommand = 32;
constexpr uint32_t kServiceCommand = 33;
constexpr uint32_t kData = 34;  // 32 data bytes
constexpr uint32_t kDataSize = 32;
constexpr uint32_t kCallerTag = 860;  // 4 ASCII bytes; "WWIH" marks a restricted caller
constexpr uint32_t kRestrictedTag = 0x48495757;
constexpr uint8_t kRestrictedFirst = 0x81;  // commands a restricted caller runs only past the gate
constexpr uint8_t kRestrictedLast = 0x89;

// --- Commands (function code 2) ---
constexpr uint8_t kCmdSetupRead = 0x8A;  // mode 1 reads the defaults, other modes the current values
constexpr uint8_t kCmdSetupWrite = 0x8B;
constexpr uint8_t kCmdVersionText = 0x18;  // M[34] = 1: the EC version; else firmware version and date
constexpr uint8_t kCmdBootOrder = 0x1C;    // mode in M[34]: other than 0 and 1 reads the CMOS bytes raw
constexpr uint8_t kBootRawMode = 7;
constexpr uint8_t kCmdBootOrderRead = 0x92;
constexpr uint8_t kCmdBootOrderWrite = 0x93;
constexpr uint8_t kCmdDiagnostic = 0x1D;
constexpr uint8_t kCmdDateTime = 0xE5;

// --- Service commands (function code 1) ---
constexpr uint8_t kSvcRegisterTable = 0x00;
constexpr uint8_t kSvcAcpiSwitch = 0x31;
constexpr uint8_t kSvcKeyStoreRead = 0x3A;
constexpr uint8_t kSvcKeyStoreWrite = 0x3B;
constexpr uint8_t kSvcPasswordGate = 0x42;

// --- Boot order ---
constexpr uint32_t kBootPositions = 7;      // M[34..40]
constexpr uint32_t kBootDefaultsFlag = 65;  // 2 with M[34..64] all 0xFF: store the default order
constexpr uint8_t kBootStoreDefaults = 2;
constexpr uint16_t kPresetRequestPort = 0xB3;
constexpr uint16_t kPresetAnswerPort = 0xB2;
constexpr uint8_t kPresetNone = 9;  // query answer: the order is none of the presets
constexpr uint8_t kPresetCount = 8;

// --- Date and time (command 0xE5, sub-operation in M[34], packed value in M[38..39]) ---
constexpr uint8_t kDtGetDate = 0xF1;
constexpr uint8_t kDtGetTime = 0xF2;
constexpr uint8_t kDtSetDate = 0xF3;
constexpr uint8_t kDtSetTime = 0xF4;
constexpr uint32_t kDtValue = 38;
constexpr uint16_t kDtNoTime = 1;  // get time: bit 0 = no time in force; set time: bit 0 = clear
constexpr int kDtYearBase = 2000;  // the year field (0..63) counts from here, as this tool reads it

// --- Setup options (commands 0x17, 0x8A, 0x8B; 0x87 replays one) ---
constexpr uint32_t kOptionTwoState = 38;  // CMOS bank 1 index 0x00 bit 1, as 0 or 2
constexpr uint32_t kOptionReplayed = 48;  // the option command 0x87 writes alone

// --- Exchange bytes of the service commands ---
constexpr uint32_t kSvcOptionBit = 815;       // answer of 0x3F, input of 0x40
constexpr uint32_t kSvcPlatformOption = 854;  // input of 0x43

// --- Configuration block (service 0x41) ---
constexpr uint32_t kConfigOperation = 828;  // 0 read, 1 write, 2 status query
constexpr uint32_t kConfigOption00Bit6 = 829;
constexpr uint32_t kConfigBootCount = 832;  // boot-order positions
constexpr uint32_t kConfigOption01Bit2Inverse = 836;
constexpr uint32_t kConfigBootOrder = 842;  // u32, one 4-bit device code a position

// --- Register-function table (service 0x00) ---
constexpr uint32_t kHciGroupSizes = 130;  // five bytes
constexpr uint8_t kHciGroupSizesValue[5] = {0x0F, 0x1A, 0x2B, 0x18, 0x13};
constexpr uint32_t kHciCommandBytes = 135;  // entries 0..107
constexpr uint32_t kHciCodes = 263;         // entries 0..126, four bytes each
constexpr uint32_t kHciEntries = 127;
constexpr uint32_t kHciCommandEntries = 108;
constexpr uint32_t kHciFeatureGet0 = 781;  // u32 each
constexpr uint32_t kHciFeatureGet2 = 785;
constexpr uint32_t kHciSelectorCopy = 813;
constexpr uint32_t kHciRevision = 826;
constexpr uint32_t kHciSubOperation = 135;  // after publication
constexpr uint8_t kHciBattery = 1;
constexpr uint32_t kBatteryReply = 136;  // M[136..165]
constexpr uint32_t kBatteryReplySize = 30;
constexpr uint32_t kBatteryName = 136;          // 12 bytes, block command 0x30
constexpr uint32_t kBatteryManufacturer = 148;  // 12 bytes, block command 0x20
constexpr uint32_t kBatteryDate = 160;          // u16, SBS ManufactureDate
constexpr uint32_t kBatterySerial = 162;        // u16
constexpr uint32_t kBatteryCycles = 164;        // two BCD bytes, low digits first
constexpr uint32_t kBatteryTextSize = 12;

// --- Key store (services 0x3A/0x3B) ---
constexpr uint32_t kKeyOperation = 175;
constexpr uint32_t kKeyChunk = 176;  // 16 bytes; the erase code in its first four
constexpr uint32_t kKeyChunkSize = 16;
constexpr uint32_t kKeyDataSize = 49;
constexpr uint32_t kEraseCodeSize = 4;
constexpr uint8_t kKeyLoad = 1;        // read side
constexpr uint8_t kKeyReadChunk0 = 3;  // 3, 4, 5: chunks 0..2; 6: byte 48
constexpr uint8_t kKeyReadLast = 6;
constexpr uint8_t kKeyCommit = 1;  // write side
constexpr uint8_t kKeyErase = 2;
constexpr uint8_t kKeyWriteChunk0 = 3;
constexpr uint8_t kKeyWriteLast = 6;
constexpr uint8_t kKeyOk = 0;
constexpr uint8_t kKeyLocked = 0x84;
constexpr uint8_t kKeyRefused = 0x8C;  // commit: programmed; erase: empty
constexpr uint8_t kKeyDamaged = 0x8D;
constexpr uint8_t kKeyEmpty = 0x8E;
constexpr uint8_t kKeyFlashFailed = 0x8F;

// --- Password gate (service 0x42) ---
constexpr uint32_t kGateStatus = 856;  // u32 request in, answer out
constexpr uint32_t kGateTextLength = 884;
constexpr uint32_t kGateText = 886;  // UTF-16LE units
constexpr uint32_t kGateTextUnits = 63;
constexpr uint32_t kGateTextEnd = kGateText + 2 * kGateTextUnits;  // one past the last byte read
constexpr uint32_t kGateQuery = 0xFFFFFFFF;
constexpr uint32_t kGateLock = 0xFFFFFFFE;
constexpr uint32_t kGateCheck = 0;
constexpr uint32_t kGateRenew = 1;
constexpr uint32_t kGateGranted = 0x544E5247;  // "GRNT": the answer of a granted check or renew
constexpr uint32_t kGateUnlocked = 1;          // query answers
constexpr uint32_t kGateLockedOut = 3;
constexpr uint32_t kGateLockedOld = 0;
constexpr uint32_t kGateLockedNew = 2;
constexpr uint32_t kGateMaxFailures = 5;
constexpr uint32_t kGateInvalidLength = 128;  // a check with M[884] at or above it fails
constexpr uint16_t kGateNewerOsYear = 2009;   // the query answers kGateLockedNew from this OS level year on
constexpr char16_t kGateKeyword[] = u"SEAL";

// --- Diagnostic words (command 0x1D) ---
constexpr uint8_t kWordMark = ':';
constexpr uint32_t kWordName = 35;  // three letters
constexpr uint32_t kWordParams = 39;
constexpr uint32_t kWordReplySize = 31;  // M[34..64]; M[65] holds ':' while a word runs
constexpr uint32_t kWindowSize = 32;     // "USM" reads 32 bytes, over M[65] too

// --- Flash: the secrets this tool keeps out of traces and dumps, and the key record ---
constexpr uint64_t kFlashPassword = 0xFFB18400;  // 8-bit characters and a zero byte
constexpr uint64_t kFlashPasswordSize = 64;
constexpr uint64_t kFlashKeyRecord = 0xFFB19100;  // the key-store record ...
constexpr uint64_t kFlashKeyBackup = 0xFFB19140;  // ... and its backup
constexpr uint64_t kRecordEraseCode = 49;         // record offset of the erase code
constexpr uint64_t kRecordCheck = 62;  // u16 little-endian, unscrambled; bytes before it are stored XOR their offset
constexpr uint64_t kRecordSize = 64;

// --- SetupData fields ---
constexpr uint32_t kSetupOsLevelYear = 114;  // u16, the OS level year as the driver keeps it
// Addresses the driver is handed, u32 each.
constexpr uint32_t kSetupAcpiRsdp = 603;
constexpr uint32_t kSetupDsdtImage = 607;        // the alternative DSDT image ...
constexpr uint32_t kSetupDsdtImageLength = 611;  // ... and its length
constexpr uint32_t kSetupSmbiosEntry = 623;      // the SMBIOS entry point ...
constexpr uint32_t kSetupSmbiosTable = 627;      // ... and its structure table
constexpr uint32_t kSetupKeyTable = 631;         // the key table (MSDM)

}  // namespace proto
