// The two block rewrites through the SMM flash service and the SMM pool:
// the key record with its one-time backup and CMOS bit, the one-shot flag
// of block A, and what each leaves in flash and CMOS when the pool, the
// erase, the write or the power fails.
#include <cstdint>
#include <string>
#include <vector>

#include "hw/flash_rewrite.h"
#include "sim/devices/cmos_regs.h"
#include "sim/knobs.h"
#include "unit/machine_fixture.h"

namespace {

constexpr uint64_t kBlockA = 0xFFB18000;
constexpr uint64_t kBlockB = 0xFFB19000;
constexpr uint64_t kBlockSize = 4096;
constexpr uint64_t kRecord = 0x100;
constexpr uint64_t kBackup = 0x140;
constexpr uint64_t kRecordSize = 64;
constexpr uint64_t kFlag = 0x5F2;
constexpr uint8_t kBackupBit = 0x20;  // CMOS bank 1 index 0x6B bit 5
constexpr unsigned kBackupIndex = 0x6B;

using Bytes = std::vector<uint8_t>;

Bytes Pattern(uint8_t seed) {
  Bytes b(kBlockSize);
  for (uint64_t i = 0; i < kBlockSize; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return b;
}

Bytes Record(uint8_t seed) {
  Bytes r(kRecordSize);
  for (uint64_t i = 0; i < kRecordSize; ++i) r[i] = static_cast<uint8_t>(seed ^ (i * 13));
  return r;
}

Bytes Slice(const Bytes& b, uint64_t at, uint64_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// A knob that makes a rewrite fail, and the value that takes the fault away.
struct Fault {
  const char* knob;
  const char* value;
  const char* clear;
};

class FlashRewriteTest : public MachineTest {
 protected:
  void SetUp() override { PowerOnWith(nullptr); }

  // A fresh machine whose blocks hold patterns and the armed flag, with
  // the fault set after start-up.
  void PowerOnWith(const Fault* fault) {
    m.PowerOn();
    ASSERT_EQ(Boot().inner_status, 0u);
    Attach();
    m.dev().flash.Program(kBlockA, Pattern(1));
    m.dev().flash.Program(kBlockA + kFlag, {0x8D});
    m.dev().flash.Program(kBlockB, Pattern(2));
    if (fault != nullptr) Knob(fault->knob, fault->value);
    m.ClearLogs();
  }

  Bytes block(uint64_t at) { return m.ReadBytes(at, kBlockSize); }
  bool erased(uint64_t at) { return block(at) == Bytes(kBlockSize, 0xFF); }
  bool backup_bit() const { return (cmos(1, kBackupIndex) & kBackupBit) != 0; }
  bool high_sum_valid() const {
    const sim::CmosSumLayout& r = sim::kCmosSumHigh;
    uint16_t s = 0;
    for (unsigned i = r.first; i <= r.last; ++i) s = static_cast<uint16_t>(s + cmos(1, i));
    return s == (cmos(1, r.hi) << 8 | cmos(1, r.lo));
  }
  Bytes cmos_bank1() const { return Bytes(m.dev().cmos.bank[1].begin(), m.dev().cmos.bank[1].end()); }
  void Knob(const std::string& key, const std::string& value) { ASSERT_EQ(sim::SetKnob(m, key, value), "") << key; }

  EFI_STATUS Rewrite(const Bytes& r) { return hw::RewriteKeyRecord(r.size(), r.data()); }

  // Flash-service operations since the clear, "E 0x..." or "W 0x...".
  std::vector<std::string> flash_ops() const {
    std::vector<std::string> out;
    for (const sim::FlashOp& op : m.dev().flash.log)
      out.push_back((op.erase ? "E " : "W ") + std::to_string(op.address) + " " + std::to_string(op.size));
    return out;
  }
  static std::string Op(char kind, uint64_t address) {
    return std::string(1, kind) + " " + std::to_string(address) + " " + std::to_string(kBlockSize);
  }
  int pool_calls(const char* operation) const {
    int n = 0;
    for (const sim::ServiceCall& c : m.service_calls())
      if (c.service == "smst" && c.operation == operation) ++n;
    return n;
  }
};

// The first rewrite keeps the record it replaces at 0x140 and sets the CMOS
// bit with its sum; the second leaves the backup and the CMOS alone. Every
// other byte of the block is written back as it was.
TEST_F(FlashRewriteTest, FirstRewriteKeepsTheBackupAndTheSecondLeavesIt) {
  const Bytes before = block(kBlockB), r1 = Record(0x11), r2 = Record(0x22);
  ASSERT_FALSE(backup_bit());
  ASSERT_EQ(Rewrite(r1), EFI_SUCCESS);
  Bytes want = before;
  std::copy(before.begin() + kRecord, before.begin() + kRecord + kRecordSize, want.begin() + kBackup);
  std::copy(r1.begin(), r1.end(), want.begin() + kRecord);
  EXPECT_EQ(block(kBlockB), want);
  EXPECT_TRUE(backup_bit());
  EXPECT_TRUE(high_sum_valid());
  EXPECT_EQ(flash_ops(), (std::vector<std::string>{Op('E', kBlockB), Op('W', kBlockB)}));
  EXPECT_EQ(pool_calls("AllocatePool"), 1);
  EXPECT_EQ(pool_calls("FreePool"), 1);

  const Bytes cmos_before = cmos_bank1();
  m.ClearLogs();
  ASSERT_EQ(Rewrite(r2), EFI_SUCCESS);
  std::copy(r2.begin(), r2.end(), want.begin() + kRecord);
  EXPECT_EQ(block(kBlockB), want);
  EXPECT_EQ(cmos_bank1(), cmos_before);
  EXPECT_EQ(count(sim::AccessKind::IoWrite, sim::kCmosBank1Data), 0u);
  EXPECT_EQ(m.dev().flash.use[kBlockB].dirty_writes, 0u);
}

// A shorter length replaces only its bytes; the backup covers as many.
TEST_F(FlashRewriteTest, LengthBoundsTheReplacedAndTheBackedUpBytes) {
  const Bytes before = block(kBlockB);
  const Bytes r = Record(0x33);
  ASSERT_EQ(hw::RewriteKeyRecord(5, r.data()), EFI_SUCCESS);
  Bytes want = before;
  std::copy(before.begin() + kRecord, before.begin() + kRecord + 5, want.begin() + kBackup);
  std::copy(r.begin(), r.begin() + 5, want.begin() + kRecord);
  EXPECT_EQ(block(kBlockB), want);
  // More than the record is refused before anything is touched.
  m.ClearLogs();
  Bytes big(kRecordSize + 1, 0);
  EXPECT_EQ(hw::RewriteKeyRecord(big.size(), big.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(block(kBlockB), want);
  EXPECT_TRUE(flash_ops().empty());
}

// Every way a rewrite fails: the status, what the block holds, which
// operations were issued, and the CMOS left as it was, so the next rewrite
// (after a restart) still takes the backup of what the record then holds.
TEST_F(FlashRewriteTest, FailedRewriteReportsItsStatusAndLeavesTheBackupOpen) {
  enum class After { Unchanged, Erased, Merged };
  struct Case {
    Fault fault;
    EFI_STATUS status;
    After after;
    std::vector<char> ops;
  };
  const Case cases[] = {
      {{"smm-pool.allocate", "fails", "works"}, EFI_OUT_OF_RESOURCES, After::Unchanged, {}},
      {{"smm-pool.allocate", "null", "works"}, EFI_OUT_OF_RESOURCES, After::Unchanged, {}},
      {{"flash.fail-erase", "1", "off"}, EFI_DEVICE_ERROR, After::Unchanged, {'E'}},
      {{"flash.fail-write", "1", "off"}, EFI_DEVICE_ERROR, After::Erased, {'E', 'W'}},
      {{"flash.power-cut", "1", "off"}, EFI_DEVICE_ERROR, After::Erased, {'E', 'W'}},
      {{"flash.erase-ignored", "1", "off"}, EFI_DEVICE_ERROR, After::Merged, {'E', 'W'}},
      {{"service.flash", "failing", "present"}, EFI_DEVICE_ERROR, After::Unchanged, {}},  // never reaches the flash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault.knob) + " " + c.fault.value);
    PowerOnWith(&c.fault);
    const Bytes before = block(kBlockB), cmos_before = cmos_bank1(), r = Record(0x44);

    EXPECT_EQ(Rewrite(r), c.status);
    switch (c.after) {
      case After::Unchanged: EXPECT_EQ(block(kBlockB), before); break;
      case After::Erased: EXPECT_TRUE(erased(kBlockB)); break;
      case After::Merged: {
        Bytes want = before;  // programming over the old bytes only clears bits
        for (uint64_t i = 0; i < kRecordSize; ++i) {
          want[kBackup + i] &= before[kRecord + i];
          want[kRecord + i] &= r[i];
        }
        EXPECT_EQ(block(kBlockB), want);
        break;
      }
    }
    std::vector<std::string> ops;
    for (char k : c.ops) ops.push_back(Op(k, kBlockB));
    EXPECT_EQ(flash_ops(), ops);
    EXPECT_EQ(cmos_bank1(), cmos_before);
    const bool allocated = std::string(c.fault.knob) != "smm-pool.allocate";
    EXPECT_EQ(pool_calls("FreePool"), allocated ? 1 : 0);

    // Restarted without the fault: the next rewrite backs up what the
    // record holds now.
    Knob(c.fault.knob, c.fault.clear);
    m.Reboot();
    Attach();
    const Bytes now = block(kBlockB);
    ASSERT_EQ(Rewrite(r), EFI_SUCCESS);
    EXPECT_EQ(Slice(block(kBlockB), kBackup, kRecordSize), Slice(now, kRecord, kRecordSize));
    EXPECT_EQ(Slice(block(kBlockB), kRecord, kRecordSize), r);
    EXPECT_TRUE(backup_bit());
    EXPECT_TRUE(high_sum_valid());
  }
}

// The flag byte becomes 0 and nothing else of block A changes.
TEST_F(FlashRewriteTest, ClearArmedFlagChangesOnlyTheFlag) {
  Bytes want = block(kBlockA);
  want[kFlag] = 0;
  const Bytes b = block(kBlockB), cmos_before = cmos_bank1();
  hw::ClearArmedFlag();
  EXPECT_EQ(block(kBlockA), want);
  EXPECT_EQ(block(kBlockB), b);
  EXPECT_EQ(cmos_bank1(), cmos_before);
  EXPECT_EQ(flash_ops(), (std::vector<std::string>{Op('E', kBlockA), Op('W', kBlockA)}));
  EXPECT_EQ(pool_calls("FreePool"), 1);
}

// Its write is issued whatever the erase answered: over the unerased block
// it still clears the flag alone. A power cut after the erase leaves block
// A erased; no pool buffer means no flash operation at all.
TEST_F(FlashRewriteTest, ClearArmedFlagUnderFaults) {
  enum class After { Cleared, Erased, Unchanged };
  struct Case {
    Fault fault;
    After after;
    std::vector<char> ops;
  };
  const Case cases[] = {
      {{"flash.fail-erase", "1", "off"}, After::Cleared, {'E', 'W'}},
      {{"flash.erase-ignored", "1", "off"}, After::Cleared, {'E', 'W'}},
      {{"flash.fail-write", "1", "off"}, After::Erased, {'E', 'W'}},
      {{"flash.power-cut", "1", "off"}, After::Erased, {'E', 'W'}},
      {{"smm-pool.allocate", "fails", "works"}, After::Unchanged, {}},
      {{"smm-pool.allocate", "null", "works"}, After::Unchanged, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault.knob) + " " + c.fault.value);
    PowerOnWith(&c.fault);
    const Bytes before = block(kBlockA);
    hw::ClearArmedFlag();
    Bytes want = before;
    want[kFlag] = 0;
    switch (c.after) {
      case After::Cleared: EXPECT_EQ(block(kBlockA), want); break;
      case After::Erased: EXPECT_TRUE(erased(kBlockA)); break;
      case After::Unchanged: EXPECT_EQ(block(kBlockA), before); break;
    }
    std::vector<std::string> ops;
    for (char k : c.ops) ops.push_back(Op(k, kBlockA));
    EXPECT_EQ(flash_ops(), ops);
    EXPECT_EQ(pool_calls("FreePool"), c.ops.empty() ? 0 : 1);
    Knob(c.fault.knob, c.fault.clear);
  }
}

}  // namespace
