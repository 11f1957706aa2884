// The flash model behind the machine's flash service: NOR rules (an erase
// sets whole blocks to 0xFF, a write only clears bits), the per-block
// counts of erases, writes and writes over bytes that were not erased, the
// injected failures and the power cut after an erase.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/knobs.h"
#include "unit/machine_fixture.h"

namespace {

constexpr uint64_t kBlockA = 0xFFB18000;
constexpr uint64_t kBlockB = 0xFFB19000;

class FlashModelTest : public MachineTest {
 protected:
  sim::FlashState& flash() { return m.dev().flash; }
  uint8_t byte(uint64_t address) { return static_cast<uint8_t>(m.ExternalMemRead(address, 1)); }
  std::vector<uint8_t> bytes(uint64_t address, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(byte(address + i));
    return out;
  }
  bool all_erased(uint64_t block) {
    for (uint64_t i = 0; i < sim::kFlashBlockSize; ++i)
      if (byte(block + i) != 0xFF) return false;
    return true;
  }
  EFI_STATUS Erase(uint64_t address, uint64_t size = sim::kFlashBlockSize) { return m.FlashErase(address, size); }
  EFI_STATUS Write(uint64_t address, std::vector<uint8_t> data) {
    return m.FlashWrite(address, data.size(), data.data());
  }
  sim::FlashBlockUse use(uint64_t block) {
    auto it = flash().use.find(block);
    return it == flash().use.end() ? sim::FlashBlockUse{} : it->second;
  }
  void Knob(const std::string& key, const std::string& value) { ASSERT_EQ(sim::SetKnob(m, key, value), "") << key; }
};

TEST_F(FlashModelTest, EraseSetsTheWholeBlockAndOnlyItToErased) {
  flash().Program(kBlockA + 0xFFF, {0x12, 0x34});  // last byte of A, first of B
  flash().Program(kBlockA + 0x400, {0x00, 0x55});
  ASSERT_EQ(Erase(kBlockA), EFI_SUCCESS);
  EXPECT_TRUE(all_erased(kBlockA));
  EXPECT_EQ(byte(kBlockB), 0x34) << "the next block was touched";
  EXPECT_EQ(use(kBlockA).erases, 1u);
  EXPECT_EQ(use(kBlockB).erases, 0u);
  ASSERT_EQ(flash().log.size(), 1u);
  EXPECT_TRUE(flash().log[0].erase);
  EXPECT_EQ(flash().log[0].address, kBlockA);
  EXPECT_EQ(flash().log[0].size, sim::kFlashBlockSize);
  EXPECT_EQ(flash().log[0].result, sim::FlashResult::Done);

  // Two blocks at once count once each.
  ASSERT_EQ(Erase(kBlockA, 2 * sim::kFlashBlockSize), EFI_SUCCESS);
  EXPECT_TRUE(all_erased(kBlockB));
  EXPECT_EQ(use(kBlockA).erases, 2u);
  EXPECT_EQ(use(kBlockB).erases, 1u);
}

// A write programs old & new; any byte it programs that was not 0xFF makes
// it a dirty write of that block, whatever the value written.
TEST_F(FlashModelTest, WriteOnlyClearsBitsAndCountsWritesOverBytesNotErased) {
  const struct {
    const char* name;
    uint8_t before, written, after;
    bool dirty;
  } cases[] = {
      {"erased byte", 0xFF, 0xA5, 0xA5, false},       {"all ones over erased", 0xFF, 0xFF, 0xFF, false},
      {"bits only cleared", 0xF0, 0x0F, 0x00, true},  {"same value again", 0xA5, 0xA5, 0xA5, true},
      {"ones cannot be set", 0x00, 0xFF, 0x00, true}, {"partial overlap", 0x3C, 0xF0, 0x30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Erase(kBlockB), EFI_SUCCESS);
    if (c.before != 0xFF) flash().Program(kBlockB + 0x100, {c.before});
    m.ClearLogs();
    ASSERT_EQ(Write(kBlockB + 0x100, {c.written}), EFI_SUCCESS);
    EXPECT_EQ(byte(kBlockB + 0x100), c.after);
    EXPECT_EQ(use(kBlockB).writes, 1u);
    EXPECT_EQ(use(kBlockB).dirty_writes, c.dirty ? 1u : 0u);
  }
}

TEST_F(FlashModelTest, WriteAcrossABlockBoundaryIsCountedPerBlock) {
  ASSERT_EQ(Erase(kBlockA, 2 * sim::kFlashBlockSize), EFI_SUCCESS);
  flash().Program(kBlockA + 0xFFE, {0xF1});  // one programmed byte in A, B erased
  m.ClearLogs();
  ASSERT_EQ(Write(kBlockA + 0xFFC, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), EFI_SUCCESS);
  EXPECT_EQ(bytes(kBlockA + 0xFFC, 6), (std::vector<uint8_t>{0x01, 0x02, 0x01, 0x04, 0x05, 0x06}));
  EXPECT_EQ(use(kBlockA).writes, 1u);
  EXPECT_EQ(use(kBlockA).dirty_writes, 1u);
  EXPECT_EQ(use(kBlockB).writes, 1u);
  EXPECT_EQ(use(kBlockB).dirty_writes, 0u);
  ASSERT_EQ(flash().log.size(), 1u);
  EXPECT_EQ(flash().log[0].size, 6u);
}

TEST_F(FlashModelTest, OperationsOutsideTheRulesAreRefusedAndChangeNothing) {
  flash().Program(kBlockA, {0x11});
  const struct {
    const char* name;
    bool erase;
    uint64_t address, size;
  } cases[] = {
      {"erase not block aligned", true, kBlockA + 0x10, sim::kFlashBlockSize},
      {"erase of part of a block", true, kBlockA, 0x800},
      {"erase below the flash", true, sim::kFlashBase - sim::kFlashBlockSize, sim::kFlashBlockSize},
      {"write past 4 GB", false, 0xFFFFFFFE, 4},
      {"write below the flash", false, sim::kFlashBase - 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.ClearLogs();
    std::vector<uint8_t> data(c.size, 0x00);
    EXPECT_EQ(c.erase ? Erase(c.address, c.size) : m.FlashWrite(c.address, c.size, data.data()), EFI_DEVICE_ERROR);
    EXPECT_EQ(byte(kBlockA), 0x11);
    EXPECT_EQ(byte(0xFFFFFFFF), 0xFF);
    ASSERT_EQ(flash().log.size(), 1u);
    EXPECT_EQ(flash().log[0].result, sim::FlashResult::Refused);
    EXPECT_TRUE(flash().use.empty());
  }
}

// Which of five erases (or writes) fail, for each value of the fault knob.
TEST_F(FlashModelTest, FaultKnobsFailEveryOperationOrOnlyTheNth) {
  const struct {
    const char* value;
    std::vector<bool> fails;
  } cases[] = {
      {"off", {false, false, false, false, false}}, {"on", {true, true, true, true, true}},
      {"1", {true, false, false, false, false}},    {"3", {false, false, true, false, false}},
      {"9", {false, false, false, false, false}},
  };
  for (const char* key : {"flash.fail-erase", "flash.fail-write"}) {
    bool erase = std::string(key) == "flash.fail-erase";
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << key << " " << c.value);
      Knob(key, c.value);
      m.PowerOn();  // counts start at power-on
      for (size_t i = 0; i < c.fails.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "operation " << i + 1);
        flash().Program(kBlockB, {0x5A});
        EFI_STATUS s = erase ? Erase(kBlockB) : Write(kBlockB, {0x0F});
        EXPECT_EQ(s, c.fails[i] ? EFI_DEVICE_ERROR : EFI_SUCCESS);
        EXPECT_EQ(byte(kBlockB), c.fails[i] ? 0x5A : erase ? 0xFF : 0x0A);
        EXPECT_EQ(flash().log.back().result, c.fails[i] ? sim::FlashResult::Failed : sim::FlashResult::Done);
      }
      // The other kind of operation is not affected.
      EXPECT_EQ(erase ? Write(kBlockB, {0x00}) : Erase(kBlockB), EFI_SUCCESS);
    }
  }
  EXPECT_NE(sim::SetKnob(m, "flash.fail-erase", "0"), "");
  EXPECT_NE(sim::SetKnob(m, "flash.fail-write", "sometimes"), "");
}

// An ignored erase answers success and leaves the block as it was; a write
// over it then programs old & new.
TEST_F(FlashModelTest, IgnoredEraseReportsSuccessAndKeepsTheBlock) {
  Knob("flash.erase-ignored", "2");
  m.PowerOn();
  flash().Program(kBlockB, {0x5A});
  ASSERT_EQ(Erase(kBlockB), EFI_SUCCESS);
  EXPECT_EQ(byte(kBlockB), 0xFF);
  flash().Program(kBlockB, {0x5A});
  m.ClearLogs();
  EXPECT_EQ(Erase(kBlockB), EFI_SUCCESS);
  EXPECT_EQ(byte(kBlockB), 0x5A);
  EXPECT_EQ(use(kBlockB).erases, 0u);
  ASSERT_EQ(Write(kBlockB, {0xA5}), EFI_SUCCESS);
  EXPECT_EQ(byte(kBlockB), 0x00);
  EXPECT_EQ(use(kBlockB).dirty_writes, 1u);
  EXPECT_EQ(Erase(kBlockB), EFI_SUCCESS);
  EXPECT_EQ(byte(kBlockB), 0xFF) << "only the second erase is ignored";
}

// A failed erase leaves its N counted: the log being cleared does not move it.
TEST_F(FlashModelTest, NthFailureCountsFromPowerOnNotFromTheLastClear) {
  Knob("flash.fail-erase", "2");
  m.PowerOn();
  ASSERT_EQ(Erase(kBlockA), EFI_SUCCESS);
  m.ClearLogs();
  EXPECT_EQ(Erase(kBlockA), EFI_DEVICE_ERROR);
  EXPECT_EQ(use(kBlockA).erases, 0u);
}

TEST_F(FlashModelTest, PowerCutAfterAnEraseLeavesTheBlockErasedAndLosesTheWrite) {
  Knob("flash.power-cut", "2");
  m.PowerOn();
  flash().Program(kBlockA + 0x5F2, {0x8D});
  flash().Program(kBlockB + 0x100, {0x42});
  ASSERT_EQ(Erase(kBlockA), EFI_SUCCESS);  // the first erase: power stays on
  ASSERT_EQ(Write(kBlockA, {0x01}), EFI_SUCCESS);
  ASSERT_EQ(Erase(kBlockB), EFI_SUCCESS);  // the second: done, then the power fails
  EXPECT_TRUE(all_erased(kBlockB));
  std::vector<uint8_t> record(sim::kFlashBlockSize, 0x00);
  EXPECT_EQ(m.FlashWrite(kBlockB, record.size(), record.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Erase(kBlockA), EFI_DEVICE_ERROR);
  EXPECT_TRUE(all_erased(kBlockB)) << "a write after the power cut reached the flash";
  EXPECT_EQ(byte(kBlockA), 0x01) << "an erase after the power cut reached the flash";
  ASSERT_EQ(flash().log.size(), 5u);
  EXPECT_EQ(flash().log[3].result, sim::FlashResult::PowerLost);
  EXPECT_EQ(flash().log[4].result, sim::FlashResult::PowerLost);
  EXPECT_EQ(use(kBlockB).erases, 1u);
  EXPECT_EQ(use(kBlockB).writes, 0u);

  // The next power-on keeps what the flash holds and brings it back.
  m.Reboot();
  EXPECT_TRUE(all_erased(kBlockB));
  EXPECT_EQ(byte(kBlockA), 0x01);
  EXPECT_EQ(Write(kBlockB, {0x33}), EFI_SUCCESS);
  EXPECT_EQ(byte(kBlockB), 0x33);
}

TEST_F(FlashModelTest, FailingServiceNeverReachesTheFlash) {
  Knob("service.flash", "failing");
  flash().Program(kBlockA, {0x11});
  EXPECT_EQ(Erase(kBlockA), EFI_DEVICE_ERROR);
  EXPECT_EQ(Write(kBlockA, {0x00}), EFI_DEVICE_ERROR);
  EXPECT_EQ(byte(kBlockA), 0x11);
  EXPECT_TRUE(flash().log.empty());
}

}  // namespace
