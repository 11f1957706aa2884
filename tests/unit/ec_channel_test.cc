// EC channel: the port pair and skip bit of ECRAM[0x08], the handshake with
// a stale byte, slow and dead ECs, and the smart-battery transaction.
#include <cstdint>
#include <vector>

#include "hw/ec_channel.h"
#include "sim/devices/ec_regs.h"
#include "unit/machine_fixture.h"

namespace {

using sim::AccessKind;

// One byte sent to the EC, without its port, so the same expected sequence serves both port pairs.
struct Sent {
  bool command;
  uint8_t byte;
  bool operator==(const Sent&) const = default;
};
// Lets a failed comparison print entries such as "cmd 0x91". The cast to int prints a number
// instead of a character, and std::dec puts the stream back for later output.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << (s.command ? "cmd 0x" : "0x") << std::hex << int(s.byte) << std::dec;
}

class EcTest : public MachineTest {
 protected:
  // Attaches without booting, so the EC log and access counts hold no boot traffic.
  EcTest() { Attach(); }

  sim::EcState& ec() { return m.dev().ec; }
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    for (const sim::EcLogEntry& e : ec().log) out.push_back({e.command, e.byte});
    return out;
  }
  uint64_t port_accesses(uint16_t port) const {
    return count(AccessKind::IoRead, port) + count(AccessKind::IoWrite, port);
  }
  uint64_t all_ec_port_accesses() const {
    uint64_t n = 0;
    for (uint16_t port : sim::kEcPorts) n += port_accesses(port);
    return n;
  }
  // Register reads (command 0x90) of one EC register, from the EC's log.
  size_t register_reads(uint8_t reg) {
    size_t n = 0;
    const auto& log = ec().log;
    for (size_t i = 0; i + 1 < log.size(); ++i)
      if (log[i].command && log[i].byte == 0x90 && !log[i + 1].command && log[i + 1].byte == reg) ++n;
    return n;
  }
};

// --- Port pair and skip bit ---

TEST_F(EcTest, ControlByteChoosesThePortPair) {
  const struct {
    uint8_t control;
    uint16_t command, data, other_command, other_data;
  } cases[] = {
      {0x00, 0x66, 0x62, 0x6C, 0x68},
      {0x04, 0x6C, 0x68, 0x66, 0x62},
      {0xDB, 0x66, 0x62, 0x6C, 0x68},  // every bit but 2 and 5
      {0xDF, 0x6C, 0x68, 0x66, 0x62},  // every bit but 5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ECRAM[0x08] = 0x" << std::hex << int(c.control));
    m.ClearLogs();
    ec().ram[0x08] = c.control;
    hw::EcWrite(0xB6, 0x5A);
    EXPECT_EQ(hw::EcRead(0xB6), 0x5A);
    ec().features = 0x3C;
    EXPECT_EQ(hw::EcCommandRead(0x98), 0x3C);
    hw::EcCommandWrite(0x88, 0x01);
    hw::EcCommand(0x55);
    EXPECT_EQ(ec().regs[0xB6], 0x5A);
    EXPECT_EQ(sent(), (std::vector<Sent>{{true, 0x91},
                                         {false, 0xB6},
                                         {false, 0x5A},
                                         {true, 0x90},
                                         {false, 0xB6},
                                         {true, 0x98},
                                         {true, 0x88},
                                         {false, 0x01},
                                         {true, 0x55}}));
    for (const sim::EcLogEntry& e : ec().log) EXPECT_EQ(e.port, e.command ? c.command : c.data);
    EXPECT_GT(count(AccessKind::IoRead, c.command), 0u);
    EXPECT_EQ(count(AccessKind::IoRead, c.data), 2u);  // the two answers
    EXPECT_EQ(port_accesses(c.other_command) + port_accesses(c.other_data), 0u);
  }
}

TEST_F(EcTest, ControlByteIsReadAfreshForEveryOperation) {
  ec().ram[0x08] = 0x00;
  hw::EcWrite(0x93, 0x01);
  ec().ram[0x08] = 0x04;
  hw::EcWrite(0x93, 0x02);
  ec().ram[0x08] = 0x20;
  hw::EcWrite(0x93, 0x03);
  ASSERT_EQ(ec().log.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ec().log[i].port, i == 0 ? 0x66 : 0x62);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(ec().log[i].port, i == 3 ? 0x6C : 0x68);
  EXPECT_EQ(ec().regs[0x93], 0x02);
  EXPECT_EQ(count(AccessKind::MemRead, sim::kEcRamWindowBase + sim::kEcRamControl), 3u);
}

TEST_F(EcTest, SkipBitTouchesNoPortAndReadsAnswerZero) {
  // 0x24 and 0xFF also set bit 2, so the skip bit has to win over the choice of port pair.
  for (uint8_t control : {0x20, 0x24, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(control));
    m.ClearLogs();
    ec().ram[0x08] = control;
    // Non-zero contents make sure that an answer of 0 cannot have come from the EC, and that a
    // write getting through would be seen.
    ec().regs[0xB6] = 0x77;
    ec().features = 0x0C;
    EXPECT_EQ(hw::EcRead(0xB6), 0);
    hw::EcWrite(0xB6, 0x11);
    EXPECT_EQ(hw::EcCommandRead(0x98), 0);
    hw::EcCommandWrite(0x97, 0x00);
    hw::EcCommand(0x55);
    EXPECT_EQ(ec().regs[0xB6], 0x77);
    EXPECT_EQ(ec().features, 0x0C);
    EXPECT_TRUE(ec().log.empty());
    EXPECT_EQ(all_ec_port_accesses(), 0u);
  }
}

// --- Handshake ---

TEST_F(EcTest, StaleOutputByteIsDrainedBeforeTheCommand) {
  ec().features = 0x5C;
  // Without the drain, 0xEE would already be waiting in the output buffer and would be taken for
  // the answer to 0x98.
  sim::EcPutStaleByte(&ec(), 0xEE);
  EXPECT_EQ(hw::EcCommandRead(0x98), 0x5C);
  EXPECT_EQ(count(AccessKind::IoRead, 0x62), 2u);  // the stale byte, then the answer
  EXPECT_EQ(sent(), (std::vector<Sent>{{true, 0x98}}));

  // The same again for a register read, which sends a second byte before its answer.
  sim::EcPutStaleByte(&ec(), 0xEE);
  ec().regs[0x61] = 0x80;
  EXPECT_EQ(hw::EcRead(0x61), 0x80);
}

// A command without an answer still starts clean.
TEST_F(EcTest, StaleByteIsDrainedBeforeACommandWithoutAnswer) {
  sim::EcPutStaleByte(&ec(), 0xEE);
  hw::EcCommand(0x55);
  EXPECT_EQ(count(AccessKind::IoRead, 0x62), 1u);
  EXPECT_EQ(sent(), (std::vector<Sent>{{true, 0x55}}));
}

// Bytes from outside the driver reach the EC but stay out of its log: an
// outside register read (0x90 0x61) leaves its answer pending, the driver's
// next command drains it, and the log holds the driver's bytes alone.
TEST_F(EcTest, LogHoldsOnlyTheDriversBytes) {
  ec().regs[0x61] = 0xA5;
  ec().regs[0x84] = 0x0D;
  m.ExternalIoWrite(0x66, 0x90, 1);
  m.ExternalIoWrite(0x62, 0x61, 1);
  EXPECT_TRUE(ec().log.empty());
  EXPECT_EQ(m.ExternalIoRead(0x66, 1) & 0x01, 0x01u) << "the outside command was not taken";
  EXPECT_EQ(hw::EcRead(0x84), 0x0D);
  EXPECT_EQ(count(AccessKind::IoRead, 0x62), 2u);  // the outside answer drained, then the driver's own
  EXPECT_EQ(sent(), (std::vector<Sent>{{true, 0x90}, {false, 0x84}}));
  m.ExternalIoWrite(0x6C, 0x55, 1);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(EcTest, SlowEcIsWaitedFor) {
  ec().faults.ibf_delay_ns = 40'000;
  ec().faults.obf_delay_ns = 100'000;
  ec().regs[0x84] = 0x0D;
  EXPECT_EQ(hw::EcRead(0x84), 0x0D);
  hw::EcWrite(0x93, 0x41);
  EXPECT_EQ(ec().regs[0x93], 0x41);
  // Each byte taken costs about 40 status reads at 1 us each.
  EXPECT_GE(count(AccessKind::IoRead, 0x66), 5u * 40u);
}

// A stuck input buffer: the operation gives up after 65,536 status reads,
// writes nothing, and a read answers 0.
TEST_F(EcTest, StuckInputBufferAbandonsTheOperation) {
  ec().faults.stuck_ibf = true;
  ec().regs[0xB6] = 0x77;
  const struct {
    const char* name;
    uint8_t (*op)();
  } ops[] = {
      {"EcRead", [] { return hw::EcRead(0xB6); }},
      {"EcWrite",
       [] {
         hw::EcWrite(0xB6, 0x11);
         return uint8_t{0};
       }},
      {"EcCommandRead", [] { return hw::EcCommandRead(0x98); }},
      {"EcCommandWrite",
       [] {
         hw::EcCommandWrite(0x97, 0);
         return uint8_t{0};
       }},
      {"EcCommand",
       [] {
         hw::EcCommand(0x55);
         return uint8_t{0};
       }},
  };
  for (const auto& o : ops) {
    SCOPED_TRACE(o.name);
    m.ClearLogs();
    EXPECT_EQ(o.op(), 0);
    EXPECT_EQ(count(AccessKind::IoRead, 0x66), hw::kEcIbfWaitReads);
    EXPECT_EQ(count(AccessKind::IoWrite, 0x66) + port_accesses(0x62), 0u);
  }
  EXPECT_EQ(ec().regs[0xB6], 0x77);
}

// An EC that never raises OBF: after 0xFFFFFF status reads the data port is
// read anyway and its content returned.
TEST_F(EcTest, NeverSetOutputBufferIsReadAfterTheBound) {
  ec().faults.obf_never = true;
  ec().features = 0x2C;
  EXPECT_EQ(hw::EcCommandRead(0x98), 0x2C);
  // Prepare: one IBF read and one OBF read; the command: one IBF read; then the OBF wait.
  EXPECT_EQ(count(AccessKind::IoRead, 0x66), 3u + 0xFFFFFFu);
  EXPECT_EQ(count(AccessKind::IoRead, 0x62), 1u);
}

TEST_F(EcTest, RamWindowIsPlainSingleByteMemory) {
  hw::EcRamWrite(0x41, 0x81);
  EXPECT_EQ(ec().ram[0x41], 0x81);
  ec().ram[0xA3] = 0x5E;
  EXPECT_EQ(hw::EcRamRead(0xA3), 0x5E);
  // A count of one at the exact address shows a single access per call, at the offset added to
  // 0xFF700100.
  EXPECT_EQ(count(AccessKind::MemWrite, 0xFF700141), 1u);
  EXPECT_EQ(count(AccessKind::MemRead, 0xFF7001A3), 1u);
  EXPECT_EQ(all_ec_port_accesses(), 0u);
}

// --- Smart-battery transaction ---

TEST_F(EcTest, SmbusCallThatCompletesAtOnceDelaysOnceAndPollsOnce) {
  m.dev().sysctl.toggle_stuck = true;  // each RefreshDelay(10) is then exactly 10 x 67 x 255 reads
  ec().battery.words[0x17] = 0x0123;
  EXPECT_EQ(hw::EcSmbusCall(0x17, 0x09), 0x80);
  EXPECT_EQ(sent(), (std::vector<Sent>{{true, 0x91},
                                       {false, 0x62},
                                       {false, 0x16},
                                       {true, 0x91},
                                       {false, 0x63},
                                       {false, 0x17},
                                       {true, 0x91},
                                       {false, 0x60},
                                       {false, 0x09},
                                       {true, 0x90},
                                       {false, 0x60},
                                       {true, 0x90},
                                       {false, 0x61}}));
  EXPECT_EQ(count(AccessKind::IoRead, 0x61), 10u * 67 * 255);
  EXPECT_EQ(ec().regs[0x64], 0x23);
  EXPECT_EQ(ec().regs[0x65], 0x01);
}

TEST_F(EcTest, SmbusCallPollsUntilTheProtocolRegisterClears) {
  m.dev().sysctl.toggle_stuck = true;
  // One poll more than the busy ones, since the last has to find the register clear.
  const struct {
    int busy_polls;
    size_t polls;
  } cases[] = {{1, 2}, {3, 4}, {12, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy_polls);
    m.ClearLogs();
    ec().faults.smbus_polls = c.busy_polls;
    EXPECT_EQ(hw::EcSmbusCall(0x20, 0x0B), 0x80);
    EXPECT_EQ(register_reads(0x60), c.polls);
    EXPECT_EQ(register_reads(0x61), 1u);
    // Every poll has its own delay before it, so 3 busy polls cost 4 delays, or 683,400 reads.
    EXPECT_EQ(count(AccessKind::IoRead, 0x61), c.polls * 10 * 67 * 255);
    EXPECT_EQ(ec().regs[0x84], 5);  // "SANYO"
  }
}

TEST_F(EcTest, SmbusCallThatNeverCompletesReturnsAfter600Polls) {
  ec().faults.smbus_polls = -1;
  ec().faults.smbus_status = 0x1A;
  uint64_t start = m.clock().now_ns();
  // The status register never reads done: it holds 0 until the end the
  // transaction never reaches.
  EXPECT_EQ(hw::EcSmbusCall(0x1B, 0x09), 0);
  EXPECT_EQ(register_reads(0x60), 600u);
  EXPECT_EQ(register_reads(0x61), 1u);
  EXPECT_NE(ec().regs[0x60], 0);
  // 600 delays of about 10 ms each.
  EXPECT_GE(m.clock().now_ns() - start, 600ull * 10 * 67 * sim::kRefreshHalfPeriodNs);
}

// An EC that does not answer a poll cannot report the transaction's end:
// it is given up at that poll with status 0, after one answer bound (16.8 s)
// rather than 600 of them, and the status register is not read.
TEST_F(EcTest, SmbusCallWhosePollGoesUnansweredEndsThere) {
  const struct {
    const char* name;
    bool obf_never;
    uint64_t obf_delay_ns;
    int smbus_polls;  // -1: the transaction never ends (register 0x60 stays busy)
  } cases[] = {
      {"OBF never raised", true, 0, 0},
      // The data port then keeps the busy protocol byte: without the stop
      // this was 600 polls of 16.8 s each.
      {"OBF never raised, transaction never ends", true, 0, -1},
      {"answer after the bound", false, 30'000'000'000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.ClearLogs();
    ec().faults.obf_never = c.obf_never;
    ec().faults.obf_delay_ns = c.obf_delay_ns;
    ec().faults.smbus_polls = c.smbus_polls;
    ec().faults.smbus_status = sim::kSmbStatusDone;
    uint64_t start = m.clock().now_ns();
    EXPECT_EQ(hw::EcSmbusCall(0x17, 0x09), 0);
    EXPECT_EQ(register_reads(0x60), 1u);
    EXPECT_EQ(register_reads(0x61), 0u);
    EXPECT_LT(count(AccessKind::IoRead, 0x66), 2u * 0xFFFFFF);
    EXPECT_LT(m.clock().now_ns() - start, 20'000'000'000u);
  }
}

TEST_F(EcTest, SmbusCallWithTheEcSkippedDelaysOncePollsOnceAndAnswersZero) {
  m.dev().sysctl.toggle_stuck = true;
  ec().ram[0x08] = 0x20;
  // A skipped register read answers 0, which looks like a cleared protocol register, so the first
  // poll ends the loop. The status read is skipped as well and gives 0, unlike the 0x80 of a
  // completed call.
  EXPECT_EQ(hw::EcSmbusCall(0x17, 0x09), 0);
  EXPECT_EQ(count(AccessKind::IoRead, 0x61), 10u * 67 * 255);
  EXPECT_EQ(all_ec_port_accesses(), 0u);
  EXPECT_TRUE(ec().log.empty());
}

}  // namespace
