// Services 0x3A and 0x3B: the key store's sub-operations in M[175]. The
// whole life of the store runs in the scenarios key_store*.smm; here every
// sub-operation value is swept once.
#include <cstdint>
#include <vector>

#include "sim/machine_layout.h"
#include "unit/mailbox_fixture.h"

namespace {

constexpr uint64_t kBlockB = sim::kFlashParameterBlockB;
constexpr unsigned kOperation = 175;
constexpr unsigned kChunk = 176;

class KeyStoreTest : public MailboxTest {
 protected:
  void Service(uint8_t command, uint8_t operation) {
    set_mbox(33, command);
    set_mbox(kOperation, operation);
    EXPECT_EQ(Call(0x01), 0);
  }
  std::vector<uint8_t> exchange() { return mbox_bytes(kOperation, 17); }
  void set_chunk(uint8_t first) {
    for (unsigned k = 0; k < 16; ++k) set_mbox(kChunk + k, static_cast<uint8_t>(first + k));
  }
};

// Values outside each side's table leave the mailbox, the flash and the
// staging record alone; the ones inside it all do something.
TEST_F(KeyStoreTest, SubOperationsOutsideTheTableDoNothing) {
  const std::vector<uint8_t> block_before = m.ReadBytes(kBlockB, 4096);
  for (uint8_t command : {0x3A, 0x3B}) {
    for (unsigned op = 0; op <= 0xFF; ++op) {
      bool known = command == 0x3A ? op == 1 || (op >= 3 && op <= 6) : op >= 1 && op <= 6;
      if (known) continue;
      SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(command) << " op 0x" << op);
      // Chunk 1 staged with 0x40.., then the unknown operation with other bytes.
      set_chunk(0x40);
      Service(0x3B, 4);
      set_chunk(0x90);
      m.ClearLogs();
      Service(command, static_cast<uint8_t>(op));
      std::vector<uint8_t> want = {static_cast<uint8_t>(op)};
      for (unsigned k = 0; k < 16; ++k) want.push_back(static_cast<uint8_t>(0x90 + k));
      EXPECT_EQ(exchange(), want);
      EXPECT_TRUE(m.dev().flash.log.empty());
      Service(0x3A, 4);
      want = {0};
      for (unsigned k = 0; k < 16; ++k) want.push_back(static_cast<uint8_t>(0x40 + k));
      EXPECT_EQ(exchange(), want) << "the staging record changed";
    }
  }
  EXPECT_EQ(m.ReadBytes(kBlockB, 4096), block_before);
}

// A commit answers 0 in M[175] and then publishes the key table: with the
// table placed over the mailbox, its body from M[175] on, the body's first
// byte is what M[175] holds afterwards.
TEST_F(KeyStoreTest, CommitAnswersBeforeItPublishes) {
  set_setup32(631, static_cast<uint32_t>(m.mailbox_base() + kOperation - 36));
  set_chunk(0x40);  // data item bytes 0..15: 0x40..0x4F
  Service(0x3B, 3);
  set_mbox(kChunk, {0xA1, 0xB2, 0xC3, 0xD4});  // the erase code
  Service(0x3B, 1);
  std::vector<uint8_t> want;
  for (unsigned k = 0; k < 16; ++k) want.push_back(static_cast<uint8_t>(0x40 + k));
  EXPECT_EQ(mbox_bytes(kOperation, 16), want);
}

}  // namespace
