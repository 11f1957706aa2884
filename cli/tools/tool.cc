#include "cli/tools/tool.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "protocol/caller_protocol.h"
#include "sim/devices/legacy_regs.h"
#include "sim/value_text.h"

namespace cli::tools {

Tool::Tool(Session& s) : s_(s) {}

void Tool::Note(const std::string& step) { s_.PrintToolStep(step); }

std::vector<uint8_t> Tool::Read(uint32_t offset, uint32_t count) {
  uint64_t address = machine().mailbox_base() + offset;
  std::vector<uint8_t> b = machine().ReadBytes(address, count);
  const Secrets* secrets = s_.secrets();
  Note(fmt::format("mbox read {} {}  -> {}", offset, count, secrets ? secrets->Hex(address, b) : sim::HexBytes(b)));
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
  Keep({ToolStep::Kind::Write, offset, 0, bytes});
  machine().WriteBytes(machine().mailbox_base() + offset, bytes);
}

void Tool::Write32(uint32_t offset, uint32_t value) {
  Write(offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 24)});
}

namespace {

// The stored password as gate text: its bytes before the first zero, each
// a UTF-16 unit, and the zero unit.
std::vector<uint8_t> StoredPasswordText(sim::Machine& m) {
  std::vector<uint8_t> stored = m.ReadBytes(proto::kFlashPassword, proto::kFlashPasswordSize), text;
  for (uint8_t b : stored) {
    if (b == 0) break;
    text.insert(text.end(), {b, 0});
  }
  text.insert(text.end(), {0, 0});
  return text;
}

// The erase code the key record holds: stored scrambled, byte k XOR its
// record offset.
std::vector<uint8_t> RecordCode(const std::vector<uint8_t>& record_code) {
  std::vector<uint8_t> code(record_code);
  for (uint32_t k = 0; k < code.size(); ++k) code[k] ^= static_cast<uint8_t>(proto::kRecordEraseCode + k);
  return code;
}

std::vector<uint8_t> RecordCode(sim::Machine& m) {
  return RecordCode(m.ReadBytes(proto::kFlashKeyRecord + proto::kRecordEraseCode, proto::kEraseCodeSize));
}

}  // namespace

void Tool::WriteSecret(uint32_t offset, const std::vector<uint8_t>& bytes, SecretUse use) {
  uint64_t address = machine().mailbox_base() + offset;
  Note(fmt::format("mbox write {} {}", offset, s_.secrets() ? "<redacted>" : sim::HexBytes(bytes)));
  ToolStep step{ToolStep::Kind::Secret, offset, 0, {}};
  step.size = static_cast<uint32_t>(bytes.size());
  switch (use) {
    case SecretUse::GateText:
      step.form = bytes == StoredPasswordText(machine()) ? SecretForm::StoredPassword : SecretForm::OtherText;
      break;
    case SecretUse::EraseCodeToKeep: step.form = SecretForm::KeptCode; break;
    case SecretUse::EraseCodeToPresent:
      step.form = bytes == RecordCode(machine()) ? SecretForm::StoredCode : SecretForm::OtherCode;
      break;
  }
  Keep(std::move(step));
  machine().WriteBytes(address, bytes);
}

std::vector<bool> Tool::Hidden(uint32_t offset, const std::vector<uint8_t>& bytes) const {
  const Secrets* secrets = s_.secrets();
  return secrets != nullptr ? secrets->Hidden(s_.machine().mailbox_base() + offset, bytes) : std::vector<bool>();
}

void Tool::Check(const std::string& what) {
  std::string runaway = machine().TakeRunaway();
  std::string fault = machine().TakeEngineFault();
  std::string finding = machine().TakeFirmwareFinding();
  if (!runaway.empty()) throw ToolError(fmt::format("{}: {}", what, runaway));
  if (!fault.empty()) throw ToolError(fmt::format("{}: engine fault: {}", what, fault));
  if (!finding.empty()) throw ToolError(fmt::format("{}: {}", what, finding));
}

uint8_t Tool::Call(uint8_t function) {
  if (steps_ != nullptr) steps_->push_back({ToolStep::Kind::Call, function, 0, {}});
  size_t kept = steps_ != nullptr ? steps_->size() : 0;
  std::optional<uint8_t> r = machine().MailboxCall(function);
  if (steps_ != nullptr) (*steps_)[kept - 1].clock_ns = machine().clock().now_ns();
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
  Keep({ToolStep::Kind::Smi, sub, 0, {}});
  machine().ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  machine().ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  Check(fmt::format("smi {}", sim::HexByte(sub)));
}

void Tool::OutPort(uint16_t port, uint8_t value) {
  Note(fmt::format("outb {} {}", sim::HexNumber(port), sim::HexByte(value)));
  Keep({ToolStep::Kind::OutPort, port, value, {}});
  machine().ExternalIoWrite(port, value, 1);
}

uint8_t Tool::InPort(uint16_t port) {
  Keep({ToolStep::Kind::InPort, port, 0, {}});
  auto v = static_cast<uint8_t>(machine().ExternalIoRead(port, 1));
  Note(fmt::format("inb {}  -> {}", sim::HexNumber(port), sim::HexByte(v)));
  return v;
}

void Tool::Take(const ToolStep& step, const sim::PersistentState& saved) {
  switch (step.kind) {
    case ToolStep::Kind::Write: return Write(step.at, step.bytes);
    case ToolStep::Kind::Secret: {
      // A stand-in of the secret's size with the same effect on the driver.
      std::vector<uint8_t> b;
      switch (step.form) {
        case SecretForm::StoredPassword: b = StoredPasswordText(machine()); break;
        case SecretForm::OtherText: b = {0x00, 0x01, 0x00, 0x00}; break;  // the unit 0x100 matches no stored byte
        case SecretForm::KeptCode: {
          auto block = saved.flash.find(proto::kFlashKeyRecord & ~uint64_t{sim::kFlashBlockSize - 1});
          if (block != saved.flash.end()) {
            const uint8_t* at =
                block->second.data() + (proto::kFlashKeyRecord & (sim::kFlashBlockSize - 1)) + proto::kRecordEraseCode;
            b = RecordCode(std::vector<uint8_t>(at, at + proto::kEraseCodeSize));
          }
          break;
        }
        case SecretForm::StoredCode: b = RecordCode(machine()); break;
        case SecretForm::OtherCode:
          b = RecordCode(machine());
          if (!b.empty()) b[0] ^= 0xFF;
          break;
      }
      b.resize(step.size, 0);
      machine().WriteBytes(machine().mailbox_base() + step.at, b);
      return;
    }
    case ToolStep::Kind::Call:
      Call(static_cast<uint8_t>(step.at));
      machine().clock().Set(step.clock_ns);
      return;
    case ToolStep::Kind::Smi: return Smi(static_cast<uint8_t>(step.at));
    case ToolStep::Kind::OutPort: return OutPort(static_cast<uint16_t>(step.at), step.value);
    case ToolStep::Kind::InPort: InPort(static_cast<uint16_t>(step.at)); return;
  }
}

std::vector<uint8_t> Tool::ReadPhysical(uint64_t address, uint64_t count) {
  if (!machine().memory().IsMapped(address, count))
    throw ToolError(fmt::format("{} bytes at {} are not in mapped memory", count, sim::HexNumber(address)));
  return machine().ReadBytes(address, count);
}

std::string HexDump(const std::vector<uint8_t>& bytes, uint64_t base, const std::vector<bool>& hidden) {
  std::string out;
  for (size_t line = 0; line < bytes.size(); line += 16) {
    std::string hex, ascii;
    for (size_t i = line; i < line + 16; ++i) {
      if (i >= bytes.size()) {
        hex += "   ";
        continue;
      }
      if (i < hidden.size() && hidden[i]) {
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
