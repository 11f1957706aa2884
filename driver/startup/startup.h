// Start-up: the image entry, reached once outside SMM and once as the copy
// the SMM base service loads into SMRAM.
#pragma once

#include "platform/boot_services.h"
#include "platform/smm_services.h"

extern "C" EFI_STATUS EFIAPI PlatSmmEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

namespace core {

constexpr uint64_t kSwSmiValue = 0xBE;
constexpr uint8_t kMailboxDefaultValue = 0x69;
constexpr uint8_t kMailboxDefaultPartnerValue = 0xBB;

// Records the system table, finds the SMM base service, answers whether the
// code runs in SMM and, outside SMM, registers the image with the SMM base.
EFI_STATUS BindSmmBase(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, BOOLEAN* inSmm);

// Sets (on == 1) or clears bit 0 of ECRAM[0x41], mirrored to EC register
// 0x93, and clears bit 3 of the EC feature byte.
void EcStartupSync(uint8_t on);

}  // namespace core
