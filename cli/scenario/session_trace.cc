// The session's trace: filtered, decoded accesses to the text trace (runs
// folded, or every access), JSON Lines or a Chrome trace, and the residency
// line of each boot, SMI and call.
#include <fmt/format.h>

#include <algorithm>

#include "cli/trace/chrome_trace.h"
#include "cli/trace/json_line.h"
#include "cli/scenario/session.h"
#include "cli/trace/trace_names.h"
#include "cli/trace/trace_text.h"

namespace cli {

// Collects "msr" first, then the port devices by ascending port, then the memory regions. A device
// found at several ports, or at both ports and memory, is listed once.
std::vector<std::string> DeviceNames(sim::Machine& m) {
  std::vector<std::string> names{"msr"};
  auto add = [&](const char* n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.emplace_back(n);
  };
  // The counter is wider than a port number: a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (uint32_t port = 0; port <= 0xFFFF; ++port) {
    const char* n = m.ports().NameOf(static_cast<uint16_t>(port));
    if (std::string_view(n) != "unclaimed") add(n);
  }
  for (const sim::AddressSpace::Region& r : m.memory().regions()) add(r.stable_name);
  return names;
}

// Turning on a trace that is already on prints no second header, but still moves the residency
// summaries on to the SMIs that come next.
void Session::SetTrace(bool on) {
  bool text = options_.chrome == nullptr && !options_.json;
  if (on && !options_.trace && text) std::fputs(TraceHeader().c_str(), options_.trace_out);
  options_.trace = on;
  if (on)
    machine_->SetTraceSink([this](const sim::TraceEvent& e) { OnAccess(e); });
  else
    machine_->SetTraceSink(nullptr);
  // Residency summaries follow the trace: only SMIs from now on, each kept
  // by the machine until it is printed.
  smi_seen_ = machine_->smi_record_count();
  // UINT64_MAX as the first number to hold lies beyond any record, so with the trace off none is
  // held for this session.
  machine_->HoldSmiRecordsFrom(this, on ? smi_seen_ : UINT64_MAX);
}

void Session::RestartSmiRecords() {
  smi_seen_ = 0;
  if (options_.trace) machine_->HoldSmiRecordsFrom(this, 0);
  // Accesses folded before the power cycle are written now, so that they do not join a run with
  // those after it.
  FlushTrace();
  if (options_.chrome != nullptr) options_.chrome->PowerCycle(machine_->clock().now_ns());
}

// Clearing the flag also silences Execute and PrintToolStep, which both test it. Suspend and
// resume come in pairs: a second suspend in between would save the cleared flag, and the trace
// would stay off.
void Session::SuspendTrace() {
  suspended_trace_ = options_.trace;
  options_.trace = false;
  machine_->SetTraceSink(nullptr);
  machine_->HoldSmiRecordsFrom(this, UINT64_MAX);  // those until the resume are not printed
}

void Session::ResumeTrace() {
  // Set directly and not through SetTrace, which would print the text header again.
  options_.trace = suspended_trace_;
  if (options_.trace) machine_->SetTraceSink([this](const sim::TraceEvent& e) { OnAccess(e); });
  // Skips the records made while suspended.
  smi_seen_ = machine_->smi_record_count();
  machine_->HoldSmiRecordsFrom(this, options_.trace ? smi_seen_ : UINT64_MAX);
}

namespace {

const char* AddressField(sim::AccessKind k) {
  switch (k) {
    case sim::AccessKind::IoRead:
    case sim::AccessKind::IoWrite: return "port";
    case sim::AccessKind::MemRead:
    case sim::AccessKind::MemWrite: return "address";
    default: return "msr";
  }
}

// The shared blocks by name, for memory accesses the devices do not decode,
// with the field the driver names there: "M[32] kCommand".
std::string DecodeSharedBlock(const sim::MachineConfig& c, uint64_t address) {
  // A block whose field function is null shows only its name and offset.
  struct Block {
    const char* name;
    uint64_t base, size;
    std::string (*field)(uint64_t offset);
  };
  const Block blocks[] = {{"M", c.mailbox_base, c.mailbox_size, MailboxFieldName},
                          {"SetupData", c.setup_base, c.setup_size, SetupFieldName},
                          {"OsLevelArea", c.oslevel_base, c.oslevel_size, nullptr}};
  for (const Block& b : blocks) {
    // The lower bound is tested first, so the subtraction cannot wrap, and no sum of base and size
    // is formed that could overflow. With base 0x1000 and size 64, address 0x1020 has offset 32
    // and is shown as M[32]; 0x1040 has offset 64 and is outside.
    if (b.size == 0 || address < b.base || address - b.base >= b.size) continue;
    std::string field = b.field != nullptr ? b.field(address - b.base) : std::string();
    return fmt::format("{}[{}]{}{}", b.name, address - b.base, field.empty() ? "" : " ", field);
  }
  return {};
}

// The decoded meaning of an access, with the driver's names added.
std::string Meaning(const sim::MachineConfig& c, const sim::TraceEvent& e) {
  switch (e.kind) {
    case sim::AccessKind::MemRead:
    case sim::AccessKind::MemWrite: {
      // A secret keeps the name of the mailbox field it is in.
      if (e.redacted) {
        std::string field = DecodeSharedBlock(c, e.address);
        return field.empty() ? e.detail : field + " " + e.detail;
      }
      // A device's own decoding wins; the shared blocks are searched only when it gave none.
      return e.detail.empty() ? DecodeSharedBlock(c, e.address) : e.detail;
    }
    case sim::AccessKind::MsrRead:
    case sim::AccessKind::MsrWrite: {
      const char* name = MsrName(e.address);
      return name != nullptr ? e.detail + " " + name : e.detail;
    }
    default: return e.detail;
  }
}

}  // namespace

void Session::OnAccess(const sim::TraceEvent& e) {
  // Filtered before any decoding, so a dropped access reaches none of the outputs.
  if (!filter_.Keeps(e)) return;
  std::string detail = Meaning(machine_->config(), e);
  // CodeLocation takes no argument, so it has to be asked here, while the access is being
  // reported. Create told the engine to locate accesses under the same option.
  std::string where = options_.trace_functions ? engine_->CodeLocation() : std::string();
  // Tested before JSON, so with both set the accesses go to the Chrome trace.
  if (options_.chrome != nullptr) {
    options_.chrome->Access(e, detail, where);
    return;
  }
  if (options_.json) {
    nlohmann::ordered_json j;
    j["type"] = "access";
    j["seq"] = e.seq;
    j["time_ns"] = e.time_ns;
    j["cost_ns"] = e.cost_ns;
    j["device"] = e.device != nullptr ? e.device : "";
    j["event"] = sim::AccessKindName(e.kind);
    j[AddressField(e.kind)] = e.address;
    j["size"] = e.size;
    j["value"] = e.value;
    j["detail"] = detail;
    j["context"] = e.context != nullptr ? e.context : "";
    if (!where.empty()) j["code"] = where;
    fmt::print(options_.trace_out, "{}\n", JsonLine(j));
    return;
  }
  // The folder hands finished blocks to PrintBlock. Flushing after each access, as "full" does,
  // keeps runs from forming, so each access gets its own block.
  folder_.Add(e, detail, where);
  if (options_.trace_format == "full") folder_.Flush();
}

void Session::PrintBlock(const TraceBlock& block) { std::fputs(TraceBlockText(block).c_str(), options_.trace_out); }

void Session::FlushTrace() {
  folder_.Flush();
  if (options_.chrome != nullptr) options_.chrome->Flush();
}

void Session::PrintNewSmiRecords() {
  uint64_t budget = machine_->config().costs.smi_budget_ns;
  // Records below the machine's first number are gone, and the lookup below is dereferenced
  // unchecked, so the count starts at the first one still there.
  smi_seen_ = std::max(smi_seen_, machine_->smi_records_first());
  for (; smi_seen_ < machine_->smi_record_count(); ++smi_seen_) {
    const sim::SmiRecord& r = *machine_->SmiRecordNumber(smi_seen_);
    uint64_t ns = r.end_ns - r.start_ns;
    if (options_.chrome != nullptr) {
      options_.chrome->Span(r, budget);
      continue;
    }
    if (options_.json) {
      nlohmann::ordered_json j;
      j["type"] = "residency";
      j["context"] = r.label;
      j["start_ns"] = r.start_ns;
      j["end_ns"] = r.end_ns;
      j["residency_ns"] = ns;
      j["accesses"] = r.accesses;
      nlohmann::ordered_json devices = nlohmann::ordered_json::object();
      for (const auto& [name, n] : r.devices) devices[name] = n;
      j["devices"] = std::move(devices);
      j["budget_ns"] = budget;
      j["over_budget"] = OverBudget(r, budget);
      fmt::print(options_.trace_out, "{}\n", JsonLine(j));
      continue;
    }
    fmt::print(options_.trace_out, "  {}\n", ResidencyText(r, budget));
  }
  // Moves the hold past what was just printed, so the machine need not keep those records for this
  // session any longer.
  machine_->HoldSmiRecordsFrom(this, smi_seen_);
  std::fflush(options_.trace_out);
}

}  // namespace cli
