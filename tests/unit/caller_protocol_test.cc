// The caller's reading of the protocol against the driver's own
// definitions: each row names one caller constant, its value and the
// driver's. A change on either side fails here by the constant's name.
#include <cstdint>

#include <gtest/gtest.h>

#include "boot_order/boot_order.h"
#include "diag/diagnostic_words.h"
#include "setup/setup_sync.h"
#include "register_interface/date_time_setting.h"
#include "register_interface/register_table.h"
#include "hw/apm_ports.h"
#include "hw/cmos_map.h"
#include "hw/flash_layout.h"
#include "dispatch/call_dispatcher.h"
#include "mailbox/command_codes.h"
#include "mailbox/grant_marker.h"
#include "mailbox/mailbox_area.h"
#include "protocol/caller_protocol.h"
#include "services/key_store.h"
#include "services/password_gate.h"
#include "mailbox/service_codes.h"
#include "setup/setup_data.h"

namespace {

struct Held {
  const char* name;
  uint64_t caller;
  uint64_t driver;
};

const Held kHeld[] = {
    // Calls
    {"kCallPreset", proto::kCallPreset, mailbox::kFamilyBootPreset},
    {"kCallService", proto::kCallService, mailbox::kFamilyService},
    {"kCallCommand", proto::kCallCommand, mailbox::kFamilyCommand},
    {"kCallCompletionBit", proto::kCallCompletionBit, mailbox::kPhaseBit},
    {"kCallCompletion", proto::kCallCompletion, mailbox::kPhaseBit | mailbox::kFamilyCommand},
    // Mailbox header and the caller's tag
    {"kCommand", proto::kCommand, mailbox::kCommand},
    {"kServiceCommand", proto::kServiceCommand, mailbox::kServiceCommand},
    {"kData", proto::kData, mailbox::kData},
    {"kDataSize", proto::kDataSize, mailbox::kDataSize},
    {"kCallerTag", proto::kCallerTag, mailbox::kCallerTag},
    {"kRestrictedTag", proto::kRestrictedTag, mailbox::kRestrictedTag},
    {"kRestrictedFirst", proto::kRestrictedFirst, mailbox::kRestrictedFirst},
    {"kRestrictedLast", proto::kRestrictedLast, mailbox::kRestrictedLast},
    // Commands
    {"kCmdSetupRead", proto::kCmdSetupRead, mailbox::kCmdSetupRead},
    {"kCmdSetupWrite", proto::kCmdSetupWrite, mailbox::kCmdSetupWrite},
    {"kCmdVersionText", proto::kCmdVersionText, mailbox::kCmdVersionText},
    {"kCmdBootOrder", proto::kCmdBootOrder, mailbox::kCmdBootOrder},
    {"kCmdBootOrderRead", proto::kCmdBootOrderRead, mailbox::kCmdBootOrderRead},
    {"kCmdBootOrderWrite", proto::kCmdBootOrderWrite, mailbox::kCmdBootOrderWrite},
    {"kCmdDiagnostic", proto::kCmdDiagnostic, mailbox::kCmdDiagnostic},
    {"kCmdDateTime", proto::kCmdDateTime, mailbox::kCmdDateTime},
    // Service commands
    {"kSvcRegisterTable", proto::kSvcRegisterTable, services::kSvcRegisterTable},
    {"kSvcAcpiSwitch", proto::kSvcAcpiSwitch, services::kSvcAcpiTableSwitch},
    {"kSvcKeyStoreRead", proto::kSvcKeyStoreRead, services::kSvcKeyStoreRead},
    {"kSvcKeyStoreWrite", proto::kSvcKeyStoreWrite, services::kSvcKeyStoreWrite},
    {"kSvcPasswordGate", proto::kSvcPasswordGate, services::kSvcPasswordGate},
    // Boot order and its presets
    {"kBootPositions", proto::kBootPositions, hw::kCmosBootOrderPositions},
    {"kPresetRequestPort", proto::kPresetRequestPort, hw::kApmStatusPort},
    {"kPresetAnswerPort", proto::kPresetAnswerPort, hw::kApmControlPort},
    // Date and time
    {"kDtGetDate", proto::kDtGetDate, hci::kDateTimeGetDate},
    {"kDtGetTime", proto::kDtGetTime, hci::kDateTimeGetTime},
    {"kDtSetDate", proto::kDtSetDate, hci::kDateTimeSetDate},
    {"kDtSetTime", proto::kDtSetTime, hci::kDateTimeSetTime},
    // Setup options and the service commands' exchange bytes
    {"kOptionTwoState", proto::kOptionTwoState, diag::kTwoStateOptionByte},
    {"kOptionReplayed", proto::kOptionReplayed, diag::kReplayedOption},
    {"kSvcOptionBit", proto::kSvcOptionBit, mailbox::kServiceOption01Bit7},
    {"kSvcPlatformOption", proto::kSvcPlatformOption, mailbox::kPlatformOptionWanted},
    // Configuration block
    {"kConfigOperation", proto::kConfigOperation, mailbox::kConfigOperation},
    {"kConfigOption00Bit6", proto::kConfigOption00Bit6, mailbox::kConfigOption00Bit6},
    {"kConfigBootCount", proto::kConfigBootCount, mailbox::kConfigBootCount},
    {"kConfigOption01Bit2Inverse", proto::kConfigOption01Bit2Inverse, mailbox::kConfigOption01Bit2Inverse},
    {"kConfigBootOrder", proto::kConfigBootOrder, mailbox::kConfigBootOrder},
    // Register-function table and battery reply
    {"kHciGroupSizes", proto::kHciGroupSizes, hci::kTableGroupSizes},
    {"kHciCommandBytes", proto::kHciCommandBytes, hci::kTableCommandBytes},
    {"kHciCodes", proto::kHciCodes, hci::kTableCodes},
    {"kHciFeatureGet0", proto::kHciFeatureGet0, mailbox::kFeaturePacked},
    {"kHciFeatureGet2", proto::kHciFeatureGet2, mailbox::kFeatureMode},
    {"kHciSelectorCopy", proto::kHciSelectorCopy, hci::kTableStorageSelector},
    {"kHciRevision", proto::kHciRevision, hci::kTableStorageRevision},
    {"kHciSubOperation", proto::kHciSubOperation, hci::kTableSubOperation},
    {"kHciBattery", proto::kHciBattery, hci::kTableSubBattery},
    {"kBatteryReply", proto::kBatteryReply, hci::kBatteryBlock30},
    {"kBatteryReplySize", proto::kBatteryReplySize, hci::kBatteryCyclesHigh + 1 - hci::kBatteryBlock30},
    {"kBatteryName", proto::kBatteryName, hci::kBatteryBlock30},
    {"kBatteryManufacturer", proto::kBatteryManufacturer, hci::kBatteryName},
    {"kBatteryDate", proto::kBatteryDate, hci::kBatteryDate},
    {"kBatterySerial", proto::kBatterySerial, hci::kBatterySerial},
    {"kBatteryCycles", proto::kBatteryCycles, hci::kBatteryCyclesLow},
    {"kBatteryTextSize", proto::kBatteryTextSize, hci::kBatteryBlockBytes},
    // Key store
    {"kKeyOperation", proto::kKeyOperation, mailbox::kKeyStoreOperation},
    {"kKeyChunk", proto::kKeyChunk, mailbox::kKeyStoreChunk},
    {"kKeyChunkSize", proto::kKeyChunkSize, mailbox::kKeyStoreChunkSize},
    {"kKeyDataSize", proto::kKeyDataSize, hw::kKeyDataSize},
    {"kEraseCodeSize", proto::kEraseCodeSize, services::kKeyRecordEraseCodeSize},
    {"kKeyLoad", proto::kKeyLoad, services::kKeyStoreLoad},
    {"kKeyReadChunk0", proto::kKeyReadChunk0, services::kKeyStoreFirstChunk},
    {"kKeyReadLast", proto::kKeyReadLast, services::kKeyStoreLastChunk},
    {"kKeyCommit", proto::kKeyCommit, services::kKeyStoreCommit},
    {"kKeyErase", proto::kKeyErase, services::kKeyStoreErase},
    {"kKeyWriteChunk0", proto::kKeyWriteChunk0, services::kKeyStoreFirstChunk},
    {"kKeyWriteLast", proto::kKeyWriteLast, services::kKeyStoreLastChunk},
    {"kKeyOk", proto::kKeyOk, services::kKeyStoreDone},
    {"kKeyLocked", proto::kKeyLocked, services::kKeyStoreEraseLocked},
    {"kKeyRefused", proto::kKeyRefused, services::kKeyStoreRefused},
    {"kKeyDamaged", proto::kKeyDamaged, services::kKeyStoreBadCheck},
    {"kKeyEmpty", proto::kKeyEmpty, services::kKeyStoreEmpty},
    {"kKeyFlashFailed", proto::kKeyFlashFailed, services::kKeyStoreFlashFailed},
    // Password gate
    {"kGateStatus", proto::kGateStatus, mailbox::kGateStatus},
    {"kGateTextLength", proto::kGateTextLength, mailbox::kGateTextLength},
    {"kGateText", proto::kGateText, mailbox::kGateText},
    {"kGateTextUnits", proto::kGateTextUnits, mailbox::kGateTextUnits},
    {"kGateQuery", proto::kGateQuery, services::kGateRequestQuery},
    {"kGateLock", proto::kGateLock, services::kGateRequestLock},
    {"kGateCheck", proto::kGateCheck, services::kGateRequestCheck},
    {"kGateRenew", proto::kGateRenew, services::kGateRequestRenew},
    {"kGateGranted", proto::kGateGranted, mailbox::kGrantMarker},
    {"kGateUnlocked", proto::kGateUnlocked, services::kGateAnswerUnlocked},
    {"kGateLockedOut", proto::kGateLockedOut, services::kGateAnswerLockedOut},
    {"kGateLockedOld", proto::kGateLockedOld, services::kGateAnswerLocked},
    {"kGateLockedNew", proto::kGateLockedNew, services::kGateAnswerLockedNewer},
    {"kGateMaxFailures", proto::kGateMaxFailures, services::kGateMaxFailures},
    {"kGateInvalidLength", proto::kGateInvalidLength, services::kGateInvalidLength},
    {"kGateNewerOsYear", proto::kGateNewerOsYear, services::kGateNewerOsYear},
    // Diagnostic words
    {"kWordMark", proto::kWordMark, diag::kWordMark},
    // Secrets in flash
    {"kFlashPassword", proto::kFlashPassword, hw::kFlashPassword},
    {"kFlashKeyRecord", proto::kFlashKeyRecord, hw::kFlashKeyRecord},
    {"kFlashKeyBackup", proto::kFlashKeyBackup, hw::kFlashParameterBlockB + hw::kFlashKeyBackupOffset},
    {"kRecordEraseCode", proto::kRecordEraseCode, services::kKeyRecordEraseCode},
    {"kRecordCheck", proto::kRecordCheck, services::kKeyRecordCheck},
    {"kRecordSize", proto::kRecordSize, hw::kFlashKeyRecordSize},
    // SetupData fields
    {"kSetupOsLevelYear", proto::kSetupOsLevelYear, kSetupOsLevelYear},
    {"kSetupAcpiRsdp", proto::kSetupAcpiRsdp, kSetupAcpiRsdp},
    {"kSetupDsdtImage", proto::kSetupDsdtImage, kSetupDsdtImage},
    {"kSetupDsdtImageLength", proto::kSetupDsdtImageLength, kSetupDsdtImageLength},
    {"kSetupSmbiosEntry", proto::kSetupSmbiosEntry, kSetupSmbiosEntry},
    {"kSetupSmbiosTable", proto::kSetupSmbiosTable, kSetupSmbiosTable},
    {"kSetupKeyTable", proto::kSetupKeyTable, kSetupKeyTable},
};

TEST(CallerProtocol, EveryConstantIsTheDriversOwn) {
  for (const Held& h : kHeld) EXPECT_EQ(h.caller, h.driver) << h.name;
}

TEST(CallerProtocol, GateKeywordIsTheDriversOwn) {
  constexpr size_t kUnits = sizeof proto::kGateKeyword / sizeof proto::kGateKeyword[0];
  ASSERT_EQ(kUnits, services::kGateKeywordUnits + 1) << "the keyword and its zero unit";
  for (size_t i = 0; i < kUnits; ++i) EXPECT_EQ(proto::kGateKeyword[i], services::kGateKeyword[i]) << "unit " << i;
}

}  // namespace
