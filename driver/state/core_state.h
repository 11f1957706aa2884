// Module-wide pointers of the SMM driver core, written once by start-up and
// read-only afterwards.
#pragma once

#include "platform/boot_services.h"
#include "platform/platform_services.h"
#include "platform/smm_services.h"

// Copies of the operations the handlers call, taken by start-up from
// interfaces that lie in SMRAM, each operation itself checked to lie there;
// null where either does not, and the handler then calls nothing.
struct HandlerOperations {
  LEGACY_THUNK_VIDEO_INT thunkVideoInt;
  SMM_RT_LOCATE smramLocate;  // for sub-function 0xE3
  EFI_SMM_CPU_IO ioWrite;
  EFI_SMM_ALLOCATE_POOL allocatePool;
  EFI_SMM_FREE_POOL freePool;
  SMM_GET_VARIABLE getVariable;
  SMM_SET_VARIABLE setVariable;
  SMM_FLASH_WRITE flashWrite;
  SMM_FLASH_ERASE flashErase;
};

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
  HandlerOperations ops;
};
