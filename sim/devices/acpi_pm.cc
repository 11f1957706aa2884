#include "sim/devices/acpi_pm.h"

#include <fmt/format.h>

namespace sim {

namespace {

// Returns size bytes starting at the given byte: 0x1234 with byte 1 and size 1 gives 0x12. Four
// bytes skip the mask because a 32-bit shift by 32 is undefined.
uint32_t Slice(uint32_t reg, unsigned byte, unsigned size) {
  uint32_t v = reg >> (8 * byte);
  return size >= 4 ? v : v & ((1u << (8 * size)) - 1u);
}

// Replaces only the bytes written and drops those at or beyond width, so a 4-byte write at PM1
// status does not spill into PM1 enable.
void Merge(uint32_t* reg, unsigned byte, uint32_t value, unsigned size, unsigned width) {
  for (unsigned i = 0; i < size && byte + i < width; ++i) {
    unsigned shift = 8 * (byte + i);
    *reg = (*reg & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFF) << shift);
  }
}

uint32_t PmRead(void* opaque, uint16_t port, unsigned size, Origin) {
  auto* s = static_cast<AcpiPmState*>(opaque);
  unsigned off = port - s->base;
  if (off < 2) return Slice(s->pm1_status, off, size);
  if (off < 4) return Slice(s->pm1_enable, off - 2, size);
  if (off < 8) return Slice(s->pm1_control, off - 4, size);
  if (off < kAcpiPmTimerOffset + 4) {
    uint32_t t = s->timer_stuck ? s->timer_stuck_value : PmTimerTicksAt(s->clock->now_ns());
    return Slice(t, off - kAcpiPmTimerOffset, size);
  }
  if (off >= 0x10 && off < 0x14) return Slice(s->processor_control, off - 0x10, size);
  return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
}

void PmWrite(void* opaque, uint16_t port, uint32_t value, unsigned size, Origin) {
  auto* s = static_cast<AcpiPmState*>(opaque);
  unsigned off = port - s->base;
  if (off < 2) {
    // Status bits are cleared by writing 1.
    uint32_t clear = 0;
    Merge(&clear, off, value, size, 2);
    s->pm1_status = static_cast<uint16_t>(s->pm1_status & ~clear);
  } else if (off < 4) {
    uint32_t v = s->pm1_enable;
    Merge(&v, off - 2, value, size, 2);
    s->pm1_enable = static_cast<uint16_t>(v);
  } else if (off < 8) {
    Merge(&s->pm1_control, off - 4, value, size, 4);
  } else if (off >= 0x10 && off < 0x14) {
    Merge(&s->processor_control, off - 0x10, value, size, 4);
    s->processor_control_log.push_back(s->processor_control);
  }
}

std::string PmDescribe(void* opaque, uint16_t port, bool, uint32_t) {
  auto* s = static_cast<AcpiPmState*>(opaque);
  unsigned off = port - s->base;
  if (off < 2) return "pm1 status";
  if (off < 4) return "pm1 enable";
  if (off < 8) return "pm1 control";
  if (off < 12) return "pm timer";
  if (off >= 0x10 && off < 0x14) return "processor control";
  return fmt::format("acpi base+0x{:02x}", off);
}

}  // namespace

const PortOps kAcpiPmPortOps = {"acpi-pm", PmRead, PmWrite, PmDescribe};

void AcpiPmMap(AcpiPmState* s, PortBus* bus, uint16_t base) {
  // The block follows the LPC bridge's ACPI base register, which software
  // can point anywhere: over the fixed legacy ports it gives way to them.
  if (s->base != 0) bus->UnmapOwn(s->base, kAcpiPmBlockSize, s);
  // The old ports are released before this line because that call needs the old base. The mask
  // turns 0x1801 into 0x1800; a result of 0 leaves the block unmapped.
  s->base = base & 0xFFF0;
  if (s->base != 0) bus->MapUnclaimed(s->base, kAcpiPmBlockSize, &kAcpiPmPortOps, s, CostClass::ChipsetIo);
}

}  // namespace sim
