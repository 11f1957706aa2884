// `log` sub-verbs: what the devices saw since the last `log clear`. Add a
// row here for a new log.
#include <fmt/format.h>

#include "cli/session.h"
#include "cli/verbs.h"
#include "sim/access.h"
#include "sim/value_text.h"

namespace cli {

namespace {

// Also moves the starting point that LogVar counts from.
Answer LogClear(Session& s, Args&) {
  s.machine().ClearLogs();
  return Answer::Ok();
}

// Command and data bytes come out as one sequence; the flag that tells them apart is dropped.
Answer LogEc(Session& s, Args&) {
  std::vector<uint8_t> bytes;
  for (const sim::EcLogEntry& e : s.machine().dev().ec.log) bytes.push_back(e.byte);
  return Answer::Data(std::move(bytes));
}

// KIND is parsed first because it decides how large ADDR may be.
Answer LogCount(Session& s, Args& a) {
  sim::AccessKind kind;
  if (!sim::ParseAccessKind(a[0], &kind))
    return Answer::Err(fmt::format("bad KIND '{}' (io-read, io-write, mem-read, mem-write, msr-read or msr-write)", a[0]));
  // Ports have 16-bit addresses and MSR indexes 32 bits, so 'io-read 0x10000' is refused rather
  // than answered with a count of 0. Memory takes the full 64 bits.
  uint64_t max = kind == sim::AccessKind::IoRead || kind == sim::AccessKind::IoWrite ? 0xFFFF
                 : kind == sim::AccessKind::MsrRead || kind == sim::AccessKind::MsrWrite ? 0xFFFFFFFF
                                                                                         : UINT64_MAX;
  uint64_t address;
  if (!a.Number(1, "ADDR", max, &address)) return a.error();
  return Answer::Count(s.machine().CountOf(kind, address));
}

// Variable-service calls since the clear: GetVariable (get), SetVariable
// (set) or both (all).
Answer LogVar(Session& s, Args& a) {
  std::string op;
  if (!a.Word(0, "OP", {"get", "set", "all"}, &op)) return a.error();
  const std::vector<sim::ServiceCall>& calls = s.machine().service_calls();
  uint64_t n = 0;
  // Clearing the logs keeps the list of service calls, so counting starts at the index noted then.
  // With 5 calls before the clear and 7 now, entries 5 and 6 are examined.
  for (size_t i = s.machine().service_calls_at_clear(); i < calls.size(); ++i) {
    const sim::ServiceCall& c = calls[i];
    if (c.service != "variable") continue;
    // For "all" the service name is enough; "get" and "set" also compare the operation.
    if (op == "all" || (op == "get" && c.operation == "GetVariable") || (op == "set" && c.operation == "SetVariable")) ++n;
  }
  return Answer::Count(n);
}

const VerbRow kRows[] = {
    {"log clear", "", "forget what the devices saw and the access counts", LogClear},
    {"log ec", "", "bytes written to the EC's command and data ports since the clear, in order  -> OK 0xBYTES", LogEc},
    {"log count", "KIND ADDR",
     "driver accesses of KIND (io-read, io-write, mem-read, mem-write, msr-read, msr-write) to ADDR  -> OK N", LogCount},
    {"log var", "OP", "variable-service calls since the clear: get, set or all  -> OK N", LogVar},
};

}  // namespace

// Exposes the file-local rows to the code that looks up verbs and prints help.
const VerbTable kLogVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
