#include "dispatch/service_command.h"

#include <stddef.h>

#include "register_interface/register_table.h"
#include "services/acpi_table_switch.h"
#include "services/config_block.h"
#include "services/key_store.h"
#include "services/network_commands.h"
#include "services/option_commands.h"
#include "services/password_gate.h"
#include "mailbox/service_codes.h"
#include "services/service_reset.h"

namespace services {

namespace {

using ServiceHandler = void (*)();

// A command, what runs for it, and the result byte the call answers.
struct ServiceRow {
  uint8_t command;
  ServiceHandler handler;
  uint8_t result;
};

// The complete family: each command, what runs for it, and the result byte
// the call answers whatever the handler did.
constexpr ServiceRow kServiceCommands[] = {
    {kSvcRegisterTable, hci::RegisterTable, 0},
    {kSvcReset, ServiceReset, 1},
    {kSvcAcpiTableSwitch, SwitchAcpiTables, 0},
    {kSvcOptionEcClear, OptionEcClear, 1},
    {kSvcOptionEcSet, OptionEcSet, 1},
    {kSvcNetworkQuery, NetworkQuery, 1},
    {kSvcNetworkOff, NetworkOff, 1},
    {kSvcNetworkOn, NetworkOn, 1},
    {kSvcKeyStoreRead, KeyStoreRead, 0},
    {kSvcKeyStoreWrite, KeyStoreWrite, 0},
    {kSvcOption01Bit7Read, Option01Bit7Read, 1},
    {kSvcOption01Bit7Write, Option01Bit7Write, 1},
    {kSvcConfigBlock, ConfigBlock, 1},
    {kSvcPasswordGate, PasswordGate, 1},
    {kSvcPlatformOption, PlatformOption, 1},
};

// Every other value does nothing and answers this.
constexpr uint8_t kOutsideTable = 0;

constexpr bool CommandsAreDistinct() {
  constexpr size_t n = sizeof(kServiceCommands) / sizeof(kServiceCommands[0]);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (kServiceCommands[i].command == kServiceCommands[j].command) return false;
  return true;
}
static_assert(CommandsAreDistinct(), "a service command has two rows");

}  // namespace

uint8_t ServiceCommand(uint8_t command) {
  for (const ServiceRow& row : kServiceCommands) {
    if (row.command != command) continue;
    if (row.handler != nullptr) row.handler();
    return row.result;
  }
  return kOutsideTable;
}

}  // namespace services

#ifdef PLATSMM_HOST_VIEWS
#include "dispatch/table_views.h"

namespace services {
namespace {

// The handlers' names, for the workbench's listings.
constexpr host_views::NamedHandler<ServiceHandler> kHandlerNames[] = {
    HOST_VIEWS_NAMED(hci::RegisterTable),         HOST_VIEWS_NAMED(services::ServiceReset),
    HOST_VIEWS_NAMED(services::SwitchAcpiTables), HOST_VIEWS_NAMED(services::OptionEcClear),
    HOST_VIEWS_NAMED(services::OptionEcSet),      HOST_VIEWS_NAMED(services::NetworkQuery),
    HOST_VIEWS_NAMED(services::NetworkOff),       HOST_VIEWS_NAMED(services::NetworkOn),
    HOST_VIEWS_NAMED(services::KeyStoreRead),     HOST_VIEWS_NAMED(services::KeyStoreWrite),
    HOST_VIEWS_NAMED(services::Option01Bit7Read), HOST_VIEWS_NAMED(services::Option01Bit7Write),
    HOST_VIEWS_NAMED(services::ConfigBlock),      HOST_VIEWS_NAMED(services::PasswordGate),
    HOST_VIEWS_NAMED(services::PlatformOption),
};
constexpr ServiceHandler ServiceRow::*const kHandlerFields[] = {&ServiceRow::handler};
HOST_VIEWS_HOLD(host_views::NamesMatch(kServiceCommands, kHandlerFields, kHandlerNames),
                "every handler of the service commands has one name in kHandlerNames");

}  // namespace
}  // namespace services

size_t host_views::ServiceCommands(ServiceCommandView* out, size_t max) {
  size_t n = 0;
  for (const services::ServiceRow& row : services::kServiceCommands)
    if (n < max) out[n++] = {row.command, row.handler, row.result, NameIn(services::kHandlerNames, row.handler)};
  return n;
}
#endif
