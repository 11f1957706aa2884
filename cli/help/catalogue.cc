#include "cli/help/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "engines/engine_factory.h"
#include "dispatch/call_dispatcher.h"
#include "dispatch/table_views.h"
#include "mailbox/command_codes.h"
#include "mailbox/service_codes.h"
#include "sim/machine.h"

namespace cli {

namespace {

struct CodeText {
  CodeKind kind;
  uint8_t code;
  const char* text;
};

constexpr CodeKind kSub = CodeKind::SubFunction;
constexpr CodeKind kFn = CodeKind::FunctionCode;
constexpr CodeKind kReq = CodeKind::RequestBuiltin;
constexpr CodeKind kCompl = CodeKind::CompletionBuiltin;
constexpr CodeKind kTable = CodeKind::TableCommand;
constexpr CodeKind kSvc = CodeKind::ServiceCommand;

// One line for every code the driver's tables serve; the catalogue test
// holds this table against them both ways.
const CodeText kDescriptions[] = {
    {kSub, 0xC0, "throttle request C0 := OsLevelArea[3], then the processor throttle is applied"},
    {kSub, 0xC4, "throttle request C4 := OsLevelArea[3], then the processor throttle is applied"},
    {kSub, 0xE3, "registers the mailbox-call handler with the mailbox-call service; settles the keep flag in CMOS"},
    {kSub, 0xE4,
     "OS level report: the year in OsLevelArea[0..1] (2008 with the power button disabled) to "
     "SetupData[114..115] and, as EC command 0x8A, to the EC"},
    {kSub, 0xFC, "turbo control: MSR 0x1A0 bit 38 follows ECRAM[0x40] bit 3, as SetupData[446] and [425] allow"},
    {kSub, 0xFD,
     "USB register step: EC command 0x55; when CMOS allows it, XHCI register 0x480 bit 4 cleared and "
     "0x0010 written to EHCI register 0x69"},
    {kSub, 0xFE, "pointing-device identification through the keyboard controller's auxiliary port; result in M[794]"},

    {kFn, mailbox::kFamilyBootPreset,
     "boot-order preset request: the request byte in port 0xB3, the answer in "
     "ports 0xB2/0xB3"},
    {kFn, mailbox::kFamilyService, "service command M[33] (listed below); answers the command's result byte"},
    {kFn, mailbox::kFamilyCommand, "command M[32], request phase: the built-in commands, then the command table"},
    {kFn, mailbox::kFamilyCommand | mailbox::kPhaseBit,
     "command M[32], completion phase: the request captured by the last function code 2"},
    {kFn, mailbox::kFamilyCmosStatus, "answers bits 0..5 of CMOS bank 1 index 0x40"},

    {kReq, mailbox::kCmdEcPassThrough,
     "EC pass-through: command M[34], answer in M[34], when M[36] & M[37] is 0xFF; "
     "else command M[35] with data M[34]"},
    {kReq, mailbox::kCmdSetupSync, "setup options: read, or write in mode 1 (M[34]), between mailbox, CMOS and Setup"},
    {kReq, mailbox::kCmdSetupRead, "setup options: read the current values, or the defaults in mode 1"},
    {kReq, mailbox::kCmdSetupWrite, "setup options: write"},
    {kReq, mailbox::kCmdVersionText,
     "version text: the EC firmware version (M[34] = 1), else the firmware version "
     "and date"},
    {kReq, mailbox::kCmdVersionTextAlt, "version text, as 0x18"},
    {kReq, mailbox::kCmdBootOrder, "boot order by mode M[34]: read, write or raw read"},
    {kReq, mailbox::kCmdBootOrderRead, "boot order by mode M[34], as 0x1C"},
    {kReq, mailbox::kCmdBootOrderWrite, "boot order by mode M[34], as 0x1C"},
    {kReq, mailbox::kCmdCapability, "capability flag: M[34] := 1 when SetupData[600] is 1, else 0"},
    {kReq, mailbox::kCmdCapabilityFill,
     "capability flag: data bytes := 0xFF, then M[34] := 1 when SetupData[600] is 1"},
    {kReq, mailbox::kCmdCompleteOnly, "completes and does nothing else"},
    {kReq, mailbox::kCmdCompleteOnlyAlt, "completes and does nothing else"},
    {kCompl, mailbox::kCmdSwitchSync,
     "switch states: CMOS bank 1 index 0x6B bits 3 and 2 from ECRAM[0x41], when the "
     "captured M[34] was 0"},
    {kCompl, mailbox::kCmdStatusClear, "clears bits 4 and 5 of CMOS bank 1 index 0x40 when bit 5 is set"},
    {kCompl, mailbox::kCmdSetupReplay, "replays setup command 0x17 in mode 1 as a write of the option M[48] alone"},
    {kCompl, mailbox::kCmdOptionBit, "M[34] (0 or 1) into CMOS bank 1 index 0x00 bit 7, checksum refreshed"},

    {kTable, mailbox::kCmdFeatureGet, "feature registers: get (sub-operation in M[34])"},
    {kTable, mailbox::kCmdFeatureSet, "feature registers: set (sub-operation in M[34])"},
    {kTable, mailbox::kCmdOptionBit15, "option CMOS bank 1 index 0x00 bit 7: read or write"},
    {kTable, mailbox::kCmdBrightness,
     "brightness by level: to the integrated graphics driver (request), the level's "
     "percentage to a discrete adapter (completion)"},
    {kTable, mailbox::kCmdBrightnessAlt, "brightness by level, as 0xA2"},
    {kTable, mailbox::kCmdOptionBitEB, "option CMOS bank 1 index 0x01 bit 2: read or write"},
    {kTable, mailbox::kCmdOptionBitEC, "option CMOS bank 1 index 0x01 bit 3: read or write"},
    {kTable, mailbox::kCmdDiagnostic, "diagnostic words (':WRD:' in M[34..]): EC, flash, CMOS, boot mode, SMBIOS"},
    {kTable, mailbox::kCmdDiagnosticAlt, "diagnostic words, as 0x1D"},
    {kTable, mailbox::kCmdIdentification, "identification record, or live platform values (9, 0x20 in M[34..35])"},
    {kTable, mailbox::kCmdModeThrottle, "the mode M[853], handed to the EC, and the mailbox's throttle request"},
    {kTable, mailbox::kCmdModeRead, "mode and throttle, as 0x13"},
    {kTable, mailbox::kCmdModeSet, "mode and throttle, as 0x13"},
    {kTable, mailbox::kCmdDateTime, "date and time of day in CMOS: get and set packed, or the raw fields"},
    {kTable, mailbox::kCmdSwitchState, "switch states between ECRAM[0x41], CMOS and the switch lines 0xAC0/0xAC8"},
    {kTable, mailbox::kCmdSwitchStateAlt, "switch states, as 0xA5"},

    {kSvc, services::kSvcRegisterTable,
     "register-function table: published once, then the sub-operation in M[135] "
     "(battery data, keep flag)"},
    {kSvc, services::kSvcReset, "releases the key store's erase lock and the one-shot CMOS states"},
    {kSvc, services::kSvcAcpiTableSwitch,
     "ACPI table switch: the alternative DSDT in, the vendor table out (once a boot)"},
    {kSvc, services::kSvcOptionEcClear, "clears CMOS bank 1 index 0x01 bit 3"},
    {kSvc, services::kSvcOptionEcSet, "sets CMOS bank 1 index 0x01 bit 3"},
    {kSvc, services::kSvcNetworkQuery, "network controller option: M[816] := 1 when on"},
    {kSvc, services::kSvcNetworkOff, "network controller option off (and the EC request in M[817])"},
    {kSvc, services::kSvcNetworkOn, "network controller option on (and the EC request in M[817])"},
    {kSvc, services::kSvcKeyStoreRead, "key store, read side: load and read back the record (M[175..191])"},
    {kSvc, services::kSvcKeyStoreWrite, "key store, write side: stage, commit or erase the record (M[175..191])"},
    {kSvc, services::kSvcOption01Bit7Read, "M[815] := CMOS bank 1 index 0x01 bit 7"},
    {kSvc, services::kSvcOption01Bit7Write, "CMOS bank 1 index 0x01 bit 7 := M[815]"},
    {kSvc, services::kSvcConfigBlock, "configuration block M[828..852]: read, write, or the flash lock's status"},
    {kSvc, services::kSvcPasswordGate, "password gate: query, lock, check the text in M[884..], renew (M[856..859])"},
    {kSvc, services::kSvcPlatformOption, "CMOS bank 1 index 0x04 bit 1 := M[854] when it differs"},
};

// The name of a handler, as the driver's host build names it.
std::string NameOf(const char* name) { return name != nullptr ? name : "an unnamed function"; }

struct TableRow {
  const mailbox::CommandRow* row;
  uint8_t code;
};

// The command table's codes in table order, read as the dispatcher reads
// the rows (up to three codes a row, 0 ends a row, a first 0xFF ends the table).
std::vector<TableRow> TableCodes() {
  const mailbox::CommandRow* rows;
  size_t n = host_views::CommandTableRows(&rows);
  std::vector<TableRow> out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && mailbox::CodeOf(rows[i], 0) == mailbox::kTableEnd) break;
    for (unsigned k = 0; k < mailbox::kRowCodes && mailbox::CodeOf(rows[i], k) != mailbox::kRowListEnd; ++k)
      out.push_back({&rows[i], mailbox::CodeOf(rows[i], k)});
  }
  return out;
}

std::vector<host_views::ServiceCommandView> ServiceRows() {
  std::vector<host_views::ServiceCommandView> rows(256);
  rows.resize(host_views::ServiceCommands(rows.data(), rows.size()));
  return rows;
}

std::string Phases(const mailbox::CommandRow& r) {
  if (r.primary != nullptr && r.secondary != nullptr) return "request, completion";
  return r.primary != nullptr ? "request" : r.secondary != nullptr ? "completion" : "";
}

std::string Handlers(const mailbox::CommandRow& r) {
  std::string p = r.primary != nullptr ? NameOf(host_views::CommandHandlerName(r.primary)) : "";
  std::string s = r.secondary != nullptr ? NameOf(host_views::CommandHandlerName(r.secondary)) : "";
  if (p.empty() || s.empty() || p == s) return p.empty() ? s : p;
  return p + " / " + s;
}

template <size_t N>
bool In(const uint8_t (&list)[N], uint8_t code) {
  return std::find(std::begin(list), std::end(list), code) != std::end(list);
}

// The devices one sub-function touches on a freshly booted default machine
// (the dispatcher's own read and clear of port 0xB3 aside), and the firmware
// services it calls.
std::string TouchedOnDefaultMachine(uint8_t sub) {
  std::string error;
  std::unique_ptr<sim::Engine> engine = engines::MakeEngine("native", &error);
  if (engine == nullptr) return "(" + error + ")";
  sim::Machine m(sim::DefaultMachineConfig());
  m.SetEngine(engine.get());
  m.Boot();
  const sim::MachineConfig& c = m.config();
  std::set<std::string> seen;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.address == sim::kApmStatusPort && (e.kind == sim::AccessKind::IoRead || e.kind == sim::AccessKind::IoWrite))
      return;
    std::string name = e.device != nullptr ? e.device : "";
    bool memory = e.kind == sim::AccessKind::MemRead || e.kind == sim::AccessKind::MemWrite;
    auto within = [&](uint64_t base, uint64_t size) { return e.address >= base && e.address - base < size; };
    if (memory && within(c.mailbox_base, c.mailbox_size)) name = "MailboxArea";
    if (memory && within(c.setup_base, c.setup_size)) name = "SetupData";
    if (memory && within(c.oslevel_base, c.oslevel_size)) name = "OsLevelArea";
    seen.insert(name);
  });
  size_t calls = m.service_calls().size();
  m.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  m.SetTraceSink(nullptr);
  std::set<std::string> services;
  for (size_t i = calls; i < m.service_calls().size(); ++i) services.insert(m.service_calls()[i].service);
  auto list = [](const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  std::string out = seen.empty() ? "touches nothing" : "touches " + list(seen);
  return services.empty() ? out : out + "; calls the firmware services " + list(services);
}

std::string TextOf(CodeKind kind, uint8_t code) {
  const char* text = DescriptionOf(kind, code);
  return text != nullptr ? text : "";
}

std::string Line(uint8_t code, const std::string& phases, const std::string& handler, CodeKind kind) {
  return fmt::format("  0x{:02x}  {:<20} {:<31} {}\n", code, phases, handler, TextOf(kind, code));
}

}  // namespace

std::vector<ServedCode> ServedCodes() {
  std::vector<ServedCode> out;
  const uint8_t* subs;
  size_t n = host_views::SwSmiSubFunctions(&subs);
  for (size_t i = 0; i < n; ++i) out.push_back({kSub, subs[i], "", true, ""});
  for (uint8_t fn : {mailbox::kFamilyBootPreset, mailbox::kFamilyService, mailbox::kFamilyCommand,
                     static_cast<uint8_t>(mailbox::kFamilyCommand | mailbox::kPhaseBit), mailbox::kFamilyCmosStatus})
    out.push_back({kFn, fn, "mailbox::MailboxCallHandler", true, ""});
  for (uint8_t c : mailbox::kRequestBuiltins) out.push_back({kReq, c, "mailbox::BuiltinCommand", true, "request"});
  for (uint8_t c : mailbox::kCompletionBuiltins)
    out.push_back({kCompl, c, "mailbox::BuiltinCommand", true, "completion"});
  for (const TableRow& t : TableCodes())
    out.push_back({kTable, t.code, Handlers(*t.row), !Phases(*t.row).empty(), Phases(*t.row)});
  for (const host_views::ServiceCommandView& r : ServiceRows())
    out.push_back({kSvc, r.command, r.handler != nullptr ? NameOf(r.name) : "", r.handler != nullptr,
                   fmt::format("-> {}", r.result)});
  return out;
}

const char* DescriptionOf(CodeKind kind, uint8_t code) {
  for (const CodeText& d : kDescriptions)
    if (d.kind == kind && d.code == code) return d.text;
  return nullptr;
}

std::vector<std::pair<CodeKind, uint8_t>> DescribedCodes() {
  std::vector<std::pair<CodeKind, uint8_t>> out;
  for (const CodeText& d : kDescriptions) out.emplace_back(d.kind, d.code);
  return out;
}

std::string SmiCatalogue() {
  std::string out = fmt::format(
      "Sub-functions of software SMI 0x{:02x} (the code in port 0xB3; 'smi SUB'), and what each touched on the\n"
      "default machine:\n",
      sim::kSwSmiValue);
  for (const ServedCode& s : ServedCodes())
    if (s.kind == kSub)
      out += fmt::format("  0x{:02x}  {}\n        {}\n", s.code, TextOf(kSub, s.code), TouchedOnDefaultMachine(s.code));
  return out + "Every other code is cleared from port 0xB3 and does nothing (not served).\n";
}

std::string CallCatalogue() {
  std::vector<ServedCode> codes = ServedCodes();
  auto section = [&](CodeKind kind, const char* title) {
    std::string out = title;
    for (const ServedCode& s : codes)
      if (s.kind == kind) out += Line(s.code, s.runs ? s.phases : s.phases + ", nothing runs", s.handler, kind);
    return out;
  };
  std::string out = "Function codes of the mailbox call ('call FN'; bit 7 selects the completion phase):\n";
  for (const ServedCode& s : codes)
    if (s.kind == kFn) out += fmt::format("  0x{:02x}  {}\n", s.code, TextOf(kFn, s.code));
  out += "  (any other function code answers 0 and does nothing: not served)\n";
  out += section(kReq, "\nCommands M[32] of function code 2, built in (asked before the command table):\n");
  out += section(kCompl, "");
  out += section(kTable, "\nCommands M[32] of function code 2, the command table in its order:\n");
  out += "  (any other command answers 0 and leaves the mailbox alone: not served)\n";
  out += section(kSvc, "\nService commands M[33] of function code 1, with the result byte they answer:\n");
  out += "  (any other service command answers 0 and does nothing: not served)\n";
  return out;
}

std::string SmiNote(uint8_t code, uint8_t sub) {
  if (code != sim::kSwSmiValue)
    return fmt::format("not served: the driver answers SMI 0x{:02x} only", sim::kSwSmiValue);
  const uint8_t* subs;
  size_t n = host_views::SwSmiSubFunctions(&subs);
  if (std::find(subs, subs + n, sub) != subs + n) return {};
  return fmt::format("not served: no sub-function 0x{:02x}", sub);
}

std::string CallNote(uint8_t function, uint8_t command, uint8_t service) {
  uint8_t family = function & mailbox::kFamilyMask;
  bool completion = (function & mailbox::kPhaseBit) != 0;
  if (family > mailbox::kFamilyCmosStatus) return fmt::format("not served: no function code 0x{:02x}", function);
  if (family != mailbox::kFamilyCommand && completion)
    return fmt::format("not served: function code 0x{:02x} (family {} has no completion phase)", function, family);
  if (family == mailbox::kFamilyService) {
    for (const host_views::ServiceCommandView& r : ServiceRows())
      if (r.command == service)
        return r.handler != nullptr ? std::string()
                                    : fmt::format("not served: service command 0x{:02x} has nothing to run", service);
    return fmt::format("not served: no service command 0x{:02x}", service);
  }
  if (family != mailbox::kFamilyCommand) return {};
  if (completion ? In(mailbox::kCompletionBuiltins, command) : In(mailbox::kRequestBuiltins, command)) return {};
  for (const TableRow& t : TableCodes())
    if (t.code == command) {
      if ((completion ? t.row->secondary : t.row->primary) != nullptr) return {};
      return fmt::format("not served: command 0x{:02x} has no {} handler", command,
                         completion ? "completion" : "request");
    }
  return fmt::format("not served: no command 0x{:02x}", command);
}

}  // namespace cli
