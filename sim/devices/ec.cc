#include "sim/devices/ec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace sim {

namespace {

constexpr uint8_t kObf = kEcStatusObf;
constexpr uint8_t kIbf = kEcStatusIbf;

bool IsCommandPort(uint16_t port) { return IsEcCommandPort(port); }

// The delay counts from the end of the input-busy period, which Accept must have set already. A
// byte accepted at 1000 ns with an input delay of 200 and an output delay of 300 is ready at 1500.
// An unread earlier answer is overwritten.
void Answer(EcState* s, uint8_t byte) {
  s->output = byte;
  s->output_pending = true;
  s->output_at = s->ibf_until + s->faults.obf_delay_ns;
}

void SmbusComplete(EcState* s) {
  s->regs[kEcRegSmbProtocol] = 0;
  s->regs[kEcRegSmbStatus] = s->smbus_status_pending;
}

void SmbusStart(EcState* s, uint8_t protocol) {
  uint8_t address = s->regs[kEcRegSmbAddress];
  uint8_t command = s->regs[kEcRegSmbCommand];
  uint8_t status = s->faults.smbus_status;
  if (address != kSmbBatteryAddress) {
    status = kSmbStatusNoDevice;  // no device answered at that address
  } else if (protocol == kSmbReadWord) {
    auto it = s->battery.words.find(command);
    uint16_t w = it != s->battery.words.end() ? it->second : 0xFFFF;
    s->regs[kEcRegSmbData] = static_cast<uint8_t>(w);
    s->regs[kEcRegSmbData + 1] = static_cast<uint8_t>(w >> 8);
  } else if (protocol == kSmbReadBlock) {
    auto it = s->battery.blocks.find(command);
    std::vector<uint8_t> data = it != s->battery.blocks.end() ? it->second : std::vector<uint8_t>{};
    size_t n = data.size() > kEcSmbDataSize ? kEcSmbDataSize : data.size();
    s->regs[kEcRegSmbBlockCount] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < kEcSmbDataSize; ++i) s->regs[kEcRegSmbData + i] = i < n ? data[i] : 0;
  }
  // The status reads "not done" (0) until the transaction completes.
  s->smbus_status_pending = status;
  s->regs[kEcRegSmbStatus] = 0;
  s->smbus_polls_left = s->faults.smbus_polls;
  if (s->smbus_polls_left == 0) SmbusComplete(s);
}

uint8_t ReadRegister(EcState* s, uint8_t reg) {
  uint8_t v = s->regs[reg];
  if (reg == kEcRegSmbProtocol && v != 0 && s->smbus_polls_left > 0 && --s->smbus_polls_left == 0) SmbusComplete(s);
  return v;
}

void Execute(EcState* s) {
  s->in_command = false;
  switch (s->command) {
    case kEcCmdReadRegister: Answer(s, ReadRegister(s, s->args[0])); return;
    case kEcCmdWriteRegister:
      s->regs[s->args[0]] = s->args[1];
      if (s->args[0] == kEcRegSmbProtocol && s->args[1] != 0) SmbusStart(s, s->args[1]);
      return;
    case kEcCmdReadFeatures: Answer(s, s->features); return;
    case kEcCmdWriteFeatures: s->features = s->args[0]; return;
    default: {
      const EcCommandSpec& spec = s->commands[s->command];
      if (spec.answers) Answer(s, spec.answer);
      return;
    }
  }
}

// Data bytes a command takes; the register and feature commands are fixed.
uint8_t DataBytesOf(const EcState* s, uint8_t cmd) {
  switch (cmd) {
    case kEcCmdReadRegister: return 1;
    case kEcCmdWriteRegister: return 2;
    case kEcCmdWriteFeatures: return 1;
    case kEcCmdReadFeatures: return 0;
    default: return s->commands[cmd].data_bytes;
  }
}

// The log keeps what the driver sent; a byte from outside (a script poking
// the port, a test) is taken like any other but not logged.
void Accept(EcState* s, uint16_t port, uint8_t byte, Origin origin) {
  uint64_t now = s->clock->now_ns();
  if (origin == Origin::Driver) s->log.push_back({port, IsCommandPort(port), byte});
  s->ibf_until = now + s->faults.ibf_delay_ns;
  if (IsCommandPort(port)) {
    s->command = byte;
    s->nargs = 0;
    s->in_command = true;
    if (DataBytesOf(s, byte) == 0) Execute(s);
    return;
  }
  if (!s->in_command) return;  // a data byte nobody asked for is dropped
  s->args[s->nargs < 2 ? s->nargs : 1] = byte;
  ++s->nargs;
  if (s->nargs >= DataBytesOf(s, s->command)) Execute(s);
}

// The stuck_ibf fault holds the busy flag up regardless of time, and obf_never hides an answer
// that stays pending.
uint8_t Status(const EcState* s) {
  uint64_t now = s->clock->now_ns();
  uint8_t st = 0;
  if (s->faults.stuck_ibf || now < s->ibf_until) st |= kIbf;
  if (s->output_pending && !s->faults.obf_never && now >= s->output_at) st |= kObf;
  return st;
}

}  // namespace

uint64_t EcStatusSteadyUntil(const EcState* s, uint64_t now) {
  uint64_t until = UINT64_MAX;
  if (!s->faults.stuck_ibf && now < s->ibf_until) until = s->ibf_until;
  if (s->output_pending && !s->faults.obf_never && now < s->output_at) until = std::min(until, s->output_at);
  return until;
}

namespace {

uint32_t EcPortRead(void* opaque, uint16_t port, unsigned, Origin) {
  auto* s = static_cast<EcState*>(opaque);
  if (IsCommandPort(port)) return Status(s);
  if (Status(s) & kObf) s->output_pending = false;
  return s->output;  // the data register keeps its last byte
}

void EcPortWrite(void* opaque, uint16_t port, uint32_t value, unsigned, Origin origin) {
  Accept(static_cast<EcState*>(opaque), port, static_cast<uint8_t>(value), origin);
}

std::string EcPortDescribe(void* opaque, uint16_t port, bool write, uint32_t value) {
  auto* s = static_cast<EcState*>(opaque);
  if (IsCommandPort(port)) {
    if (write) return fmt::format("ec-cmd 0x{:02x}", value);
    std::string flags;
    if (value & kIbf) flags += " ibf";
    if (value & kObf) flags += " obf";
    return "ec-status" + flags;
  }
  if (write) return fmt::format("ec-data 0x{:02x} (cmd 0x{:02x})", value, s->command);
  return fmt::format("ec-data read (cmd 0x{:02x})", s->command);
}

uint64_t EcRamRead(void* opaque, uint64_t off, unsigned size, Origin) {
  auto* s = static_cast<EcState*>(opaque);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= static_cast<uint64_t>(off + i < kEcRamWindowSize ? s->ram[off + i] : 0xFF) << (8 * i);
  return v;
}

void EcRamWrite(void* opaque, uint64_t off, uint64_t value, unsigned size, Origin) {
  auto* s = static_cast<EcState*>(opaque);
  for (unsigned i = 0; i < size && off + i < kEcRamWindowSize; ++i)
    s->ram[off + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string EcRamDescribe(void*, uint64_t off, bool, uint64_t) { return fmt::format("ecram[0x{:02x}]", off); }

}  // namespace

void EcInstallDefaultCommands(EcState* s) {
  s->commands.fill(EcCommandSpec{});
  for (uint8_t c : kEcOneByteCommands) s->commands[c].data_bytes = 1;
}

// A ready time of 0 has passed at any clock value, so the byte shows as ready at once unless
// obf_never is set.
void EcPutStaleByte(EcState* s, uint8_t byte) {
  s->output = byte;
  s->output_pending = true;
  s->output_at = 0;
}

const PortOps kEcPortOps = {"ec", EcPortRead, EcPortWrite, EcPortDescribe};
const MemOps kEcRamOps = {"ecram", EcRamRead, EcRamWrite, EcRamDescribe};

void EcMap(EcState* s, PortBus* bus, AddressSpace* mem) {
  for (uint16_t p : kEcPorts) bus->Map(p, 1, &kEcPortOps, s, CostClass::LpcIo);
  mem->AddDevice(kEcRamWindowBase, kEcRamWindowSize, &kEcRamOps, s, CostClass::LpcMemory);
}

}  // namespace sim
