// What the driver serves, listed from its own tables (the software-SMI
// sub-functions, the mailbox function codes, the built-in commands, the
// command table, the service commands; dispatch/table_views.h), with the
// handlers' names the host build keeps beside the tables and one line each
// from a description table kept here, so that the driver image carries no
// descriptive text. `help smi`, `help call` and `help
// mbox` print it; answers of SMIs and calls that nothing serves carry a note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The kinds of code the driver dispatches on.
enum class CodeKind : uint8_t {
  SubFunction,        // software SMI 0xBE, port 0xB3
  FunctionCode,       // the mailbox call's function code (phase bit included)
  RequestBuiltin,     // M[32], function code 2
  CompletionBuiltin,  // M[32], function code 0x82
  TableCommand,       // M[32], the command table
  ServiceCommand,     // M[33], function code 1
};

struct ServedCode {
  CodeKind kind;
  uint8_t code;
  std::string handler;  // the driver function that serves it, "" when none is named
  bool runs = true;     // false: the table lists it without anything to run
  std::string phases;   // table commands: "request", "completion" or "request, completion"
};

// Every code the driver's tables serve, kind by kind.
std::vector<ServedCode> ServedCodes();
// The line of description of a code, or null when there is none.
const char* DescriptionOf(CodeKind kind, uint8_t code);
// Every code the description table describes, for the check against the tables.
std::vector<std::pair<CodeKind, uint8_t>> DescribedCodes();

// `help smi`: each sub-function, what it does and the devices it touched on
// the default machine.
std::string SmiCatalogue();
// `help call`: the function codes, the commands of function code 2 (built-in
// and table, by phase and handler) and the service commands of function code 1.
std::string CallCatalogue();

// Notes for answers: "" when the driver serves the request, else why not.
std::string SmiNote(uint8_t code, uint8_t sub);
// command is M[32] for a request (the captured command for a completion),
// service M[33].
std::string CallNote(uint8_t function, uint8_t command, uint8_t service);

// The mailbox map: the driver's mailbox offsets with width and meaning.
struct MailboxField {
  uint32_t offset;
  uint32_t width;
  const char* name;  // the driver's constant
  const char* meaning;
};
const std::vector<MailboxField>& MailboxMap();
// `help mbox`.
std::string MailboxMapText();

}  // namespace cli
