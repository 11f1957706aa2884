/*
 * Answers the keyboard controller's two ports from a shared KbcState. A command byte is held until
 * the next data byte, which goes to the auxiliary callback if the command was kKbcCmdWriteAux and
 * is otherwise dropped; what the callback queues is read back at the data port.
 */
#include "sim/devices/kbc.h"

#include <fmt/format.h>

namespace sim {

namespace {

uint32_t KbcRead(void* opaque, uint16_t port, unsigned, Origin) {
  auto* s = static_cast<KbcState*>(opaque);
  if (port == kKbcCommandPort) {
    // The handshake bits are masked out so that only the queue and the faults decide them.
    uint8_t st = s->status_extra & ~(kKbcStatusObf | kKbcStatusIbf);
    if (!s->output.empty() && !s->faults.obf_never) st |= kKbcStatusObf;
    if (s->faults.stuck_ibf) st |= kKbcStatusIbf;
    return st;
  }
  if (!s->output.empty()) {
    s->last_output = s->output.front();
    s->output.pop_front();
  }
  // With an empty queue the last byte is returned again.
  return s->last_output;
}

void KbcWrite(void* opaque, uint16_t port, uint32_t value, unsigned, Origin) {
  auto* s = static_cast<KbcState*>(opaque);
  uint8_t byte = static_cast<uint8_t>(value);
  // Logged before the fault check, so the log also holds bytes the controller never took.
  s->log.push_back({port, byte});
  if (s->faults.stuck_ibf) return;  // the controller never takes the byte
  if (port == kKbcCommandPort) {
    s->pending_command = byte;
    return;
  }
  if (s->pending_command == kKbcCmdWriteAux) {
    // One command forwards one byte; the next needs a new command.
    s->pending_command = 0;
    if (s->aux_write != nullptr) s->aux_write(s->aux, s, byte);
    return;
  }
  s->pending_command = 0;
}

std::string KbcDescribe(void*, uint16_t port, bool write, uint32_t value) {
  if (port == kKbcCommandPort) return write ? fmt::format("kbc-cmd 0x{:02x}", value) : "kbc status";
  return write ? fmt::format("kbc-data 0x{:02x}", value) : "kbc data";
}

}  // namespace

const PortOps kKbcPortOps = {"kbc", KbcRead, KbcWrite, KbcDescribe};

void KbcMap(KbcState* s, PortBus* bus) {
  bus->Map(kKbcDataPort, 1, &kKbcPortOps, s, CostClass::LpcIo);
  bus->Map(kKbcCommandPort, 1, &kKbcPortOps, s, CostClass::LpcIo);
}

}  // namespace sim
