// A second processor rewrites what the driver has just read: each case
// makes the operating system's side change one field right after the
// driver's read of it inside one call, where a driver that read the field
// again would act on the new value. The driver reads each of them once, so
// the call does what the request as first read asked. On both engines.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/fw/acpi_tables.h"
#include "unit/booted_machine.h"

namespace {

// The booted machine and the operating system's side on a second processor.
struct Os : BootedMachine {
  explicit Os(const std::string& engine) : BootedMachine(engine) {}
  bool ec_got(uint8_t command) const {
    for (const sim::EcLogEntry& e : m.dev().ec.log)
      if (e.command && e.byte == command) return true;
    return false;
  }
  // Right after the driver's nth read of the byte at address (counted from
  // now), the other processor writes bytes there.
  void AfterRead(uint64_t address, uint64_t nth, std::vector<uint8_t> bytes) {
    m.hooks().Add({sim::AccessKind::MemRead, address, address, sim::HookTime::After, nth,
                   [this, address, bytes](const sim::DriverAccess&) {
                     m.WriteBytes(address, bytes);
                     ++rewrites;
                   }});
  }
  int rewrites = 0;
};

struct RaceCase {
  const char* name;
  void (*arrange)(Os&);  // the request, and the rewrite after the read
  uint8_t code;          // the mailbox call
  void (*check)(Os&);
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

constexpr uint8_t kFeatureGet = 0x97, kFeatureSet = 0x98;

const RaceCase kCases[] = {
    {"a feature get stays a get when M[32] becomes the set",
     [](Os& os) {
       // A set of sub-operation 0xE3 would store amount 50 and send EC
       // commands 0x14 and 0x5C; as a get, 0xE3 is no form: data bytes 0xFF.
       os.set_mbox(32, {kFeatureGet});
       os.set_mbox(34, {0xE3});
       os.set_mbox(785, {0x03, 0x00, 50, 0x00});
       os.AfterRead(os.mbox_at(32), 1, {kFeatureSet});
     },
     2,
     [](Os& os) {
       EXPECT_FALSE(os.ec_got(0x14));
       EXPECT_NE(os.cmos1(0x61) & 0x7F, 50);
       EXPECT_EQ(os.mbox(34), 0xFF);
       EXPECT_EQ(os.mbox(65), 0xFF);
     }},
    {"a mode read stays a read when M[32] becomes the set",
     [](Os& os) {
       os.set_mbox(853, {0x01});
       os.set_mbox(32, {0xB0});
       os.set_mbox(34, {0x03});
       os.AfterRead(os.mbox_at(32), 1, {0xB1});
     },
     2,
     [](Os& os) {
       EXPECT_EQ(os.mbox(853), 0x01);
       EXPECT_EQ(os.mbox(34), 0x01);  // the mode, answered
     }},
    {"a setup read stays a read when M[32] becomes the write",
     [](Os& os) {
       // As a write, M[37] = 1 would set bank 1 index 0x00 bit 0 (0x05 has it
       // set already: M[37] = 0 would clear it).
       os.set_mbox(32, {0x8A});
       os.set_mbox(34, {0x00, 0xFF, 0xFF, 0x00});
       os.AfterRead(os.mbox_at(32), 1, {0x8B});
     },
     2,
     [](Os& os) {
       EXPECT_EQ(os.cmos1(0x00), 0x05);
       EXPECT_EQ(os.mbox(37), 0x01);  // bit 0, read
     }},
    {"a boot-order read stays a read when M[32] becomes the write",
     [](Os& os) {
       os.set_mbox(32, {0x92});
       os.set_mbox(34, {0x01, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06});
       os.AfterRead(os.mbox_at(32), 1, {0x93});
     },
     2,
     [](Os& os) {
       for (unsigned k = 0; k < 7; ++k) EXPECT_NE(os.cmos1(0x05 + k), 0x04) << "position " << k;
     }},
    {"an unknown word leaves M[32] as the dispatcher read it",
     [](Os& os) {
       os.set_mbox(32, {0x1D});
       os.set_mbox(34, {':', 'X', 'Y', 'Z', ':'});
       os.AfterRead(os.mbox_at(32), 1, {0x55});
     },
     2, [](Os& os) { EXPECT_EQ(os.mbox(32), 0x1D); }},
    {"a preset select stores its order when M[32] becomes 0x92 between the two boot-order runs",
     [](Os& os) {
       // Stored order 1, 2, 3, 4, 5: list 0; entry 3 of it is 1, 3, 4, 2, 5.
       const uint8_t order[] = {0x01, 0x02, 0x03, 0x80, 0x05, 0xFF, 0xFF};
       for (unsigned k = 0; k < 7; ++k) os.m.dev().cmos.bank[1][0x05 + k] = order[k];
       os.set_mbox(32, {0x00});
       os.m.ExternalIoWrite(sim::kApmStatusPort, 0x03, 1);
       os.AfterRead(os.mbox_at(32), 1, {0x92});
     },
     0,
     [](Os& os) {
       const uint8_t want[] = {0x01, 0x03, 0x80, 0x02, 0x05, 0xFF, 0xFF};
       for (unsigned k = 0; k < 7; ++k) EXPECT_EQ(os.cmos1(0x05 + k), want[k]) << "position " << k;
     }},
    {"the setup read answers both options of SetupData[128] from one read",
     [](Os& os) {
       os.m.WriteBytes(os.setup_at(128), {0x00});
       os.set_mbox(32, {0x8A});
       os.set_mbox(34, {0x00});
       os.AfterRead(os.setup_at(128), 1, {0x01});
     },
     2,
     [](Os& os) {
       EXPECT_EQ(os.mbox(48), 1);
       EXPECT_EQ(os.mbox(53), 1);
     }},
};

class DoubleFetchTest : public ::testing::TestWithParam<std::tuple<const char*, RaceCase>> {};

TEST_P(DoubleFetchTest, TheCallActsOnTheFieldAsFirstRead) {
  const auto& [engine, c] = GetParam();
  Os os(engine);
  c.arrange(os);
  os.m.ClearLogs();
  ASSERT_TRUE(os.m.MailboxCall(c.code).has_value());
  EXPECT_EQ(os.rewrites, 1) << "the field was not read";
  EXPECT_EQ(os.m.TakeEngineFault(), "");
  c.check(os);
}

INSTANTIATE_TEST_SUITE_P(Races, DoubleFetchTest,
                         ::testing::Combine(::testing::Values("native", "image"), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           std::string n = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The key table's hide: after a commit has published the table as the
// RSDT's fourth entry, the caller lists one more table behind it. The hide
// scans from the last entry back, finds the key table's entry before it,
// moves the last entry into its place and shortens the list by one entry
// (by two only when the entry then before the last is 0). The other
// processor zeroes the last entry right after the scan read it: the move
// and the length still follow what the scan read.
class KeyTableHideRaceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyTableHideRaceTest, MovesTheLastEntryAsItsScanReadIt) {
  Os os(GetParam());
  const sim::AcpiLayout& at = sim::kDefaultAcpiLayout;
  auto keyStore = [&](uint8_t op) {
    os.set_mbox(175, {op, 0x11, 0x22, 0x33, 0x44});
    os.set_mbox(33, {0x3B});
    ASSERT_TRUE(os.m.MailboxCall(1).has_value());
    ASSERT_EQ(os.mbox(175), 0x00) << "key-store operation " << int(op);
  };
  keyStore(1);  // commit: the key table becomes the RSDT's entry at +48
  uint64_t rsdt = at.rsdt;
  uint32_t length = static_cast<uint32_t>(os.m.ExternalMemRead(rsdt + 4, 4));
  ASSERT_EQ(length, 52u);
  ASSERT_EQ(os.m.ExternalMemRead(rsdt + 48, 4), at.key_table);
  os.m.ExternalMemWrite(rsdt + 52, at.hpet, 4);
  os.m.ExternalMemWrite(rsdt + 4, 56, 4);
  os.AfterRead(rsdt + 52, 1, {0, 0, 0, 0});
  keyStore(2);  // erase: hides the table
  EXPECT_EQ(os.rewrites, 1);
  EXPECT_EQ(os.m.ExternalMemRead(rsdt + 48, 4), at.hpet);
  EXPECT_EQ(os.m.ExternalMemRead(rsdt + 4, 4), 52u);
  EXPECT_EQ(sim::ByteSum(os.m.ReadBytes(rsdt, 52), 0, 52), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyTableHideRaceTest, ::testing::Values("native", "image"), EngineName);

}  // namespace
