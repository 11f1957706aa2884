// Module-wide pointers of the SMM driver core, written once by start-up and
// read-only afterwards.
#pragma once

#include "platform/boot_services.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"

struct CoreState {
  EFI_SYSTEM_TABLE* systemTable;
  EFI_BOOT_SERVICES* bootServices;
  EFI_SMM_BASE_PROTOCOL* smmBase;
  EFI_SMM_SYSTEM_TABLE* smst;
  SMM_RUNTIME_LOCATOR_PROTOCOL* smramLocator;
  // The SMRAM locator's locate operation, for sub-function 0xE3, kept when
  // the locator and the operation lie in SMRAM; null otherwise.
  SMM_RT_LOCATE smramLocate;
  SMM_VARIABLE_PROTOCOL* variable;
  SMM_FLASH_PROTOCOL* flash;
  EFI_SMM_SW_DISPATCH_PROTOCOL* swDispatch;
  // The legacy-interrupt thunk and its video operation, kept only when both
  // lie in SMRAM: the brightness relay calls nothing otherwise.
  LEGACY_THUNK_PROTOCOL* thunk;
  LEGACY_THUNK_VIDEO_INT thunkVideoInt;
  SETUP_DATA_PROTOCOL* setupDataService;
  SHARED_AREA_PROTOCOL* sharedAreaService;
  // Physical addresses of the three shared blocks (0 until bound).
  uint64_t setupData;
  uint64_t osLevelArea;
  uint64_t mailboxArea;
};
