// Verbs that read back what the last SMI or call did: its residency, and
// the EC traffic with its commands named.
#include <fmt/format.h>

#include "cli/scenario/session.h"
#include "cli/trace/trace_text.h"
#include "cli/scenario/verbs.h"
#include "hw/ec_map.h"
#include "sim/value_text.h"

namespace cli {

namespace {

const sim::SmiRecord* LastRecord(Session& s) {
  const std::deque<sim::SmiRecord>& records = s.machine().smi_records();
  return records.empty() ? nullptr : &records.back();
}

constexpr const char* kNoRecord = "no boot, SMI or call has run since power-on";

Answer Residency(Session& s, Args&) {
  const sim::SmiRecord* r = LastRecord(s);
  if (r == nullptr) return Answer::Err(kNoRecord);
  return Answer::Count(r->end_ns - r->start_ns);
}

Answer LogResidency(Session& s, Args&) {
  const sim::SmiRecord* r = LastRecord(s);
  if (r == nullptr) return Answer::Err(kNoRecord);
  s.PrintText(fmt::format("  {}\n", ResidencyText(*r, s.machine().config().costs.smi_budget_ns)));
  return Answer::Count(r->end_ns - r->start_ns);
}

// The commands the driver sends, by the names its EC map gives them.
struct EcCommandName {
  uint8_t code;
  const char* name;
};
constexpr EcCommandName kEcCommandNames[] = {
    {hw::kEcCmdReadRegister, "read register"},
    {hw::kEcCmdWriteRegister, "write register"},
    {hw::kEcCmdUsbStep, "usb step"},
    {hw::kEcCmdOsLevel, "os level"},
    {hw::kEcCmdReadFeatures, "read features"},
    {hw::kEcCmdWriteFeatures, "write features"},
    {hw::kEcCmdServiceOption, "service option"},
    {hw::kEcCmdFeatureLevel, "feature level"},
    {hw::kEcCmdFeatureMode, "feature mode"},
    {hw::kEcCmdMode, "mode"},
};

// One line a command with the data bytes that followed it, as `boot`
// reports the EC traffic; answers the bytes as `log ec` does.
Answer LogEcDecoded(Session& s, Args&) {
  const std::vector<sim::EcLogEntry>& log = s.machine().dev().ec.log;
  std::string text, line;
  std::vector<uint8_t> bytes;
  for (const sim::EcLogEntry& e : log) {
    bytes.push_back(e.byte);
    if (e.command) {
      if (!line.empty()) text += line + "\n";
      line = fmt::format("  ec cmd {}", sim::HexByte(e.byte));
      for (const EcCommandName& n : kEcCommandNames)
        if (n.code == e.byte) line += fmt::format(" ({})", n.name);
    } else {
      line += (line.empty() ? "  ec data " : " ") + sim::HexByte(e.byte);
    }
  }
  if (!line.empty()) text += line + "\n";
  if (!text.empty()) s.PrintText(text);
  return Answer::Data(std::move(bytes));
}

const VerbRow kRows[] = {
    {"residency", "", "modeled time the last boot, SMI or call took, in ns (expect residency < 150us)  -> OK N",
     Residency},
    {"log residency", "",
     "the last boot, SMI or call: its modeled time, its driver accesses by device (listed as a line of text) and "
     "whether it ran past the SMI budget  -> OK N (ns)",
     LogResidency},
    {"log ec --decoded", "",
     "as log ec, each command also listed as a line with its name and the data bytes that followed  -> OK 0xBYTES",
     LogEcDecoded},
};

}  // namespace

const VerbTable kTraceVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
