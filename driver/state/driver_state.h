// All driver state that lives in SMRAM for the life of the boot, one struct
// per subsystem. Zero at load; the host build resets it between boots.
#pragma once

#include "state/core_state.h"
#include "state/throttle_state.h"
#include "state/setup_sync_state.h"
#include "state/footprint_budget.h"
#include "state/register_interface_state.h"
#include "state/smram_state.h"
#include "state/mailbox_service_state.h"
#include "state/mailbox_state.h"
#include "state/acpi_switch_state.h"
#include "state/key_store_state.h"
#include "state/password_gate_state.h"

struct DriverState {
  CoreState core;
  SmramState smram;
  ThrottleState throttle;
  MailboxState mailbox;
  MailboxServiceState mailboxService;
  RegisterInterfaceState registerInterface;
  SetupSyncState setupSync;
  KeyStoreState keyStore;
  PasswordGateState passwordGate;
  AcpiSwitchState acpiSwitch;
};

static_assert(sizeof(DriverState) <= kDriverStateBudget, "driver state exceeds its SMRAM budget");

extern DriverState gDriver;

// Zeroes every subsystem's state, as a fresh load of the image finds it.
void DriverStateReset();
