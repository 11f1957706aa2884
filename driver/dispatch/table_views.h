// Host build only: read-only views of the driver's dispatch tables (the
// software-SMI sub-functions, the command table, the service commands), so
// that the workbench can list what the driver serves from the tables
// themselves. The image has none of this: each view is compiled into the
// host library only (PLATSMM_HOST_VIEWS).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dispatch/command_table.h"

namespace host_views {

// The sub-function codes of software SMI 0xBE, in table order.
size_t SwSmiSubFunctions(const uint8_t** codes);

// The command table's rows, its end row included.
size_t CommandTableRows(const mailbox::CommandRow** rows);

struct ServiceCommandView {
  uint8_t command;
  void (*handler)();  // null: the command answers its result and does nothing
  uint8_t result;
};
// The service commands of function code 1, in table order; at most max.
size_t ServiceCommands(ServiceCommandView* out, size_t max);

}  // namespace host_views
