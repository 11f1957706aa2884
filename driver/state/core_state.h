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
  SMM_VARIABLE_PROTOCOL* variable;
  SMM_FLASH_PROTOCOL* flash;
  EFI_SMM_SW_DISPATCH_PROTOCOL* swDispatch;
  LEGACY_THUNK_PROTOCOL* thunk;
  SETUP_DATA_PROTOCOL* setupDataService;
  SHARED_AREA_PROTOCOL* sharedAreaService;
  // Physical addresses of the three shared blocks (0 until bound).
  uint64_t setupData;
  uint64_t osLevelArea;
  uint64_t mailboxArea;
};
