#include "hw/ec_channel.h"

#include "hw/timing.h"
#include "platform/cpu.h"

namespace hw {

namespace {

struct EcPorts {
  uint16_t command;  // command writes, status reads
  uint16_t data;
};

// Chooses the port pair from the control byte; false when the EC is skipped.
bool SelectPorts(EcPorts* ports) {
  uint8_t control = EcRamRead(kEcRamControl);
  if (control & kEcControlSkip) return false;
  ports->command = (control & kEcControlAltPorts) ? kEcAltCommandPort : kEcCommandPort;
  ports->data = static_cast<uint16_t>(ports->command - kEcDataPortBelow);
  return true;
}

bool WaitInputEmpty(const EcPorts& p) { return cpu::IoPoll8(p.command, kEcStatusIbf, 0, kEcIbfWaitReads); }

// Reads the status until OBF, at most 0xFFFFFF times; false when the bound
// ran out (the callers read the data port all the same).
bool WaitOutputFull(const EcPorts& p) { return cpu::IoPoll8(p.command, kEcStatusObf, kEcStatusObf, kEcObfWaitReads); }

// Clean start: the EC has taken any pending byte, and one stale output byte
// it may still hold is drained.
bool Prepare(const EcPorts& p) {
  if (!WaitInputEmpty(p)) return false;
  if (cpu::IoRead8(p.command) & kEcStatusObf) {
    (void)cpu::IoRead8(p.data);
    if (!WaitInputEmpty(p)) return false;
  }
  return true;
}

bool Send(const EcPorts& p, uint16_t port, uint8_t byte) {
  cpu::IoWrite8(port, byte);
  return WaitInputEmpty(p);
}

// Starts an operation on the chosen ports: prepared, command byte taken.
bool Start(const EcPorts& p, uint8_t cmd) { return Prepare(p) && Send(p, p.command, cmd); }

// Starts an operation: ports chosen, then Start.
bool Begin(EcPorts* p, uint8_t cmd) { return SelectPorts(p) && Start(*p, cmd); }

// The answer byte, read whether or not OBF came; true when it came.
bool Receive(const EcPorts& p, uint8_t* byte) {
  bool answered = WaitOutputFull(p);
  *byte = cpu::IoRead8(p.data);
  return answered;
}

}  // namespace

uint8_t EcRamRead(uint8_t offset) { return cpu::MemRead8(kEcRamBase + offset); }
void EcRamWrite(uint8_t offset, uint8_t value) { cpu::MemWrite8(kEcRamBase + offset, value); }

void EcCommand(uint8_t cmd) {
  EcPorts p;
  (void)Begin(&p, cmd);
}

uint8_t EcCommandRead(uint8_t cmd) {
  EcPorts p;
  uint8_t byte = 0;
  if (Begin(&p, cmd)) (void)Receive(p, &byte);
  return byte;
}

void EcCommandWrite(uint8_t cmd, uint8_t data) {
  EcPorts p;
  if (Begin(&p, cmd)) (void)Send(p, p.data, data);
}

uint8_t EcRead(uint8_t address) {
  uint8_t value;
  (void)EcReadAnswered(address, &value);
  return value;
}

bool EcReadAnswered(uint8_t address, uint8_t* value) {
  *value = 0;
  EcPorts p;
  if (!SelectPorts(&p)) return true;  // skipped: answers 0
  if (!Start(p, kEcCmdReadRegister) || !Send(p, p.data, address)) return false;
  return Receive(p, value);
}

void EcWrite(uint8_t address, uint8_t value) {
  EcPorts p;
  if (Begin(&p, kEcCmdWriteRegister) && Send(p, p.data, address)) (void)Send(p, p.data, value);
}

uint8_t EcSmbusCall(uint8_t command, uint8_t protocol) {
  EcWrite(kEcRegSmbAddress, kSmbBatteryAddress);
  EcWrite(kEcRegSmbCommand, command);
  EcWrite(kEcRegSmbProtocol, protocol);  // starts the transaction
  unsigned count = 0;
  uint8_t r;
  do {
    RefreshDelay(10);
    ++count;
    // An EC that does not answer a poll cannot report the end either: the
    // transaction is given up at once rather than polled 600 times at up
    // to 16.8 s a poll.
    if (!EcReadAnswered(kEcRegSmbProtocol, &r)) return kSmbStatusNone;
  } while (r != 0 && count < kSmbMaxPolls);
  return EcRead(kEcRegSmbStatus);
}

}  // namespace hw
