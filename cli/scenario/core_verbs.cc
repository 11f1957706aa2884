// The core verbs: start-up, SMIs and mailbox calls, knobs, the trace
// switch, expectations and help.
#include <fmt/format.h>

#include "cli/help/catalogue.h"
#include "cli/help/help.h"
#include "cli/scenario/knob_view.h"
#include "cli/scenario/script.h"
#include "cli/scenario/session.h"
#include "cli/scenario/verbs.h"
#include "dispatch/call_dispatcher.h"
#include "mailbox/mailbox_area.h"
#include "sim/knobs.h"

namespace cli {

namespace {

// The status boot answers: the in-SMM pass's, or the outer pass's when the
// in-SMM pass did not run.
Answer BootStatus(const sim::BootReport& r) { return Answer::Status(r.inner_ran ? r.inner_status : r.outer_status); }

Answer Boot(Session& s, Args&) {
  if (s.machine().booted())
    return Answer::Err("the driver is already loaded; 'reboot' power-cycles and loads it again");
  s.SetCapturedCommand(0);
  return BootStatus(s.machine().Boot());
}

Answer Reboot(Session& s, Args&) {
  s.RestartSmiRecords();
  s.SetCapturedCommand(0);
  return BootStatus(s.machine().Reboot());
}

// The operating system takes the machine over: boot services end, and any
// call the driver makes through them afterwards is an error of its own.
Answer ExitBootServices(Session& s, Args&) {
  if (!s.machine().booted()) return Answer::Err("the driver is not loaded: 'boot' first");
  s.machine().ExitBootServices();
  return Answer::Ok();
}

// SUB alone raises SMI 0xBE; chipsec_util's order names the SMI value
// first (smi 0xbe 0xe4), and a count before it repeats the pair.
Answer Smi(Session& s, Args& a) {
  if (a.size() < 1 || a.size() > 3)
    return Answer::Err(fmt::format("'smi' takes SUB, CODE SUB or COUNT CODE SUB, got {} arguments", a.size()));
  uint64_t count = 1, code = sim::kSwSmiValue, sub;
  size_t at = 0;
  if (a.size() == 3 && !a.Number(at++, "COUNT", 0xFFFF, &count)) return a.error();
  if (a.size() >= 2 && !a.Number(at++, "CODE", 0xFF, &code)) return a.error();
  if (!a.Number(at, "SUB", 0xFF, &sub)) return a.error();
  sim::Machine& m = s.machine();
  for (uint64_t i = 0; i < count; ++i) {
    m.ExternalIoWrite(sim::kApmStatusPort, static_cast<uint32_t>(sub), 1);
    m.ExternalIoWrite(sim::kApmControlPort, static_cast<uint32_t>(code), 1);
  }
  Answer answer = Answer::Ok();
  if (count > 0) answer.note = SmiNote(static_cast<uint8_t>(code), static_cast<uint8_t>(sub));
  return answer;
}

Answer Call(Session& s, Args& a) {
  uint64_t fn;
  if (!a.Number(0, "FN", 0xFF, &fn)) return a.error();
  sim::Machine& m = s.machine();
  const sim::MachineConfig& c = m.config();
  uint8_t command = 0, service = 0;
  if (c.mailbox_size > mailbox::kServiceCommand) {
    command = m.ReadBytes(c.mailbox_base + mailbox::kCommand, 1)[0];
    service = m.ReadBytes(c.mailbox_base + mailbox::kServiceCommand, 1)[0];
  }
  std::optional<uint8_t> r = m.MailboxCall(static_cast<uint8_t>(fn));
  if (!r) return Answer::Err("no mailbox callback is registered (boot, then SMI sub-function 0xE3 registers it)");
  bool completion = (fn & mailbox::kPhaseBit) != 0;
  if ((fn & mailbox::kFamilyMask) == mailbox::kFamilyCommand && !completion) s.SetCapturedCommand(command);
  Answer answer = Answer::Hex(*r);
  answer.note = CallNote(static_cast<uint8_t>(fn), completion ? s.captured_command() : command, service);
  return answer;
}

Answer Set(Session& s, Args& a) {
  std::string e = sim::SetKnob(s.machine(), a[0], a[1]);
  if (!e.empty()) return Answer::Err(e + KnobDidYouMean(a[0]));
  return Answer::Ok();
}

Answer Get(Session& s, Args& a) { return GetKnob(s.machine().config(), a[0]); }

Answer Trace(Session& s, Args& a) {
  std::string w;
  if (!a.Word(0, "state", {"on", "off"}, &w)) return a.error();
  s.SetTrace(w == "on");
  return Answer::Ok();
}

bool IsComparison(const std::string& t) { return t == "==" || t == "<" || t == "<=" || t == ">" || t == ">="; }

Answer Expect(Session& s, Args& a) {
  const std::vector<std::string>& t = a.tokens();
  size_t op = t.size();
  for (size_t i = t.size(); i-- > 0;)
    if (IsComparison(t[i])) {
      op = i;
      break;
    }
  if (op == t.size()) return Answer::Err("expect needs 'COMMAND... == VALUE'");
  if (op == 0) return Answer::Err(fmt::format("expect has no command before '{}'", t[op]));
  if (op + 2 != t.size()) return Answer::Err(fmt::format("expect needs exactly one VALUE after '{}'", t[op]));
  std::vector<std::string> command(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(op));
  Answer got = s.Execute(command);
  std::string why;
  if (t[op] == "==" ? got.Matches(t[op + 1], &why) : got.Compares(t[op], t[op + 1], &why)) return got;
  std::string text;
  for (const std::string& w : command) text += (text.empty() ? "" : " ") + w;
  return Answer::Err(fmt::format("expectation failed: '{}': {}", text, why));
}

Answer ExpectError(Session& s, Args& a) {
  if (a.size() == 0) return Answer::Err("expect-error needs a COMMAND");
  Answer got = s.Execute(a.tokens());
  if (!got.ok()) return Answer::Ok();
  std::string text;
  for (const std::string& w : a.tokens()) text += (text.empty() ? "" : " ") + w;
  return Answer::Err(fmt::format("expectation failed: '{}' answered {}, expected ERR", text, got.Line()));
}

Answer Include(Session& s, Args& a) { return IncludeScript(s, a[0]); }

Answer Help(Session& s, Args& a) {
  std::string text;
  if (!LanguageHelp(a.tokens(), &text)) return Answer::Err(text);
  s.PrintText(text);
  return Answer::Ok();
}

const VerbRow kRows[] = {
    {"boot", "", "load the driver through both start-up passes  -> OK 0xSTATUS (in-SMM pass, else outer pass)", Boot},
    {"reboot", "", "power cycle keeping CMOS, flash and variables, then load the driver  -> OK 0xSTATUS", Reboot},
    {"exit-boot-services", "",
     "the OS takes over: boot services and their table are the OS's from now on, a driver call through them is an "
     "error naming the service (until the next boot)",
     ExitBootServices},
    {"smi", "[[COUNT] CODE] SUB",
     "outb 0xB3 SUB, then outb 0xB2 CODE (0xBE, the driver's software SMI, when not given), COUNT times (1)", Smi},
    {"call", "FN", "mailbox call with function code FN  -> OK 0xRESULT; ERR when no callback is registered", Call},
    {"set", "KEY VALUE", "change a machine knob (the machine file's keys; 'help set' lists them)", Set},
    {"get", "KEY", "a knob's value as set and machine files give it (one byte of an array: get ec.ram.0x41)", Get},
    {"trace", "on|off", "print every driver access, decoded, and the SMM residency of each SMI and call", Trace},
    {"expect", "COMMAND... == VALUE",
     "run COMMAND; fail unless it answers OK VALUE (numbers by value, bytes byte by byte); <, <=, > or >= in place "
     "of == compare a number, which may be a time (150us, 3ms)",
     Expect},
    {"expect-error", "COMMAND...", "run COMMAND; fail unless it answers ERR", ExpectError},
    {"include", "FILE", "run the script FILE here, in this machine (a relative path starts from this script's folder)",
     Include},
    {"help", "[VERB...]", "list the verbs, or describe one ('help set' lists the knobs)", Help},
};

}  // namespace

const VerbTable kCoreVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
