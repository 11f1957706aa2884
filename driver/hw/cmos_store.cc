#include "hw/cmos_store.h"

#include "platform/cpu.h"

namespace hw {

namespace {

constexpr uint16_t kInterruptFlag = 0x200;

struct CmosPorts {
  uint16_t index, data;
};
constexpr CmosPorts PortsOf(uint8_t bank) {
  return bank == 0 ? CmosPorts{kCmosBank0Index, kCmosBank0Data} : CmosPorts{kCmosBank1Index, kCmosBank1Data};
}

// Runs one index/data access with interrupts off; restores the flag.
template <typename Access>
uint8_t WithInterruptsOff(Access access) {
  // The flags are saved before interrupts go off, so a caller that already had them disabled gets
  // them back disabled.
  uint16_t flags = cpu::ReadFlags();
  cpu::DisableInterrupts();
  uint8_t result = access();
  if (flags & kInterruptFlag) cpu::EnableInterrupts();
  return result;
}

constexpr bool FieldInRange(uint8_t index, uint8_t bit, uint8_t width) {
  if (width == 0 || width > 32 || bit > 7) return false;
  // Number of indexes the field touches: bit 6 with width 3 gives (8 >> 3) + 1 = 2.
  unsigned bytes = ((bit + width - 1u) >> 3) + 1u;
  return index + bytes - 1u <= kCmosLastIndex;
}

}  // namespace

[[gnu::noinline]] uint8_t CmosRead(uint8_t bank, uint8_t index) {
  if (index > kCmosLastIndex) return 0;
  CmosPorts p = PortsOf(bank);
  return WithInterruptsOff([&] {
    cpu::IoWrite8(p.index, index | kCmosIndexMask);
    return cpu::IoRead8(p.data);
  });
}

[[gnu::noinline]] void CmosWrite(uint8_t bank, uint8_t index, uint8_t value) {
  if (index > kCmosLastIndex) return;
  CmosPorts p = PortsOf(bank);
  WithInterruptsOff([&] {
    cpu::IoWrite8(p.index, index | kCmosIndexMask);
    cpu::IoWrite8(p.data, value);
    return uint8_t{0};
  });
}

uint32_t CmosReadBitsOn(uint16_t indexPort, uint16_t dataPort, uint8_t index, uint8_t bit, uint8_t width) {
  if (!FieldInRange(index, bit, width)) return 0;
  unsigned n = ((bit + width - 1u) >> 3) + 1u;
  uint32_t result = 0;
  for (unsigned k = 0; k < n; ++k) {
    cpu::IoWrite8(indexPort, static_cast<uint8_t>((index + k) | kCmosIndexMask));
    uint32_t b = cpu::IoRead8(dataPort);
    // Byte k belongs at bit 8k, less the starting bit. For bit 6, width 3 and bytes 0xC0 and 0x01,
    // the parts are 3 and 4, giving 7. A fifth byte would need a shift by 32, which is undefined
    // on 32 bits, so it has its own branch.
    if (8 * k < 32)
      result |= (b << (8 * k)) >> bit;
    else
      result |= b << (32 - bit);  // fifth byte of a 32-bit field (bit > 0 here)
  }
  // Width 32 needs no mask, and 1u << 32 would be undefined.
  if (width < 32) result &= (1u << width) - 1u;
  return result;
}

void CmosWriteBitsOn(uint16_t indexPort, uint16_t dataPort, uint8_t index, uint8_t bit, uint8_t width, uint32_t value) {
  if (!FieldInRange(index, bit, width)) return;
  cpu::IoWrite8(indexPort, index | kCmosIndexMask);
  if (width < 32) value &= (1u << width) - 1u;
  uint64_t v = static_cast<uint64_t>(value) << bit;  // a 32-bit field at bit > 0 spills into a fifth byte
  if (bit > 0) v |= cpu::IoRead8(dataPort) & ((1u << bit) - 1u);
  int rem = bit + width;
  unsigned k = 0;
  while (rem > 0) {  // bit + width <= 39 loses 8 a pass: at most 5 passes
    uint8_t out;
    if (rem >= 8) {
      if (k > 0) v >>= 8;
      out = static_cast<uint8_t>(v);
    } else {
      uint8_t keepAbove = static_cast<uint8_t>(~(0xFFu >> (8 - rem)));
      if (bit + width < 8) {
        uint8_t b = cpu::IoRead8(dataPort);  // the first index is still selected
        out = static_cast<uint8_t>((v & 0xFF) | (b & keepAbove));
      } else {
        cpu::IoWrite8(indexPort, static_cast<uint8_t>((index + k) | kCmosIndexMask));
        uint8_t b = cpu::IoRead8(dataPort);
        out = static_cast<uint8_t>((b & keepAbove) | (value >> (width - rem)));
      }
    }
    cpu::IoWrite8(indexPort, static_cast<uint8_t>((index + k) | kCmosIndexMask));
    cpu::IoWrite8(dataPort, out);
    rem -= 8;
    ++k;
  }
}

uint32_t CmosReadBits(uint8_t index, uint8_t bit, uint8_t width) {
  return CmosReadBitsOn(kCmosBank1Index, kCmosBank1Data, index, bit, width);
}

void CmosWriteBits(uint8_t index, uint8_t bit, uint8_t width, uint32_t value) {
  CmosWriteBitsOn(kCmosBank1Index, kCmosBank1Data, index, bit, width, value);
}

uint16_t CmosSum(uint8_t bank, uint8_t first, uint8_t last) {
  if (last > kCmosLastIndex) return 0;
  CmosPorts p = PortsOf(bank);
  // Each read runs with interrupts off, as CmosRead's does; the flag is
  // read once, as each read leaves it as it found it.
  uint16_t flags = cpu::ReadFlags();
  uint16_t sum = 0;
  // last <= 0x7F: at most 128 reads.
  for (unsigned i = first; i <= last; ++i) {
    cpu::DisableInterrupts();
    cpu::IoWrite8(p.index, static_cast<uint8_t>(i | kCmosIndexMask));
    sum = static_cast<uint16_t>(sum + cpu::IoRead8(p.data));
    if (flags & kInterruptFlag) cpu::EnableInterrupts();
  }
  return sum;
}

void CmosStoreChecksum(uint8_t bank, uint8_t first, uint8_t last, uint8_t hiIndex, uint8_t loIndex) {
  // The sum is taken before either half is stored, so hiIndex and loIndex must lie outside
  // first..last or the stored sum would no longer match.
  uint16_t s = CmosSum(bank, first, last);
  CmosWrite(bank, hiIndex, static_cast<uint8_t>(s >> 8));
  CmosWrite(bank, loIndex, static_cast<uint8_t>(s & 0xFF));
}

EFI_STATUS CmosVerifyChecksum(uint8_t bank, uint8_t first, uint8_t last, uint8_t hiIndex, uint8_t loIndex) {
  uint16_t s = CmosSum(bank, first, last);
  uint16_t hi = CmosRead(bank, hiIndex);
  uint16_t stored = static_cast<uint16_t>((hi << 8) + CmosRead(bank, loIndex));
  return s == stored ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

}  // namespace hw
