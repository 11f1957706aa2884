#include "cli/tools/tool.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/tools/protocol.h"
#include "sim/devices/legacy_regs.h"
#include "sim/value_text.h"

namespace cli::tools {

Tool::Tool(Session& s) : s_(s) {}

void Tool::Note(const std::string& step) { s_.PrintToolStep(step); }

std::vector<uint8_t> Tool::Read(uint32_t offset, uint32_t count) {
  std::vector<uint8_t> b = machine().ReadBytes(machine().mailbox_base() + offset, count);
  Note(fmt::format("mbox read {} {}  -> {}", offset, count, sim::HexBytes(b)));
  return b;
}

uint8_t Tool::Read8(uint32_t offset) { return Read(offset, 1)[0]; }

uint16_t Tool::Read16(uint32_t offset) {
  std::vector<uint8_t> b = Read(offset, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t Tool::Read32(uint32_t offset) {
  std::vector<uint8_t> b = Read(offset, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void Tool::Write(uint32_t offset, const std::vector<uint8_t>& bytes) {
  Note(fmt::format("mbox write {} {}", offset, sim::HexBytes(bytes)));
  machine().WriteBytes(machine().mailbox_base() + offset, bytes);
}

void Tool::Write32(uint32_t offset, uint32_t value) {
  Write(offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 24)});
}

void Tool::WriteSecret(uint32_t offset, const std::vector<uint8_t>& bytes) {
  uint64_t address = machine().mailbox_base() + offset;
  machine().AddTraceRedaction(address, bytes.size());
  Note(fmt::format("mbox write {} <redacted>", offset));
  machine().WriteBytes(address, bytes);
}

void Tool::Check(const std::string& what) {
  std::string runaway = machine().TakeRunaway();
  std::string fault = machine().TakeEngineFault();
  if (!runaway.empty()) throw ToolError(fmt::format("{}: {}", what, runaway));
  if (!fault.empty()) throw ToolError(fmt::format("{}: engine fault: {}", what, fault));
}

uint8_t Tool::Call(uint8_t function) {
  std::optional<uint8_t> r = machine().MailboxCall(function);
  std::string what = fmt::format("call {}", sim::HexByte(function));
  Check(what);
  if (!r) throw ToolError("no mailbox callback is registered: the driver did not register the mailbox call");
  Note(fmt::format("{}  -> {}", what, sim::HexByte(*r)));
  return *r;
}

uint8_t Tool::Command(uint8_t code) {
  Write8(proto::kCommand, code);
  return Call(proto::kCallCommand);
}

uint8_t Tool::Service(uint8_t code) {
  Write8(proto::kServiceCommand, code);
  return Call(proto::kCallService);
}

void Tool::Smi(uint8_t sub) {
  Note(fmt::format("smi {}", sim::HexByte(sub)));
  machine().ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  machine().ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  Check(fmt::format("smi {}", sim::HexByte(sub)));
}

void Tool::OutPort(uint16_t port, uint8_t value) {
  Note(fmt::format("outb {} {}", sim::HexNumber(port), sim::HexByte(value)));
  machine().ExternalIoWrite(port, value, 1);
}

uint8_t Tool::InPort(uint16_t port) {
  auto v = static_cast<uint8_t>(machine().ExternalIoRead(port, 1));
  Note(fmt::format("inb {}  -> {}", sim::HexNumber(port), sim::HexByte(v)));
  return v;
}

std::vector<uint8_t> Tool::ReadPhysical(uint64_t address, uint64_t count) {
  if (!machine().memory().IsMapped(address, count))
    throw ToolError(fmt::format("{} bytes at {} are not in mapped memory", count, sim::HexNumber(address)));
  return machine().ReadBytes(address, count);
}

bool IsSecretAddress(uint64_t a) {
  auto in = [a](uint64_t base, uint64_t size) { return a >= base && a - base < size; };
  return in(proto::kFlashPassword, proto::kFlashPasswordSize) ||
         in(proto::kFlashKeyRecord + proto::kRecordEraseCode, proto::kEraseCodeSize) ||
         in(proto::kFlashKeyBackup + proto::kRecordEraseCode, proto::kEraseCodeSize);
}

std::string HexDump(const std::vector<uint8_t>& bytes, uint64_t base, bool (*secret)(uint64_t)) {
  std::string out;
  for (size_t line = 0; line < bytes.size(); line += 16) {
    std::string hex, ascii;
    for (size_t i = line; i < line + 16; ++i) {
      if (i >= bytes.size()) {
        hex += "   ";
        continue;
      }
      if (secret != nullptr && secret(base + i)) {
        hex += "-- ";
        ascii.push_back('.');
        continue;
      }
      hex += fmt::format("{:02X} ", bytes[i]);
      ascii.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
    }
    out += fmt::format("{:>8}: {} {}\n", fmt::format("{:04X}", base + line), hex, ascii);
  }
  return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw ToolError(fmt::format("{}: cannot be written: {}", path, std::strerror(errno)));
}

CLI::App* Tools::Group(CLI::App* parent, const std::string& name, const std::string& help) {
  CLI::App* g = (parent != nullptr ? parent : app_)->add_subcommand(name, help);
  g->require_subcommand(1);
  return g;
}

CLI::App* Tools::Leaf(CLI::App* parent, const std::string& name, const std::string& help,
                      std::shared_ptr<ToolSpec> spec) {
  CLI::App* leaf = (parent != nullptr ? parent : app_)->add_subcommand(name, help);
  host_.add_machine_options(leaf);
  leaves_.emplace_back(leaf, std::move(spec));
  return leaf;
}

std::optional<int> Tools::Run() {
  for (auto& [leaf, spec] : leaves_)
    if (leaf->parsed()) return RunOne(*spec);
  return std::nullopt;
}

namespace {

void PrintError(const SessionOptions& o, const std::string& why) {
  fmt::print(stderr, "platsmm: {}\n", why);
  if (o.json) {
    nlohmann::ordered_json j;
    j["type"] = "error";
    j["error"] = why;
    fmt::print(o.out, "{}\n", j.dump());
  }
}

// Boots the machine, lets ACPI register the mailbox, then runs the tool.
Report RunOnMachine(Session& session, const ToolSpec& spec) {
  Tool tool(session);
  sim::Machine& m = session.machine();
  // The firmware's secrets and the entered text stay out of the trace,
  // whatever the tool does.
  m.AddTraceRedaction(proto::kFlashPassword, proto::kFlashPasswordSize);
  m.AddTraceRedaction(proto::kFlashKeyRecord + proto::kRecordEraseCode, proto::kEraseCodeSize);
  m.AddTraceRedaction(proto::kFlashKeyBackup + proto::kRecordEraseCode, proto::kEraseCodeSize);
  m.AddTraceRedaction(m.mailbox_base() + proto::kGateText, proto::kGateTextEnd - proto::kGateText);
  tool.Note("boot");
  sim::BootReport boot = m.Boot();
  std::string fault = m.TakeRunaway() + m.TakeEngineFault();
  if (!fault.empty()) throw ToolError("the machine did not start: " + fault);
  EFI_STATUS status = boot.inner_ran ? boot.inner_status : boot.outer_status;
  if (!boot.inner_ran || status != 0)
    throw ToolError(fmt::format("the driver did not start (status {}): 'platsmm boot' shows why", sim::HexNumber(status)));
  tool.Smi(proto::kSmiRegisterMailbox);
  // Start-up's own waits do not make the tool's answer; they are said.
  std::vector<RunWarning> start = session.TakeWarnings();
  Report r = spec.run(tool);
  tool.Note("done");
  std::vector<RunWarning> own = session.TakeWarnings();
  for (const RunWarning& w : own)
    if (w.timed_out) r.timed_out = true;
  start.insert(start.end(), own.begin(), own.end());
  r.warnings = std::move(start);
  return r;
}

// The warnings on standard error, and in the JSON object.
void PrintWarnings(const SessionOptions& o, const Report& r, nlohmann::ordered_json* j) {
  if (r.warnings.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RunWarning& w : r.warnings) {
    fmt::print(stderr, "platsmm: warning: {}\n", w.text);
    list.push_back(w.Json());
  }
  if (r.timed_out)
    fmt::print(stderr, "platsmm: the answer {} came from a device that never answered\n", o.json ? "printed" : "above");
  if (j != nullptr) {
    (*j)["warnings"] = std::move(list);
    (*j)["timed_out"] = r.timed_out;
  }
}

}  // namespace

int Tools::RunOne(const ToolSpec& spec) {
  SessionOptions options;
  std::string error;
  if (!host_.session_options(&options, &error)) {
    fmt::print(stderr, "platsmm: {}\n", error);
    return 2;
  }
  std::unique_ptr<Session> session;
  try {
    if (spec.check) spec.check();
    sim::MachineConfig config;
    if (!host_.prepare_machine(&config, &error)) throw BadInput(error);
    session = Session::Create(std::move(config), options, &error);
    if (session == nullptr) throw BadInput(error);
    Report r = RunOnMachine(*session, spec);
    if (!host_.save_state(sim::CaptureState(session->machine()))) return 2;
    if (options.json) {
      nlohmann::ordered_json j;
      j["type"] = "result";
      for (auto& [k, v] : r.json.items()) j[k] = v;
      PrintWarnings(options, r, &j);
      fmt::print(options.out, "{}\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else {
      fmt::print(options.out, "{}", r.text);
      std::fflush(options.out);
      PrintWarnings(options, r, nullptr);
    }
    if (r.exit_code == 0 && r.timed_out) return kExitTimedOut;
    return r.exit_code;
  } catch (const ToolError& e) {
    // What the driver did before the error stays done, as on the notebook.
    if (session != nullptr) session->PrintToolStep(std::string("stopped: ") + e.what());
    if (session != nullptr && !host_.save_state(sim::CaptureState(session->machine()))) return 2;
    PrintError(options, e.what());
    return e.exit_code;
  }
}

std::unique_ptr<Tools> AddTools(CLI::App* app, ToolHost host) {
  auto t = std::make_unique<Tools>(app, std::move(host));
  AddBootOrderTools(*t);
  AddOptionTools(*t);
  AddHciTools(*t);
  AddGateTools(*t);
  AddDiagTools(*t);
  AddDumpTools(*t);
  return t;
}

}  // namespace cli::tools
