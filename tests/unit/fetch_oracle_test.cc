// The double-fetch oracle on a planted fault (a second read of a byte,
// made as the driver's inside one of its calls), its limits (reads in two
// calls, a read of what the driver wrote), and the sweep's list of sound
// re-reads: each is needed for a request the driver serves, and none
// excuses a read beyond its pattern.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/fetch_oracle.h"
#include "sim/fw/acpi_tables.h"
#include "sim/checks/refetch_exceptions.h"
#include "unit/booted_machine.h"

namespace {

class FetchOracleTest : public ::testing::Test {
 protected:
  FetchOracleTest() : b("native") {}
  // After the driver's nth read of address, the driver (so the machine
  // counts it) makes the accesses planted.
  void Plant(uint64_t address, uint64_t nth, std::function<void()> accesses) {
    b.m.hooks().Add({sim::AccessKind::MemRead, address, address, sim::HookTime::After, nth,
                     [accesses](const sim::DriverAccess&) { accesses(); }});
  }
  uint8_t Service(uint8_t command) {
    b.set_mbox(33, {command});
    return b.Call(1);
  }
  BootedMachine b;
};

TEST_F(FetchOracleTest, ReportsAByteReadTwiceInOneCall) {
  sim::FetchOracle oracle(b.m, sim::OsWritableMemory(b.m));
  Plant(b.mbox_at(33), 1, [&] { b.m.DriverMemRead(b.mbox_at(33), 1); });
  Service(0x37);
  std::vector<sim::Refetch> found = oracle.Take();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, b.mbox_at(33));
  EXPECT_EQ(found[0].context, "call 0x01");
  EXPECT_FALSE(found[0].written_between);
  EXPECT_EQ(found[0].again_at, found[0].first_at + 1);
}

TEST_F(FetchOracleTest, ReadsInTwoCallsAndReadsOfWhatTheDriverWroteAreNot) {
  sim::FetchOracle oracle(b.m, sim::OsWritableMemory(b.m));
  Service(0x37);
  Service(0x37);
  // Written, then read: the driver's own value, read once.
  Plant(b.mbox_at(33), 1, [&] {
    b.m.DriverMemWrite(b.mbox_at(243), 7, 1);
    b.m.DriverMemRead(b.mbox_at(243), 1);
  });
  Service(0x37);
  EXPECT_TRUE(oracle.Take().empty());
  // Read, written, read again: reported, as written between.
  Plant(b.mbox_at(33), 1, [&] {
    b.m.DriverMemRead(b.mbox_at(244), 1);
    b.m.DriverMemWrite(b.mbox_at(244), 7, 1);
    b.m.DriverMemRead(b.mbox_at(244), 1);
  });
  Service(0x37);
  std::vector<sim::Refetch> found = oracle.Take();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, b.mbox_at(244));
  EXPECT_TRUE(found[0].written_between);
}

TEST_F(FetchOracleTest, AnExcusedReadCountsAsTheFirstForTheNext) {
  const uint64_t at = b.mbox_at(33);
  std::vector<sim::RefetchException> excuses = {
      {"second read", "planted", [](const sim::Refetch& f, const sim::RunLog&) { return f.first == 0; }}};
  sim::FetchOracle oracle(b.m, sim::OsWritableMemory(b.m), excuses);
  Plant(at, 1, [&] {
    b.m.DriverMemRead(at, 1);
    b.m.DriverMemRead(at, 1);
  });
  Service(0x37);
  std::vector<sim::Refetch> found = oracle.Take();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, 1u);
  EXPECT_EQ(found[0].again, 2u);
  EXPECT_EQ(oracle.excused(), std::vector<uint64_t>{1});
}

// A request served by the driver whose re-reads one listed exception excuses.
struct ExcusedRequest {
  const char* exception;
  void (*run)(BootedMachine&);
};

void TableSwitch(BootedMachine& b) {
  b.set_mbox(33, {0x31});
  b.Call(1);
}

const ExcusedRequest kExcused[] = {
    {"request copy",
     [](BootedMachine& b) {
       b.set_mbox(32, {0x01, 0x00, 0x42, 0x8A, 0x00, 0x00});
       b.Call(2);
     }},
    {"checksum pass", TableSwitch},
    {"boot-order exchange",
     [](BootedMachine& b) {
       b.m.ExternalIoWrite(0xB3, 0x00, 1);  // preset query: the order is read into M[34..] and looked up there
       b.Call(0);
     }},
    {"table switch: one look per list", TableSwitch},
};

class RefetchExceptionTest : public ::testing::TestWithParam<ExcusedRequest> {};

TEST_P(RefetchExceptionTest, IsNeededAndEnough) {
  BootedMachine b("native");
  std::vector<sim::RefetchException> all = sim::checks::RefetchExceptions(b.m), others;
  size_t index = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::string(all[i].name) == GetParam().exception)
      index = i;
    else
      others.push_back(all[i]);
  }
  ASSERT_LT(index, all.size()) << "no such exception";
  {
    sim::FetchOracle without(b.m, sim::OsWritableMemory(b.m), others);
    GetParam().run(b);
    EXPECT_FALSE(without.Take().empty()) << "nothing for it to excuse";
  }
  BootedMachine fresh("native");
  sim::FetchOracle with(fresh.m, sim::OsWritableMemory(fresh.m), sim::checks::RefetchExceptions(fresh.m));
  GetParam().run(fresh);
  EXPECT_TRUE(with.Take().empty());
  EXPECT_GT(with.excused()[index], 0u);
}

INSTANTIATE_TEST_SUITE_P(Sweep, RefetchExceptionTest, ::testing::ValuesIn(kExcused), [](const auto& info) {
  std::string n = info.param.exception;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// Beyond their patterns: a handler reading its parameter a second time
// after the dispatcher's copy, and a table length read again outside a
// checksum pass, are reported with every exception in place.
TEST_F(FetchOracleTest, TheExceptionsExcuseNothingBeyondTheirPatterns) {
  sim::FetchOracle oracle(b.m, sim::OsWritableMemory(b.m), sim::checks::RefetchExceptions(b.m));
  b.set_mbox(32, {0x01, 0x00, 0x42, 0x8A, 0x00, 0x00});
  Plant(b.mbox_at(34), 2, [&] { b.m.DriverMemRead(b.mbox_at(34), 1); });
  b.Call(2);
  std::vector<sim::Refetch> found = oracle.Take();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, b.mbox_at(34));

  const uint64_t rsdtLength = sim::kDefaultAcpiLayout.rsdt + 4;
  Plant(rsdtLength, 1, [&] { b.m.DriverMemRead(rsdtLength, 4); });
  TableSwitch(b);
  found = oracle.Take();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].address, rsdtLength);
}

}  // namespace
