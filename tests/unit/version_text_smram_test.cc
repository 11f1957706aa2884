// Version texts (commands 0x18 and 0x80) follow the structure address in
// SetupData[627..630], which software outside SMM can rewrite. Aimed at
// SMRAM, the reply must not carry SMRAM bytes into the mailbox.
#include <string>

#include "sim/devices/legacy_regs.h"
#include "sim/fw/smbios.h"
#include "unit/machine_fixture.h"

namespace {

constexpr uint64_t kSmramBase = 0x02000000;  // the default machine's SMRR range
constexpr uint64_t kSmramPlanted = 0x10000;  // RAM planted at its start for the test

sim::MachineConfig WithSmramRam() {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  c.ram.push_back({"smram", kSmramBase - 0x1000, 0x1000 + kSmramPlanted});
  return c;
}

class VersionTextSmramTest : public MachineTest {
 protected:
  VersionTextSmramTest() : MachineTest(WithSmramRam()) {}
  void SetUp() override {
    ASSERT_EQ(Boot().inner_status, 0u);
    m.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);  // register the mailbox
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  }

  void Place(uint64_t at) {
    sim::SmbiosFirmwareInfo info{"Secret", "SMRAM-KEY-0123456789", "01/01/2030", 1, 0, 7, 42};
    m.WriteBytes(at, sim::SmbiosType0(info));
    m.ExternalMemWrite(m.setup_base() + 627, at, 4);
  }
  std::vector<uint8_t> Ask(uint8_t command, uint8_t selector) {
    for (unsigned i = 34; i <= 65; ++i) set_mbox(i, 0x5A);
    set_mbox(34, selector);
    set_mbox(32, command);
    EXPECT_EQ(m.MailboxCall(0x02), std::optional<uint8_t>(1));
    EXPECT_EQ(mbox(32), 0) << "the request completes";
    return m.ReadBytes(m.mailbox_base() + 34, 32);
  }
};

struct Placement {
  const char* name;
  int64_t offset;    // from the SMRR base
  bool ec_answered;  // selector 1 reads bytes 22 and 23
  bool fw_answered;  // selector 0 reads string 1 (bytes 24..30) and the 32 bytes after it (31..62)
};

class VersionTextPlacementTest : public ::testing::WithParamInterface<Placement>, public VersionTextSmramTest {};

// A request that would read a byte of SMRAM completes with the data bytes
// left as they were; one whose bytes all lie below SMRAM is answered, however
// close the structure lies to it.
TEST_P(VersionTextPlacementTest, StructureReachingIntoSmramIsNoStructure) {
  const Placement& p = GetParam();
  Place(kSmramBase + p.offset);
  for (uint8_t selector : {0, 1}) {
    std::vector<uint8_t> untouched(32, 0x5A);  // as the caller left them: the selector, then the fill
    untouched[0] = selector;
    std::vector<uint8_t> reply = Ask(0x80, selector);
    if (selector == 1 ? p.ec_answered : p.fw_answered) {
      EXPECT_NE(reply, untouched) << "selector " << int(selector);
    } else {
      EXPECT_EQ(reply, untouched) << "selector " << int(selector);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, VersionTextPlacementTest,
    ::testing::Values(Placement{"AtBase", 0, false, false}, Placement{"Inside", 0x800, false, false},
                      Placement{"EcBytesStraddleBase", -23, false, false},
                      Placement{"EcBytesJustBelow", -24, true, false}, Placement{"StraddlingBase", -50, true, false},
                      Placement{"LastReplyByteAtBase", -62, true, false},
                      Placement{"LastReplyByteJustBelow", -63, true, true},
                      Placement{"LastByteAtBase", -120, true, true}, Placement{"EndsJustBelow", -121, true, true},
                      Placement{"WellBelow", -0x800, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionTextSmramTest, BelowSmramTheTextsAreAnswered) {
  Place(kSmramBase - 0x800);
  std::vector<uint8_t> ec = Ask(0x18, 1);
  EXPECT_EQ(std::string(ec.begin(), ec.begin() + 4), "7.42");
  std::vector<uint8_t> fw = Ask(0x80, 0);
  std::string text(fw.begin(), fw.end());
  EXPECT_EQ(text.substr(0, 21), std::string("SMRAM-KEY-0123456789\0", 21));
}

}  // namespace
