// `log` sub-verbs: what the devices saw since the last `log clear`. Add a
// row here for a new log.
#include <fmt/format.h>

#include "cli/scenario/session.h"
#include "cli/scenario/verbs.h"
#include "sim/access.h"
#include "sim/value_text.h"

namespace cli {

namespace {

Answer LogClear(Session& s, Args&) {
  s.machine().ClearLogs();
  return Answer::Ok();
}

Answer LogEc(Session& s, Args&) {
  std::vector<uint8_t> bytes;
  for (const sim::EcLogEntry& e : s.machine().dev().ec.log) bytes.push_back(e.byte);
  return Answer::Data(std::move(bytes));
}

Answer LogCount(Session& s, Args& a) {
  sim::AccessKind kind;
  if (!sim::ParseAccessKind(a[0], &kind))
    return Answer::Err(
        fmt::format("bad KIND '{}' (io-read, io-write, mem-read, mem-write, msr-read or msr-write)", a[0]));
  uint64_t max = kind == sim::AccessKind::IoRead || kind == sim::AccessKind::IoWrite     ? 0xFFFF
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
  for (size_t i = s.machine().service_calls_at_clear(); i < calls.size(); ++i) {
    const sim::ServiceCall& c = calls[i];
    if (c.service != "variable") continue;
    if (op == "all" || (op == "get" && c.operation == "GetVariable") || (op == "set" && c.operation == "SetVariable"))
      ++n;
  }
  return Answer::Count(n);
}

// The registers of a recorded thunk call, by name.
struct ThunkRegister {
  const char* name;
  uint64_t (*get)(const IA32_REGISTER_BLOCK& r);
};
const ThunkRegister kThunkRegisters[] = {
    {"eax", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Eax; }},
    {"ebx", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Ebx; }},
    {"ecx", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Ecx; }},
    {"edx", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Edx; }},
    {"esi", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Esi; }},
    {"edi", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Edi; }},
    {"ebp", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Ebp; }},
    {"esp", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Esp; }},
    {"eflags", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Eflags; }},
    {"es", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Es; }},
    {"cs", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Cs; }},
    {"ss", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Ss; }},
    {"ds", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Ds; }},
    {"fs", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Fs; }},
    {"gs", [](const IA32_REGISTER_BLOCK& r) -> uint64_t { return r.Gs; }},
};

Answer LogThunk(Session& s, Args& a) {
  const std::vector<IA32_REGISTER_BLOCK>& calls = s.machine().thunk_log();
  if (a.size() == 0) return Answer::Count(calls.size());
  if (a.size() != 2) return Answer::Err("log thunk takes no arguments, or N and REG");
  uint64_t n;
  if (!a.Number(0, "N", UINT64_MAX, &n)) return a.error();
  if (n >= calls.size()) return Answer::Err(fmt::format("no thunk call {} (calls recorded: {})", n, calls.size()));
  std::string names;
  for (const ThunkRegister& r : kThunkRegisters) {
    if (a[1] == r.name) return Answer::Hex(r.get(calls[n]));
    names += fmt::format("{}{}", names.empty() ? "" : "|", r.name);
  }
  return Answer::Err(fmt::format("bad REG '{}' (one of {})", a[1], names));
}

// Each driver write to port 0xB2 or 0xB3 as two bytes: the port's low byte
// and the value.
Answer LogApm(Session& s, Args&) {
  std::vector<uint8_t> bytes;
  for (const sim::ApmLogEntry& e : s.machine().dev().apm.log) {
    bytes.push_back(static_cast<uint8_t>(e.port));
    bytes.push_back(e.value);
  }
  return Answer::Data(std::move(bytes));
}

Answer LogAux(Session& s, Args&) { return Answer::Data(s.machine().dev().aux.received); }

Answer LogProcessorControl(Session& s, Args&) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : s.machine().dev().pm.processor_control_log) bytes.push_back(static_cast<uint8_t>(v));
  return Answer::Data(std::move(bytes));
}

// Flash-service operations since the clear: their number (each one also
// listed as a line of text), or field FIELD of operation N.
Answer LogFlash(Session& s, Args& a) {
  const std::vector<sim::FlashOp>& ops = s.machine().dev().flash.log;
  if (a.size() == 0) {
    std::string text;
    for (size_t i = 0; i < ops.size(); ++i)
      text +=
          fmt::format("  flash {} {} {} size {} {}\n", i, ops[i].erase ? "erase" : "write",
                      sim::HexNumber(ops[i].address), sim::HexNumber(ops[i].size), sim::FlashResultName(ops[i].result));
    if (!text.empty()) s.PrintText(text);
    return Answer::Count(ops.size());
  }
  if (a.size() != 2) return Answer::Err("log flash takes no arguments, or N and FIELD");
  uint64_t n;
  std::string field;
  if (!a.Number(0, "N", UINT64_MAX, &n) || !a.Word(1, "FIELD", {"erase", "address", "size", "done"}, &field))
    return a.error();
  if (n >= ops.size())
    return Answer::Err(fmt::format("no flash operation {} (operations recorded: {})", n, ops.size()));
  const sim::FlashOp& op = ops[n];
  if (field == "erase") return Answer::Count(op.erase ? 1 : 0);
  if (field == "address") return Answer::Hex(op.address);
  if (field == "size") return Answer::Hex(op.size);
  return Answer::Count(op.result == sim::FlashResult::Done ? 1 : 0);
}

// What the 4 KB flash block holding ADDR went through since the clear.
Answer LogFlashBlock(Session& s, Args& a) {
  uint64_t address;
  std::string what;
  if (!a.Number(0, "ADDR", UINT64_MAX, &address) || !a.Word(1, "WHAT", {"erases", "writes", "dirty-writes"}, &what))
    return a.error();
  if (address < sim::kFlashBase || address - sim::kFlashBase >= sim::kFlashSize)
    return Answer::Err(fmt::format("address {} is not in the flash ({} to {})", sim::HexNumber(address),
                                   sim::HexNumber(sim::kFlashBase),
                                   sim::HexNumber(sim::kFlashBase + sim::kFlashSize - 1)));
  const auto& use = s.machine().dev().flash.use;
  auto it = use.find(address & ~(sim::kFlashBlockSize - 1));
  if (it == use.end()) return Answer::Count(0);
  if (what == "erases") return Answer::Count(it->second.erases);
  if (what == "writes") return Answer::Count(it->second.writes);
  return Answer::Count(it->second.dirty_writes);
}

Answer LogGraphicsEvent(Session& s, Args&) { return Answer::Data(s.machine().dev().graphics.events); }

const VerbRow kRows[] = {
    {"log clear", "", "forget what the devices saw and the access counts", LogClear},
    {"log ec", "", "bytes written to the EC's command and data ports since the clear, in order  -> OK 0xBYTES", LogEc},
    {"log count", "KIND ADDR",
     "driver accesses of KIND (io-read, io-write, mem-read, mem-write, msr-read, msr-write) to ADDR  -> OK N",
     LogCount},
    {"log thunk", "[N REG]",
     "calls of the legacy-interrupt thunk's video service: their number, or register REG (eax, ebx, ecx, edx, esi, "
     "edi, ebp, esp, eflags, es, cs, ss, ds, fs, gs) of call N, counted from 0  -> OK N | OK 0xVALUE",
     LogThunk},
    {"log apm", "",
     "driver writes to the APM ports since the clear, in order, each as the port's low byte (0xb2 or 0xb3) and the "
     "value written  -> OK 0xBYTES",
     LogApm},
    {"log aux", "",
     "bytes the keyboard controller forwarded to the pointing device (after 0xD4), in order  -> OK 0xBYTES", LogAux},
    {"log processor-control", "",
     "values written to the processor-control register (ACPI base + 0x10), low byte of each, in order  -> OK 0xBYTES",
     LogProcessorControl},
    {"log graphics-event", "",
     "bytes the driver wrote to the integrated graphics device's event register (00:02.0 register 0xE4), in order  "
     "-> OK 0xBYTES",
     LogGraphicsEvent},
    {"log var", "OP", "variable-service calls since the clear: get, set or all  -> OK N", LogVar},
    {"log flash", "[N FIELD]",
     "flash-service erases and writes since the clear: their number, each also listed with its address, size and "
     "result (done, refused, failed, lost); or FIELD of operation N, counted from 0: erase (1 for an erase, 0 for a "
     "write), address, size, done (1 when carried out)  -> OK N | OK 0xVALUE",
     LogFlash},
    {"log flash block", "ADDR WHAT",
     "what the 4 KB flash block holding ADDR went through since the clear: erases, writes, or dirty-writes (writes "
     "that programmed bytes not erased before)  -> OK N",
     LogFlashBlock},
};

}  // namespace

const VerbTable kLogVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
