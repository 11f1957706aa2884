#include "sim/devices/legacy_ports.h"

namespace sim {

namespace {

uint32_t SysCtlRead(void* opaque, uint16_t, unsigned, Origin) {
  auto* s = static_cast<SystemControlState*>(opaque);
  uint8_t toggle = s->toggle_stuck
                       ? 0
                       : static_cast<uint8_t>(((s->clock->now_ns() / kRefreshHalfPeriodNs) & 1) ? kRefreshToggle : 0);
  return (s->latch & ~static_cast<uint32_t>(kRefreshToggle)) | toggle;
}
void SysCtlWrite(void* opaque, uint16_t, uint32_t value, unsigned, Origin) {
  static_cast<SystemControlState*>(opaque)->latch = static_cast<uint8_t>(value & kSystemControlLatch);
}
std::string SysCtlDescribe(void*, uint16_t, bool, uint32_t v) {
  return (v & kRefreshToggle) ? "refresh toggle 1" : "refresh toggle 0";
}

uint32_t ApmRead(void* opaque, uint16_t port, unsigned, Origin) {
  auto* s = static_cast<ApmState*>(opaque);
  return port == kApmControlPort ? s->control : s->status;
}
void ApmWrite(void* opaque, uint16_t port, uint32_t value, unsigned, Origin origin) {
  auto* s = static_cast<ApmState*>(opaque);
  if (origin == Origin::Driver) s->log.push_back({port, static_cast<uint8_t>(value)});
  if (port == kApmStatusPort) {
    s->status = static_cast<uint8_t>(value);
    return;
  }
  s->control = static_cast<uint8_t>(value);
  if (s->on_command) s->on_command(s->control);
}
std::string ApmDescribe(void*, uint16_t port, bool, uint32_t) {
  return port == kApmControlPort ? "apm control (smi command)" : "apm status";
}

uint32_t DelayRead(void*, uint16_t, unsigned, Origin) { return 0xFF; }
void DelayWrite(void* opaque, uint16_t, uint32_t value, unsigned, Origin) {
  auto* s = static_cast<DelayPortState*>(opaque);
  ++s->writes;
  s->last = static_cast<uint8_t>(value);
}
std::string DelayDescribe(void*, uint16_t, bool, uint32_t) { return "io delay"; }

const PortOps kApmOps = {"apm", ApmRead, ApmWrite, ApmDescribe};
const PortOps kDelayOps = {"delay", DelayRead, DelayWrite, DelayDescribe};

}  // namespace

const PortOps kSysCtlPortOps = {"sysctl", SysCtlRead, SysCtlWrite, SysCtlDescribe};

uint64_t SysCtlSteadyUntil(const SystemControlState* s, uint64_t at) {
  return s->toggle_stuck ? UINT64_MAX : (at / kRefreshHalfPeriodNs + 1) * kRefreshHalfPeriodNs;
}

void SystemControlMap(SystemControlState* s, PortBus* bus) {
  bus->Map(kSystemControlPort, 1, &kSysCtlPortOps, s, CostClass::LpcIo);
}
void ApmMap(ApmState* s, PortBus* bus) { bus->Map(kApmControlPort, 2, &kApmOps, s, CostClass::LpcIo); }
void DelayPortMap(DelayPortState* s, PortBus* bus) { bus->Map(kDelayPort, 1, &kDelayOps, s, CostClass::LpcIo); }

}  // namespace sim
