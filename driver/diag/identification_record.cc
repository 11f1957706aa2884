#include "diag/identification_record.h"

#include "hw/processor_throttle.h"
#include "diag/diagnostic_words.h"
#include "hw/ec_channel.h"
#include "hw/pci_config.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"

namespace diag {

namespace {

using mailbox::kData;
using mailbox::Write8;

constexpr uint8_t kLiveRequest0 = 9;     // M[34]
constexpr uint8_t kLiveRequest1 = 0x20;  // M[35]

// The record in M[34..43], and one more byte at M[45] (M[44] stays 0).
constexpr uint8_t kRecord[] = {0x26, 0x04, 0x01, 0x3C, 0x32, 0x01, 0x03, 0x5E, 0x01, 0x3C};
constexpr uint32_t kRecordTailAt = 11;  // M[45]
constexpr uint8_t kRecordTail = 0x05;

// M[36] ':'; M[37] the processor-control register; M[38] the EC's turbo
// bit; M[39..41] the EC's identification bytes.
void LiveValues() {
  uint16_t base = hw::AcpiIoBase();
  Write8(kData + 2, kWordMark);
  Write8(kData + 3, cpu::IoRead8(static_cast<uint16_t>(base + hw::kProcessorControlOffset)));
  Write8(kData + 4, (hw::EcRamRead(hw::kEcRamTurbo) & hw::kEcTurboAllowed) ? 1 : 0);
  Write8(kData + 5, hw::EcRamRead(hw::kEcRamIdentity0));
  Write8(kData + 6, hw::EcRamRead(hw::kEcRamIdentity1));
  Write8(kData + 7, hw::EcRamRead(hw::kEcRamIdentity2));
}

}  // namespace

uint8_t IdentificationRecord(uint8_t) {
  uint8_t first = mailbox::Read8(kData);
  uint8_t second = mailbox::Read8(kData + 1);
  if (first == kLiveRequest0 && second == kLiveRequest1) {
    LiveValues();
    return 0;
  }
  mailbox::FillMailboxData(0);
  for (uint32_t i = 0; i < sizeof kRecord; ++i) Write8(kData + i, kRecord[i]);
  Write8(kData + kRecordTailAt, kRecordTail);
  Write8(mailbox::kCommand, 0);
  return 1;
}

}  // namespace diag
