// Version texts of commands 0x18 and 0x80 from the SMBIOS type 0 structure.
#include <algorithm>
#include <string>

#include "sim/fw/smbios.h"
#include "unit/mailbox_fixture.h"

namespace {

// Place() stores this address through a 32-bit cast, so it must stay below 4 GiB.
constexpr uint64_t kStructure = sim::kScratchRamBase + 0x1000;

class MailboxVersionTest : public MailboxTest {
 protected:
  void Place(const sim::SmbiosFirmwareInfo& info) {
    // The driver finds the structure through the 32-bit little-endian pointer at setup offset 627,
    // so both writes must be done before Ask().
    m.WriteBytes(kStructure, sim::SmbiosType0(info));
    set_setup32(627, static_cast<uint32_t>(kStructure));
  }
  // Reply of one version request with M[34] = selector.
  std::vector<uint8_t> Ask(uint8_t command, uint8_t selector) {
    // The fill covers M[34] too, so the selector has to be written after it. The 0x5A bytes also
    // expose any part of the reply the command leaves unwritten.
    fill_data(0x5A);
    set_mbox(34, selector);
    set_mbox(32, command);
    EXPECT_EQ(Call(0x02), 1);
    EXPECT_EQ(mbox(32), 0);
    return mbox_bytes(34, 32);
  }
  // The text's bytes followed by zeros, 32 bytes in all.
  static std::vector<uint8_t> Padded(const std::string& text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.resize(32, 0);
    return v;
  }
};

struct EcVersionCase {
  uint8_t major, minor;
  const char* text;
};

class MailboxEcVersionTest : public ::testing::WithParamInterface<EcVersionCase>, public MailboxVersionTest {};

TEST_P(MailboxEcVersionTest, WritesMajorDotTwoDigitMinor) {
  const EcVersionCase& c = GetParam();
  // The last two fields carry the EC version. Selector 1 picks it on both commands, with the minor
  // number padded to two digits: 1 and 5 give 1.05.
  Place({"V", "1.0", "01/01/2026", 1, 0, c.major, c.minor});
  for (uint8_t command : {0x18, 0x80}) EXPECT_EQ(Ask(command, 1), Padded(c.text)) << int(command);
}

INSTANTIATE_TEST_SUITE_P(Cases, MailboxEcVersionTest,
                         ::testing::Values(EcVersionCase{1, 5, "1.05"}, EcVersionCase{12, 3, "12.03"},
                                           EcVersionCase{10, 0, "10.00"}, EcVersionCase{0, 99, "0.99"},
                                           EcVersionCase{9, 10, "9.10"}, EcVersionCase{99, 99, "99.99"},
                                           // three-digit numbers keep all their digits
                                           EcVersionCase{100, 7, "100.07"}, EcVersionCase{255, 255, "255.255"},
                                           EcVersionCase{2, 100, "2.100"}),
                         [](const ::testing::TestParamInfo<EcVersionCase>& i) {
                           std::string name = std::string("Version") + i.param.text;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST_F(MailboxVersionTest, NoStructureCompletesWithoutReply) {
  set_setup32(627, 0);
  for (uint8_t selector : {0, 1}) {
    std::vector<uint8_t> untouched(32, 0x5A);
    untouched[0] = selector;
    EXPECT_EQ(Ask(0x18, selector), untouched);
  }
}

TEST_F(MailboxVersionTest, FirmwareVersionAndDateOfTheDefaultMachine) {
  // The 19-character version, its zero byte and the 10-character date take 30 bytes, leaving two
  // zeros at the end.
  EXPECT_EQ(Ask(0x80, 0), Padded(std::string("PSMM 1.23 (PSB0123)") + '\0' + "12/01/2026"));
  EXPECT_EQ(Ask(0x18, 1), Padded("1.05"));
}

TEST_F(MailboxVersionTest, ReplyIsString2ThenAsMuchOfString3AsFits) {
  Place({"Vendor", "ABCDE", "0123456789", 1, 0, 1, 0});
  std::vector<uint8_t> want = Padded(std::string("ABCDE") + '\0' + "0123456789");
  EXPECT_EQ(Ask(0x18, 0), want);
  // String 3 cut at the end of the data bytes.
  Place({"Vendor", std::string(20, 'v'), std::string(20, 'd'), 1, 0, 1, 0});
  // 20 version bytes and one zero leave 32 - 21 = 11 bytes for the date, with no zero after it.
  std::vector<uint8_t> cut = Ask(0x18, 2);
  EXPECT_EQ(cut, Padded(std::string(20, 'v') + '\0' + std::string(11, 'd')));
}

TEST_F(MailboxVersionTest, FortyCharacterString2FillsAllThirtyTwoBytes) {
  std::string v40;
  for (int i = 0; i < 40; ++i) v40 += static_cast<char>('A' + i % 26);
  Place({"Vendor", v40, "date", 1, 0, 1, 0});
  std::vector<uint8_t> reply = Ask(0x80, 0);
  // The reply ends at the F of the second alphabet run: neither a terminator nor the date fits.
  EXPECT_EQ(reply, std::vector<uint8_t>(v40.begin(), v40.begin() + 32));
}

TEST_F(MailboxVersionTest, String1OfSixtyFourBytesIsSkippedButALongerOneEmptiesTheReply) {
  Place({std::string(64, 'x'), "ver", "date", 1, 0, 1, 0});
  EXPECT_EQ(Ask(0x18, 0), Padded(std::string("ver") + '\0' + "date"));
  // One byte longer and string 2 is not reached: the data bytes become zeros rather than keeping
  // the 0x5A fill, and the command still completes.
  Place({std::string(65, 'x'), "ver", "date", 1, 0, 1, 0});
  EXPECT_EQ(Ask(0x18, 0), std::vector<uint8_t>(32, 0));
}

TEST_F(MailboxVersionTest, EmptyString1) {
  // The structure's strings start with a zero byte: string 1 is empty.
  std::vector<uint8_t> s = sim::SmbiosType0({"", "ver", "date", 1, 0, 1, 0});
  // The whole structure goes in first, because the next write replaces its string area, which
  // starts at offset 24. The shortened date "d" in the reply shows that the replaced strings were
  // read.
  m.WriteBytes(kStructure, s);
  std::vector<uint8_t> strings = {0, 'v', 'e', 'r', 0, 'd', 0, 0};
  m.WriteBytes(kStructure + 24, strings);
  set_setup32(627, static_cast<uint32_t>(kStructure));
  EXPECT_EQ(Ask(0x18, 0), Padded(std::string("ver") + '\0' + "d"));
}

}  // namespace
