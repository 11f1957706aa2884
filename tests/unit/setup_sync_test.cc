// Setup-option synchronisation through commands 0x17, 0x8A, 0x8B and 0x87:
// option bytes between the mailbox, CMOS bank 1 and the Setup variable.
#include <unistd.h>

#include <filesystem>

#include "platform/guids.h"
#include "sim/state_dir.h"
#include "unit/mailbox_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Mailbox bytes a read never writes.
constexpr unsigned kUnusedBytes[] = {34, 35, 36, 39, 40, 41, 44, 47, 57, 58, 59, 60, 61, 62, 63, 64, 65};

// Helpers that put option bytes into the mailbox and issue one request. M[32] holds the command
// and the option bytes start at M[34], where 0xFF means "leave this option alone". A test that
// needs known data bytes must fill them before calling Run, because Run stores the mode in M[34].
class SetupSyncTest : public MailboxTest {
 protected:
  // The mode byte shares M[34] with the data area, so it does not survive a read: the read tests
  // expect 0xFF there afterwards. Return value 1 together with a cleared M[32] marks the request
  // as handled.
  void Run(uint8_t command, uint8_t mode) {
    set_mbox(34, mode);
    set_mbox(32, command);
    EXPECT_EQ(Call(0x02), 1);
    EXPECT_EQ(mbox(32), 0);
  }
  // A write of only the given option bytes.
  void Write(std::initializer_list<std::pair<unsigned, uint8_t>> options) {
    // Every option starts as unset, so leftovers from an earlier call cannot add writes that the
    // test did not ask for.
    fill_data(0xFF);
    for (auto [off, v] : options) set_mbox(off, v);
    set_mbox(32, 0x8B);
    EXPECT_EQ(Call(0x02), 1);
  }
  // Adding one to the low checksum byte, with 0xFF wrapping to 0x00, turns a valid sum into an
  // invalid one. A later valid sum then proves a refresh, and an unchanged one proves there was
  // none.
  void CorruptLowSum() { set_cmos(1, 0x0D, static_cast<uint8_t>(cmos(1, 0x0D) + 1)); }
  // Looks at the stored variable rather than the SetupData copy in memory. 0xEE stands for a
  // missing or too short variable and cannot be mistaken for the 0 or 1 that the options store.
  uint8_t variable_byte(unsigned off) const {
    const sim::Variable* v = const_cast<sim::Machine&>(m).variables().Find(u"Setup", guids::kSetupVariable);
    return v == nullptr || off >= v->data.size() ? 0xEE : v->data[off];
  }
  // Counts bytes stored through the bank 1 data port. Index selections go to port 0x72 and are
  // left out, so one CMOS byte written counts as one.
  uint64_t data_port_writes() const { return count(sim::AccessKind::IoWrite, 0x73); }
};

TEST_F(SetupSyncTest, ReadCurrentValues) {
  set_cmos(1, 0x00, 0x5A);  // bits 1, 3, 4, 6
  set_cmos(1, 0x01, 0x80);
  set_cmos(1, 0x03, 0x00);
  set_cmos(1, 0x04, 0x16);  // bits 2..4 = 5, bit 1 = 1
  set_setup(128, 0);
  set_setup(589, 7);
  for (uint8_t command : {0x17, 0x8A}) {
    // Starting from zeros shows that the 0xFF expected in the unused bytes is put there by the
    // command itself.
    fill_data(0x00);
    Run(command, 0);
    EXPECT_EQ(mbox(37), 0);
    // A set bit 1 is reported as 2, not 1. This matches the write side, where 2 sets the bit while
    // 1 means no action.
    EXPECT_EQ(mbox(38), 2);
    EXPECT_EQ(mbox(42), 0);
    EXPECT_EQ(mbox(43), 1);
    EXPECT_EQ(mbox(45), 1);
    EXPECT_EQ(mbox(46), 0);
    EXPECT_EQ(mbox(49), 1);
    EXPECT_EQ(mbox(50), 1);
    EXPECT_EQ(mbox(51), 0);
    EXPECT_EQ(mbox(55), 5);
    EXPECT_EQ(mbox(56), 1);
    // M[48] and M[53] both come from SetupData byte 128 and are inverted: 0 reads as 1, and a
    // nonzero value such as the 3 used below reads as 0. M[54] returns byte 589 unchanged.
    EXPECT_EQ(mbox(48), 1);
    EXPECT_EQ(mbox(53), 1);
    EXPECT_EQ(mbox(54), 7);
    EXPECT_EQ(mbox(52), 0);
    for (unsigned off : kUnusedBytes) EXPECT_EQ(mbox(off), 0xFF) << "M[" << off << "]";
  }
  set_setup(128, 3);
  Run(0x17, 0);
  EXPECT_EQ(mbox(48), 0);
  EXPECT_EQ(mbox(53), 0);
}

TEST_F(SetupSyncTest, ReadDefaults) {
  m.dev().flash.Program(0xFFEC3000, {0x25});  // bits 0, 2, 5
  // With the CMOS byte at zero, the ones expected in M[37], M[42] and M[46] can only come from the
  // flash byte 0x25.
  set_cmos(1, 0x00, 0x00);
  // Both values of byte 128 must give the same answer: the defaults of M[48] and M[53] are 0 and 1
  // whatever SetupData holds, although a read of current values always makes the two equal.
  for (uint8_t setup128 : {0, 1}) {
    set_setup(128, setup128);
    set_setup(589, 0);
    set_mbox(814, 0x37);
    fill_data(0x00);
    Run(0x8A, 1);
    EXPECT_EQ(mbox(37), 1);
    EXPECT_EQ(mbox(38), 0);
    EXPECT_EQ(mbox(42), 1);
    EXPECT_EQ(mbox(43), 0);
    EXPECT_EQ(mbox(45), 0);
    EXPECT_EQ(mbox(46), 1);
    EXPECT_EQ(mbox(49), 0);
    EXPECT_EQ(mbox(50), 0x37);  // the mirror byte
    EXPECT_EQ(mbox(51), 1);
    EXPECT_EQ(mbox(55), 0);
    EXPECT_EQ(mbox(56), 1);
    EXPECT_EQ(mbox(48), 0);
    EXPECT_EQ(mbox(53), 1);
    EXPECT_EQ(mbox(54), 1);
    for (unsigned off : kUnusedBytes) EXPECT_EQ(mbox(off), 0xFF) << "M[" << off << "]";
  }
  // Bit 1 of the default byte reads as 2.
  m.dev().flash.Program(0xFFEC3000, {0x02});
  Run(0x8A, 1);
  EXPECT_EQ(mbox(38), 2);
}

// Mode 1 means different things to the two commands: 0x8A returns defaults, while 0x17 applies the
// option bytes just as 0x8B does.
TEST_F(SetupSyncTest, Command17WithMode1Writes) {
  fill_data(0xFF);
  set_mbox(37, 0);
  Run(0x17, 1);
  EXPECT_EQ(cmos(1, 0x00) & 1, 0);
  EXPECT_TRUE(low_sum_valid());
}

TEST_F(SetupSyncTest, EveryOptionUnsetChangesNothingButTheHeldOption) {
  // With a wrong sum in place, even a bare checksum refresh would change the bank and fail the
  // comparison below.
  CorruptLowSum();
  auto before = m.dev().cmos.bank[1];
  int gets = variable_calls("GetVariable"), sets = variable_calls("SetVariable");
  Write({{52, 3}});
  EXPECT_EQ(m.dev().cmos.bank[1], before);
  EXPECT_EQ(variable_calls("GetVariable"), gets);
  EXPECT_EQ(variable_calls("SetVariable"), sets);
  Run(0x17, 0);
  EXPECT_EQ(mbox(52), 3);
  // Values of 4 and more leave the held option byte.
  Write({{52, 4}});
  Run(0x17, 0);
  EXPECT_EQ(mbox(52), 3);
}

// Only the low two bits count: 0 clears, 2 sets, 1 and 3 do nothing. So 6 (binary 110) acts as 2
// and 4 (binary 100) acts as 0. An ignored value also leaves the checksum alone.
TEST_F(SetupSyncTest, TwoStateOptionLowBitsChooseTheAction) {
  struct {
    uint8_t value;
    bool touched;
    uint8_t bit1;
  } cases[] = {{1, false, 0}, {3, false, 0}, {6, true, 1}, {2, true, 1}, {0, true, 0}, {4, true, 0}};
  for (auto c : cases) {
    set_cmos(1, 0x00, 0x00);
    set_cmos(1, 0x0C, 0);
    set_cmos(1, 0x0D, 0x77);  // never a valid sum for these bytes
    Write({{38, c.value}});
    EXPECT_EQ((cmos(1, 0x00) >> 1) & 1, c.bit1) << "M[38] = " << int(c.value);
    if (c.touched)
      EXPECT_TRUE(low_sum_valid()) << "M[38] = " << int(c.value);
    else
      EXPECT_EQ(stored_sum(0x0C, 0x0D), 0x0077) << "M[38] = " << int(c.value);
  }
}

TEST_F(SetupSyncTest, UnchangedBitIsNotWrittenButTheChecksumIsRefreshed) {
  ASSERT_EQ(cmos(1, 0x00) & 1, 1);  // the default machine has bit 0 set
  CorruptLowSum();
  // The port count has to start from zero here, and again before the second write, for the exact
  // totals to hold.
  m.ClearLogs();
  Write({{37, 1}});
  EXPECT_EQ(data_port_writes(), 2u);  // the two checksum bytes only
  EXPECT_TRUE(low_sum_valid());
  m.ClearLogs();
  Write({{37, 0}});
  EXPECT_EQ(data_port_writes(), 3u);  // the option byte and the checksum
  EXPECT_EQ(cmos(1, 0x00) & 1, 0);
}

TEST_F(SetupSyncTest, OptionValueIsMaskedToItsField) {
  set_cmos(1, 0x00, 0x01);
  // An out-of-range value is not rejected: 2 & 1 is 0, so the bit is cleared. Likewise 0x0F & 7 is
  // 7, which shifted left by two gives 0x1C.
  Write({{37, 2}});
  EXPECT_EQ(cmos(1, 0x00) & 1, 0);
  set_cmos(1, 0x04, 0x00);
  Write({{55, 0x0F}});  // three bits: 7
  EXPECT_EQ(cmos(1, 0x04), 0x1C);
  EXPECT_TRUE(low_sum_valid());
}

TEST_F(SetupSyncTest, EveryCmosOptionReachesItsField) {
  struct {
    unsigned mailbox;
    uint8_t index, mask;
  } fields[] = {{37, 0x00, 0x01}, {42, 0x00, 0x04}, {43, 0x00, 0x08}, {45, 0x00, 0x10}, {46, 0x00, 0x20},
                {49, 0x00, 0x40}, {50, 0x01, 0x80}, {51, 0x03, 0x20}, {56, 0x04, 0x02}};
  for (auto f : fields) {
    // All four bytes are cleared in each round, so a write that lands in the wrong byte or bit
    // shows up. M[38] and M[55] are not in the table because 1 is not a plain single-bit "set" for
    // them.
    for (uint8_t index : {0x00, 0x01, 0x03, 0x04}) set_cmos(1, index, 0);
    Write({{f.mailbox, 1}});
    for (uint8_t index : {0x00, 0x01, 0x03, 0x04})
      EXPECT_EQ(cmos(1, index), index == f.index ? f.mask : 0) << "M[" << f.mailbox << "]";
    EXPECT_TRUE(low_sum_valid());
  }
}

// Each CMOS option changes its own field and no neighbouring bit: with every
// other bit set it clears only its field; with every other bit clear, an
// out-of-range value (0x7F) fills only its field.
TEST_F(SetupSyncTest, EveryCmosOptionLeavesTheNeighbouringBits) {
  struct {
    unsigned mailbox;
    uint8_t index, mask;
  } fields[] = {{37, 0x00, 0x01}, {42, 0x00, 0x04}, {43, 0x00, 0x08}, {45, 0x00, 0x10}, {46, 0x00, 0x20},
                {49, 0x00, 0x40}, {50, 0x01, 0x80}, {51, 0x03, 0x20}, {55, 0x04, 0x1C}, {56, 0x04, 0x02}};
  const uint8_t kIndexes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  for (auto f : fields) {
    for (auto [fill, value] : {std::pair<uint8_t, uint8_t>{0xFF, 0x00}, {0x00, 0x7F}}) {
      for (uint8_t index : kIndexes) set_cmos(1, index, fill);
      Write({{f.mailbox, value}});
      for (uint8_t index : kIndexes) {
        uint8_t want = index != f.index ? fill : static_cast<uint8_t>(fill ^ f.mask);
        EXPECT_EQ(cmos(1, index), want) << "M[" << f.mailbox << "] = 0x" << std::hex << int(value) << ", index 0x"
                                        << int(index);
      }
    }
  }
}

TEST_F(SetupSyncTest, CmosOptionsAreWrittenInTheirOrderThenTheChecksumOnce) {
  for (uint8_t index : {0x00, 0x01, 0x03, 0x04}) set_cmos(1, index, 0);
  RecordCmosWrites();
  Write({{37, 1}, {38, 2}, {42, 1}, {43, 1}, {45, 1}, {46, 1}, {49, 1}, {50, 1}, {51, 1}, {55, 5}, {56, 1}});
  uint16_t sum = cmos_sum(0x00, 0x0B);
  std::vector<CmosByteWrite> want = {{0x00, 0x01},
                                     {0x04, 0x14},
                                     {0x04, 0x16},
                                     {0x00, 0x03},
                                     {0x00, 0x07},
                                     {0x00, 0x0F},
                                     {0x00, 0x1F},
                                     {0x00, 0x3F},
                                     {0x00, 0x7F},
                                     {0x01, 0x80},
                                     {0x03, 0x20},
                                     {0x0C, static_cast<uint8_t>(sum >> 8)},
                                     {0x0D, static_cast<uint8_t>(sum)}};
  EXPECT_EQ(cmos_writes, want);
}

TEST_F(SetupSyncTest, TwoVariableOptionsInOneWriteReadAndWriteTwice) {
  set_setup(128, 0);
  int gets = variable_calls("GetVariable"), sets = variable_calls("SetVariable");
  // Both options target byte 128 with opposite results: M[48] = 1 stores 0, then M[53] = 0 stores
  // 1. The final 1 shows that M[53] is applied last.
  Write({{48, 1}, {53, 0}});
  EXPECT_EQ(variable_calls("GetVariable") - gets, 2);
  EXPECT_EQ(variable_calls("SetVariable") - sets, 2);
  EXPECT_EQ(setup(128), 1);
  EXPECT_EQ(variable_byte(128), 1);
  const sim::Variable* v = m.variables().Find(u"Setup", guids::kSetupVariable);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->attributes, 7u);
  EXPECT_EQ(v->data.size(), 1200u);
}

TEST_F(SetupSyncTest, VariableOptionsWriteTheirBytes) {
  struct {
    unsigned mailbox;
    uint8_t value;
    unsigned offset;
    uint8_t stored;
  } cases[] = {{48, 0, 128, 1}, {48, 9, 128, 0}, {53, 1, 128, 0}, {53, 0, 128, 1}, {54, 5, 589, 1}, {54, 0, 589, 0}};
  for (auto c : cases) {
    // 0x77 is never a valid result, so the byte must really have been written to pass.
    set_setup(c.offset, 0x77);
    Write({{c.mailbox, c.value}});
    EXPECT_EQ(setup(c.offset), c.stored) << "M[" << c.mailbox << "] = " << int(c.value);
    EXPECT_EQ(variable_byte(c.offset), c.stored) << "M[" << c.mailbox << "] = " << int(c.value);
  }
  // Variable options do not refresh the CMOS checksum.
  CorruptLowSum();
  uint16_t corrupt = stored_sum(0x0C, 0x0D);
  Write({{54, 1}});
  EXPECT_EQ(stored_sum(0x0C, 0x0D), corrupt);
}

// The request phase leaves 0x87 alone. The completion call 0x82 fills the data bytes with 0xFF,
// puts 0 in M[48] and applies them as a write, which stores 1 in byte 128. It returns 0 even
// though it did this work and cleared M[32].
TEST_F(SetupSyncTest, CompletionOf87WritesTheSingleOptionOfM48) {
  set_setup(128, 0);
  CorruptLowSum();
  auto before = m.dev().cmos.bank[1];
  set_mbox(32, 0x87);
  fill_data(0x00);
  EXPECT_EQ(Call(0x02), 0);  // not a request-phase command
  set_mbox(52, 1);           // overwritten by the replay's fill
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_EQ(mbox(32), 0);
  Bytes replayed(32, 0xFF);
  replayed[48 - 34] = 0;
  EXPECT_EQ(mbox_bytes(34, 32), replayed);
  EXPECT_EQ(setup(128), 1);
  EXPECT_EQ(variable_byte(128), 1);
  EXPECT_EQ(m.dev().cmos.bank[1], before);
  // Had the 1 placed in M[52] been applied, the held option would read back as 1 here.
  Run(0x17, 0);
  EXPECT_EQ(mbox(52), 0);
}

TEST_F(SetupSyncTest, WrittenOptionsSurviveAStateDirectory) {
  Write({{48, 0}, {54, 1}});  // byte 128 := 1, byte 589 := 1
  // Of this process alone: suites of other build trees may run at once.
  std::string dir = ::testing::TempDir() + "setup_sync_state-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string error;
  ASSERT_TRUE(sim::SaveStateDir(dir, sim::CaptureState(m), &error)) << error;

  sim::PersistentState loaded;
  ASSERT_EQ(sim::LoadStateDir(dir, &loaded, &error), sim::StateLoad::Loaded) << error;
  sim::MachineConfig c = sim::DefaultMachineConfig();
  sim::ApplyState(c, loaded);
  sim::Machine next(std::move(c));
  EXPECT_EQ(next.ExternalMemRead(next.setup_base() + 128, 1), 1u);  // SetupData is loaded from the variable
  EXPECT_EQ(next.ExternalMemRead(next.setup_base() + 589, 1), 1u);
  std::filesystem::remove_all(dir);
}

// --- Variable service trouble: a failed or oversized read skips the option ---

class SetupSyncVariableTest : public SetupSyncTest {
 protected:
  // Replaces the variable with one of the given size. The filler 0x33 differs from 0 and 1, so any
  // byte changed by an option stands out.
  void StoreSetup(size_t size) {
    std::vector<uint8_t> data(size, 0x33);
    m.variables().Set(u"Setup", guids::kSetupVariable, 7, data.size(), data.data());
  }
};

TEST_F(SetupSyncVariableTest, VariableLargerThanTheBufferIsNotWritten) {
  // The default variable of 1200 bytes is accepted, while 1300 is too much. The option is then
  // dropped for SetupData as well, so the two copies do not drift apart.
  StoreSetup(1300);
  set_setup(128, 0x44);
  int sets = variable_calls("SetVariable");
  Write({{48, 1}, {54, 1}});
  EXPECT_EQ(variable_calls("SetVariable"), sets);
  EXPECT_EQ(setup(128), 0x44);
  const sim::Variable* v = m.variables().Find(u"Setup", guids::kSetupVariable);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, std::vector<uint8_t>(1300, 0x33));
}

TEST_F(SetupSyncVariableTest, MissingVariableIsNotCreated) {
  // Setting a variable with zero size deletes it.
  m.variables().Set(u"Setup", guids::kSetupVariable, 7, 0, nullptr);
  set_setup(589, 0x44);
  Write({{54, 1}});
  EXPECT_EQ(m.variables().Find(u"Setup", guids::kSetupVariable), nullptr);
  EXPECT_EQ(setup(589), 0x44);
}

TEST_F(SetupSyncVariableTest, VariableTooShortForTheByteIsWrittenBackWithItsOwnSize) {
  StoreSetup(200);
  set_setup(589, 0x44);
  int sets = variable_calls("SetVariable");
  Write({{48, 1}, {54, 1}});  // byte 128 is there, byte 589 is not
  EXPECT_EQ(variable_calls("SetVariable") - sets, 2);
  const sim::Variable* v = m.variables().Find(u"Setup", guids::kSetupVariable);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data.size(), 200u);
  EXPECT_EQ(v->data[128], 0);
  EXPECT_EQ(setup(589), 1);  // SetupData takes the byte all the same
}

TEST_F(SetupSyncVariableTest, EachOptionIsARoundTripOfTheStoredVariable) {
  // Stored with attributes 3 and contents that differ from SetupData: the
  // write passes on what the read returned and writes back the variable's
  // own bytes, not SetupData's.
  std::vector<uint8_t> data(1000, 0x33);
  m.variables().Set(u"Setup", guids::kSetupVariable, 3, data.size(), data.data());
  // Byte 10 is 0x33 in the variable and 0x99 in SetupData, so copying the whole block in either
  // direction would be noticed.
  set_setup(10, 0x99);
  // Taken after the setup calls, so that only operations caused by the write are listed.
  size_t first = m.service_calls().size();
  Write({{48, 1}, {53, 1}, {54, 0}});
  std::vector<std::string> ops;
  for (size_t i = first; i < m.service_calls().size(); ++i)
    if (m.service_calls()[i].service == "variable") ops.push_back(m.service_calls()[i].operation);
  EXPECT_EQ(ops, (std::vector<std::string>{"GetVariable", "SetVariable", "GetVariable", "SetVariable", "GetVariable",
                                           "SetVariable"}));
  const sim::Variable* v = m.variables().Find(u"Setup", guids::kSetupVariable);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->attributes, 3u);
  data[128] = 0;
  data[589] = 0;
  EXPECT_EQ(v->data, data);
  EXPECT_EQ(setup(10), 0x99);
  EXPECT_EQ(setup(128), 0);
  EXPECT_EQ(setup(589), 0);
}

TEST(SetupSyncFailingService, FailedReadSkipsTheOption) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  c.services[static_cast<int>(sim::ServiceId::Variable)] = sim::ServiceMode::Failing;
  sim::NativeEngine engine;
  sim::Machine m(std::move(c));
  m.SetEngine(&engine);
  m.Boot();
  m.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  uint64_t mb = m.mailbox_base();
  for (unsigned i = 34; i <= 65; ++i) m.ExternalMemWrite(mb + i, 0xFF, 1);
  m.ExternalMemWrite(mb + 48, 1, 1);
  m.ExternalMemWrite(mb + 37, 0, 1);
  m.ExternalMemWrite(mb + 32, 0x8B, 1);
  EXPECT_EQ(m.MailboxCall(0x02).value_or(0), 1);
  EXPECT_EQ(m.ExternalMemRead(m.setup_base() + 128, 1), 0u);  // left as it was
  int sets = 0;
  for (const sim::ServiceCall& s : m.service_calls()) sets += s.operation == "SetVariable";
  EXPECT_EQ(sets, 0);
  EXPECT_EQ(m.dev().cmos.bank[1][0x00] & 1, 0);  // the CMOS option was still written
}

}  // namespace
