#include "cli/session.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/echo.h"
#include "cli/engines.h"
#include "cli/suggest.h"
#include "cli/verbs.h"
#include "sim/value_text.h"

namespace cli {

namespace {

// One JSON line; bytes of a script that are not UTF-8 are replaced, not thrown on.
std::string Dump(const nlohmann::ordered_json& j) {
  // An indent of -1 keeps the object on one line, as JSON Lines needs; false leaves non-ASCII
  // characters unescaped.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string Location::Text() const { return fmt::format("{}:{}", file, line); }

std::unique_ptr<Session> Session::Create(sim::MachineConfig config, const SessionOptions& options, std::string* error) {
  std::unique_ptr<sim::Engine> engine = MakeEngine(options.engine, error);
  if (engine == nullptr) return nullptr;
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<Session>(new Session(std::move(config), options, std::move(engine)));
}

Session::Session(sim::MachineConfig config, const SessionOptions& options, std::unique_ptr<sim::Engine> engine)
    : options_(options), engine_(std::move(engine)), machine_(std::make_unique<sim::Machine>(std::move(config))) {
  // The machine gets a plain pointer. engine_ is declared before machine_ and is therefore
  // destroyed after it.
  machine_->SetEngine(engine_.get());
  bool trace = options_.trace;
  // Cleared so that SetTrace sees a change from off to on; with the flag already set it would
  // leave out the column headings.
  options_.trace = false;
  SetTrace(trace);
}

Session::~Session() = default;

void Session::SetTrace(bool on) {
  if (on && !options_.trace && !options_.json)
    fmt::print(options_.out, "  {:<14} {:>12} {:<10} {:<9} {:<10} {:<10} {}\n", "context", "time", "+cost", "access",
               "port/addr", "value", "meaning");
  options_.trace = on;
  if (on)
    machine_->SetTraceSink([this](const sim::TraceEvent& e) { OnAccess(e); });
  else
    machine_->SetTraceSink(nullptr);
  // Residency summaries follow the trace: only SMIs from now on.
  smi_seen_ = machine_->smi_records().size();
}

namespace {

// Names the unknown verb; a known first word of longer verbs gets their
// second words listed ("log frob": log takes clear, ec, count).
Answer UnknownVerb(const std::vector<std::string>& tokens) {
  std::vector<std::string> first_words, seconds;
  for (const std::string& name : VerbNames()) {
    // For a name of one word, find gives npos and substr then returns the whole name.
    size_t space = name.find(' ');
    std::string first = name.substr(0, space);
    if (std::find(first_words.begin(), first_words.end(), first) == first_words.end()) first_words.push_back(first);
    if (space != std::string::npos && first == tokens[0]) seconds.push_back(name.substr(space + 1));
  }
  if (!seconds.empty()) {
    std::string list;
    for (const std::string& s : seconds) list += (list.empty() ? "" : ", ") + s;
    std::string what = tokens.size() > 1 ? fmt::format("'{} {}'", tokens[0], tokens[1]) : fmt::format("'{}' alone", tokens[0]);
    return Answer::Err(fmt::format("unknown verb {}: {} takes {}", what, tokens[0], list));
  }
  return Answer::Err(fmt::format("unknown verb '{}'{}", tokens[0], DidYouMean(tokens[0], first_words)));
}

}  // namespace

Answer Session::Execute(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return Answer::Err("empty command");
  size_t used = 0;
  const VerbRow* row = FindVerb(tokens, &used);
  if (row == nullptr) return UnknownVerb(tokens);
  Args args(std::vector<std::string>(tokens.begin() + static_cast<std::ptrdiff_t>(used), tokens.end()));
  int want = FixedArgCount(row->args);
  if (want >= 0 && args.size() != static_cast<size_t>(want))
    return Answer::Err(fmt::format("'{}' takes {} argument{} ({}), got {}", row->name, want, want == 1 ? "" : "s",
                                   *row->args ? row->args : "none", args.size()));
  Answer a = row->run(*this, args);
  // A run stopped past the runaway budget answers alike on both engines;
  // the image engine's own account of the stop is dropped with it.
  std::string runaway = machine_->TakeRunaway();
  std::string fault = machine_->TakeEngineFault();
  if (!runaway.empty())
    a = Answer::Err(runaway);
  else if (!fault.empty() && a.ok())
    a = Answer::Err("engine fault: " + fault);
  if (options_.trace) {
    PrintNewSmiRecords();
    if (!a.note.empty()) PrintNote(a.note);
  }
  return a;
}

void Session::PrintAnswer(const Location& where, const std::string& command, const Answer& answer) {
  if (!answer.ok() && !answer.origin.empty()) return;  // printed at its origin
  if (!options_.json && options_.echo != Echo::Off) {
    // After a printed head and its trace the arrow stands in the answer column.
    std::string indent = head_printed_ ? std::string(EchoHead(where, command).size(), ' ') : std::string();
    bool full = options_.echo == Echo::Full && !head_printed_;
    head_printed_ = false;
    fmt::print(options_.out, "{}{}", indent, EchoLine(full ? where : Location{}, command, answer));
    std::fflush(options_.out);
    return;
  }
  if (!options_.json) {
    if (answer.ok())
      fmt::print(options_.out, "{}\n", answer.Line());
    else
      fmt::print(options_.out, "ERR {}: {}\n", where.Text(), answer.reason);
    std::fflush(options_.out);
    return;
  }
  nlohmann::ordered_json j;
  j["type"] = "answer";
  j["file"] = where.file;
  j["line"] = where.line;
  j["command"] = command;
  j["status"] = answer.ok() ? "OK" : "ERR";
  if (answer.has_value()) j["value"] = answer.ValueText();
  if (!answer.ok()) j["reason"] = answer.reason;
  if (!answer.note.empty()) j["note"] = answer.note;
  fmt::print(options_.out, "{}\n", Dump(j));
  std::fflush(options_.out);
}

void Session::PrintNote(const std::string& note) { PrintRecord("note", fmt::format("  ({})\n", note), note); }

void Session::PrintCommandHead(const Location& where, const std::string& command) {
  if (options_.json || options_.echo != Echo::Full || !options_.trace) return;
  std::string head = EchoHead(where, command);
  fmt::print(options_.out, "{}\n", head.substr(0, head.find_last_not_of(' ') + 1));
  head_printed_ = true;
}

void Session::PrintHeading(const std::string& text) {
  if (options_.json || options_.echo == Echo::Off) return;
  fmt::print(options_.out, "\n{}\n", text);
}

void Session::PrintText(const std::string& text) { PrintRecord("text", text, text); }

void Session::PrintRecord(const char* type, const std::string& plain, const std::string& text) {
  if (!options_.json) {
    fmt::print(options_.out, "{}", plain);
    return;
  }
  nlohmann::ordered_json j;
  j["type"] = type;
  j["text"] = text;
  fmt::print(options_.out, "{}\n", Dump(j));
}

namespace {

// Keeps the full precision: 1234567 ns gives 1234.567us and 5 ns gives 0.005us.
std::string Micros(uint64_t ns) { return fmt::format("{}.{:03}us", ns / 1000, ns % 1000); }

const char* AddressField(sim::AccessKind k) {
  switch (k) {
    case sim::AccessKind::IoRead:
    case sim::AccessKind::IoWrite: return "port";
    case sim::AccessKind::MemRead:
    case sim::AccessKind::MemWrite: return "address";
    default: return "msr";
  }
}

// The shared blocks by name, for memory accesses the devices do not decode.
std::string DecodeSharedBlock(const sim::MachineConfig& c, uint64_t address) {
  struct Block {
    const char* name;
    uint64_t base, size;
  };
  const Block blocks[] = {{"M", c.mailbox_base, c.mailbox_size},
                          {"SetupData", c.setup_base, c.setup_size},
                          {"OsLevelArea", c.oslevel_base, c.oslevel_size}};
  // Subtracting the base before comparing avoids an overflow in base + size. The index is decimal:
  // 16 bytes into the mailbox area gives "M[16]".
  for (const Block& b : blocks)
    if (b.size != 0 && address >= b.base && address - b.base < b.size) return fmt::format("{}[{}]", b.name, address - b.base);
  return {};
}

}  // namespace

void Session::OnAccess(const sim::TraceEvent& e) {
  std::string detail = e.detail;
  // A detail that came with the event wins; the block name only fills in for memory accesses
  // without one.
  if (detail.empty() && (e.kind == sim::AccessKind::MemRead || e.kind == sim::AccessKind::MemWrite))
    detail = DecodeSharedBlock(machine_->config(), e.address);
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
    fmt::print(options_.out, "{}\n", Dump(j));
    return;
  }
  // Two hex digits per byte: the value 0x1f of a 2-byte access prints as 0x001f. Sizes outside 1
  // to 8 use a width of two, which is a minimum, so larger values are not cut.
  unsigned digits = e.size >= 1 && e.size <= 8 ? 2u * e.size : 2u;
  std::string value = fmt::format("0x{:0{}x}", e.value, digits);
  fmt::print(options_.out, "  {:<14} {:>12} +{:<9} {:<9} 0x{:<8x} {:<10} {}\n", e.context, Micros(e.time_ns),
             Micros(e.cost_ns), sim::AccessKindName(e.kind), e.address, value, detail);
}

void Session::PrintNewSmiRecords() {
  const std::vector<sim::SmiRecord>& records = machine_->smi_records();
  uint64_t budget = machine_->config().costs.smi_budget_ns;
  // smi_seen_ persists between commands, so each record is printed once. It must go back to 0 when
  // the machine starts its records afresh, or the new ones would be skipped.
  for (; smi_seen_ < records.size(); ++smi_seen_) {
    const sim::SmiRecord& r = records[smi_seen_];
    uint64_t ns = r.end_ns - r.start_ns;
    // Start-up is exempt from the budget, and a residency exactly equal to the budget is not over
    // it.
    bool over = ns > budget && r.label != "boot";
    if (options_.json) {
      nlohmann::ordered_json j;
      j["type"] = "residency";
      j["context"] = r.label;
      j["start_ns"] = r.start_ns;
      j["end_ns"] = r.end_ns;
      j["residency_ns"] = ns;
      j["accesses"] = r.accesses;
      j["budget_ns"] = budget;
      j["over_budget"] = over;
      fmt::print(options_.out, "{}\n", Dump(j));
      continue;
    }
    fmt::print(options_.out, "  {}: {} in {}, {} accesses{}\n", r.label, Micros(ns),
               r.label == "boot" ? "start-up" : "SMM", r.accesses,
               over ? fmt::format("  OVER BUDGET ({})", Micros(budget)) : std::string());
  }
  std::fflush(options_.out);
}

}  // namespace cli
