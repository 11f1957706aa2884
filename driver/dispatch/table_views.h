// Host build only: read-only views of the driver's dispatch tables (the
// software-SMI sub-functions, the command table, the service commands), so
// that the workbench can list what the driver serves from the tables
// themselves, and the names of the handlers they point at, each name table
// beside its dispatch table. The image has none of this: each view is
// compiled into the host library only (PLATSMM_HOST_VIEWS).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dispatch/command_table.h"

namespace host_views {

// The sub-function codes of software SMI 0xBE, in table order.
size_t SwSmiSubFunctions(const uint8_t** codes);

// The command table's rows, its end row included.
size_t CommandTableRows(const mailbox::CommandRow** rows);
// The name of a handler the command table points at ("hci::DateTimeSetting"),
// or null.
const char* CommandHandlerName(mailbox::CommandHandler handler);

struct ServiceCommandView {
  uint8_t command;
  void (*handler)();  // null: the command answers its result and does nothing
  uint8_t result;
  const char* name;  // the handler's name; null with the handler
};
// The service commands of function code 1, in table order; at most max.
size_t ServiceCommands(ServiceCommandView* out, size_t max);

// A handler and its name, a row of a table's name table.
template <typename Handler>
struct NamedHandler {
  Handler handler;
  const char* name;
};

// A row of a name table, the name spelt as the handler is: HOST_VIEWS_NAMED(hci::RegisterTable).
#define HOST_VIEWS_NAMED(handler) \
  { handler, #handler }

// The name names gives handler, or null (a null handler has none).
template <typename Handler, size_t N>
constexpr const char* NameIn(const NamedHandler<Handler> (&names)[N], Handler handler) {
  if (handler == nullptr) return nullptr;
  for (const NamedHandler<Handler>& n : names)
    if (n.handler == handler) return n.name;
  return nullptr;
}

// A compile-time check of the name tables. GCC's null-pointer sanitizer
// keeps every null check, so a function's address compared with null is no
// constant expression in a sanitized GCC build; there the default build's
// check stands for it.
#if defined(PLATSMM_SANITIZED) && defined(__GNUC__) && !defined(__clang__)
#define HOST_VIEWS_HOLD(condition, message) static_assert(true, message)
#else
#define HOST_VIEWS_HOLD(condition, message) static_assert(condition, message)
#endif

// Whether every handler the fields of a table's rows point at has its name
// in names, and every name is of one of them. Held by HOST_VIEWS_HOLD beside
// each table, so that a row added without its name, or a name left behind,
// stops the build of the host library.
template <typename Row, size_t R, typename Handler, size_t M, size_t N>
constexpr bool NamesMatch(const Row (&rows)[R], Handler Row::*const (&fields)[M],
                          const NamedHandler<Handler> (&names)[N]) {
  for (const Row& row : rows)
    for (Handler Row::*field : fields)
      if (row.*field != nullptr && NameIn(names, row.*field) == nullptr) return false;
  for (const NamedHandler<Handler>& n : names) {
    bool used = false;
    for (const Row& row : rows)
      for (Handler Row::*field : fields) used = used || row.*field == n.handler;
    if (!used) return false;
  }
  return true;
}

}  // namespace host_views
