// The password gate, service command 0x42: query, lock, check and renew,
// the failure count and the lock-out, the keyword, and the entered UTF-16
// text against the 8-bit password stored in flash block A, as a caller sees
// them in M[856..859]; and what the gate's state means for a restricted
// caller that presents the grant marker.
#include <string>
#include <vector>

#include "sim/devices/flash.h"
#include "sim/knobs.h"
#include "unit/mailbox_fixture.h"

namespace {

constexpr uint32_t kQuery = 0xFFFFFFFF;
constexpr uint32_t kLock = 0xFFFFFFFE;
constexpr uint32_t kRenew = 1;
constexpr uint32_t G = mailbox::kGrantMarker;
constexpr int kCheck = -1;  // a step that checks its text; any other request is sent as it is

constexpr const char* kPassword = "Secret1";
constexpr const char16_t* kRight = u"Secret1";
constexpr const char16_t* kWrong = u"secret1";

// One call of the gate: a check of text (length -1: twice its units) or
// another request, and the answer it leaves in M[856..859].
struct Step {
  int64_t request;
  const char16_t* text;
  int length;
  uint32_t answer;
};
Step Check(const char16_t* text, uint32_t answer, int length = -1) { return {kCheck, text, length, answer}; }
Step Request(uint32_t request, uint32_t answer) { return {request, nullptr, 0, answer}; }

struct GateCase {
  const char* name;
  const char* password;  // the knob's value
  uint16_t year;         // SetupData[114..115]
  std::vector<Step> steps;
};

const GateCase kCases[] = {
    {"FirstQueryOldOs", kPassword, 2008, {Request(kQuery, 0)}},
    {"FirstQueryNewOs", kPassword, 2009, {Request(kQuery, 2)}},
    // Five failures lock the gate out: the count is the answer, the query
    // answers 3, a lock request changes nothing, and the right text, the
    // keyword and a renewal all answer 5.
    {"FiveFailuresLockOut",
     kPassword,
     2009,
     {Check(kWrong, 1), Check(kWrong, 2), Request(7, 3), Check(u"", 4, 2), Check(kRight, 5, 128), Request(kQuery, 3),
      Check(kRight, 5), Request(kLock, kLock), Request(kQuery, 3), Check(u"SEAL", 5), Request(kRenew, 5),
      Request(kQuery, 3)}},
    // A grant clears the count. A check while unlocked grants whatever the
    // text; once locked again the count restarts from 0.
    {"GrantRestartsTheCount",
     kPassword,
     2008,
     {Check(kWrong, 1), Check(kWrong, 2), Check(kRight, G), Request(kQuery, 1), Check(kWrong, G), Request(kLock, kLock),
      Request(kQuery, 0), Check(kWrong, 1)}},
    // Renewal grants only while unlocked; a failed one counts.
    {"Renew",
     kPassword,
     2008,
     {Request(kRenew, 1), Check(kRight, G), Request(kRenew, G), Request(kRenew, G), Request(kLock, kLock),
      Request(kRenew, 1), Request(kQuery, 0)}},
    // Any other request counts, the grant marker itself too: a caller that
    // leaves it in place and calls again fails.
    {"OtherRequestsCount",
     kPassword,
     2008,
     {Check(kRight, G), Request(G, 1), Request(2, 2), Request(0x80000000, 3), Request(kQuery, 0)}},
    // The keyword locks without counting.
    {"KeywordWhileUnlocked", kPassword, 2008, {Check(kRight, G), Check(u"SEAL", 0), Request(kQuery, 0)}},
    {"KeywordAfterTwoFailures",
     kPassword,
     2008,
     {Check(kWrong, 1), Check(kWrong, 2), Check(u"SEAL", 2), Request(kQuery, 0), Check(kWrong, 3)}},
    // Four units and a zero unit with M[884] = 8 are the keyword; a fifth
    // nonzero unit makes it a password like any other.
    {"KeywordAndItsZeroUnit",
     "SEALX",
     2008,
     {Check(u"SEAL", 0, 8), Check(u"SEALY", 1, 10), Check(u"SEALX", G, 10), Check(u"SEAL", 0, 8), Request(kQuery, 0)}},
    // Up to M[884] units (not M[884] / 2) are compared with the keyword: a
    // zero length is the keyword whatever the text, a unit past the length
    // is not looked at, and a zero unit before the keyword's end is no match.
    {"KeywordByLength",
     kPassword,
     2008,
     {Check(kRight, G), Check(kRight, 0, 0), Check(kWrong, 1), Check(kRight, 1, 0), Check(u"SEALX", 1, 4),
      Check(u"SEA", 2, 8), Check(u"SEA", 3, 6), Request(kQuery, 0)}},
    // No password stored (the default machine): anything but the keyword.
    {"NoPasswordStored",
     "none",
     2008,
     {Check(u"anything", G), Check(u"SEAL", 0), Check(u"", G, 2), Check(u"SEAL", 0), Check(kWrong, 1, 200),
      Request(kQuery, 0)}},
    // Exactly the stored characters: not a prefix, not more, not another
    // case, not a unit above 0xFF whose low byte matches. The text ends at
    // its first zero unit or after M[884] / 2 units.
    {"PasswordComparison",
     kPassword,
     2008,
     {Check(u"Secret", 1), Check(u"Secret1", 2, 12), Check(u"Secret12", 3), Check(u"Secret\u0131", 4),
      Check(u"Secret1", G, 15), Request(kLock, kLock), Check(u"Secret12", G, 14), Request(kLock, kLock),
      Check(u"Secret1", G, 40), Request(kLock, kLock), Check(u"Secret1", G, 127), Request(kQuery, 1)}},
};

class GateTest : public MailboxTest {
 protected:
  void set_year(uint16_t year) {
    set_setup(114, static_cast<uint8_t>(year));
    set_setup(115, static_cast<uint8_t>(year >> 8));
  }
  uint32_t Run(const Step& s) {
    return s.request == kCheck ? GateCheck(s.text, s.length) : Gate(static_cast<uint32_t>(s.request));
  }
};

class PasswordGateTest : public ::testing::WithParamInterface<GateCase>, public GateTest {};

TEST_P(PasswordGateTest, AnswersEachStep) {
  const GateCase& c = GetParam();
  ASSERT_EQ(sim::SetKnob(m, "flash.password", c.password), "");
  set_year(c.year);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    uint32_t answer = Run(c.steps[i]);
    EXPECT_EQ(answer, c.steps[i].answer) << "step " << i << std::hex << " answer 0x" << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordGateTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GateCase>& i) { return std::string(i.param.name); });

using PasswordGateEdgeTest = GateTest;

// A password of 63 characters, the longest text: 63 units are read and not
// one more, whatever M[884] allows and whatever follows M[1011].
TEST_F(PasswordGateEdgeTest, LongestPasswordMatchesTheWholeTextArea) {
  std::string password(63, 'p');
  std::u16string text(63, u'p');
  ASSERT_EQ(sim::SetKnob(m, "flash.password", password), "");
  set_mbox(proto::kGateTextEnd, {'X', 0});
  EXPECT_EQ(GateCheck(text, 127), G);
  EXPECT_EQ(Gate(kLock), kLock);
  EXPECT_EQ(GateCheck(text, 126), G);
  EXPECT_EQ(Gate(kLock), kLock);
  EXPECT_EQ(GateCheck(text.substr(1), 126), 1u);
}

// An erased block A has no zero byte: a password no text matches, and the
// comparison stays inside the block.
TEST_F(PasswordGateEdgeTest, ErasedBlockMatchesNoTextAndIsNotReadPast) {
  m.dev().flash.Program(0xFFB18000, std::vector<uint8_t>(sim::kFlashBlockSize, 0xFF));
  uint64_t highest = 0;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.kind == sim::AccessKind::MemRead && e.address >= 0xFFB18000 && e.address < 0xFFB1A000)
      highest = std::max(highest, e.address + e.size - 1);
  });
  EXPECT_EQ(GateCheck(std::u16string(63, u'\u00FF'), 126), 1u);
  EXPECT_EQ(GateCheck(u"", 2), 2u);
  EXPECT_EQ(GateCheck(u"A"), 3u);
  EXPECT_GT(highest, 0u);
  EXPECT_LE(highest, 0xFFB18FFFu);
}

// The gate writes M[856..859] and nothing else; the password in flash is
// never written.
TEST_F(PasswordGateEdgeTest, TouchesOnlyItsAnswer) {
  ASSERT_EQ(sim::SetKnob(m, "flash.password", kPassword), "");
  EXPECT_EQ(GateCheck(kRight), G);
  EXPECT_EQ(Gate(kLock), kLock);
  std::vector<uint8_t> before = mbox_bytes(0, 0x1000);
  std::vector<uint8_t> flash = m.ReadBytes(0xFFB18000, 0x2000);
  EXPECT_EQ(Gate(0), G);  // the same text again
  std::vector<uint8_t> after = mbox_bytes(0, 0x1000);
  for (unsigned i = proto::kGateStatus; i < proto::kGateStatus + 4; ++i) after[i] = before[i];
  EXPECT_EQ(after, before);
  EXPECT_EQ(m.ReadBytes(0xFFB18000, 0x2000), flash);
  EXPECT_TRUE(m.dev().flash.log.empty());
}

// --- The gate's state decides a restricted call, not the marker alone ---

// 0x80 completes (M[32] = 0) when admitted; refused, M[32] is 0xFF.
class RestrictedCallTest : public GateTest {
 protected:
  bool Admitted() {
    set_mbox(860, {'W', 'W', 'I', 'H'});
    set_mbox(32, 0x80);
    set_mbox(34, 1);
    EXPECT_EQ(Call(0x02), 1);
    return mbox(32) == 0;
  }
};

TEST_F(RestrictedCallTest, MarkerWrittenByHandAdmitsOnlyWhileTheGateIsUnlocked) {
  ASSERT_EQ(sim::SetKnob(m, "flash.password", kPassword), "");
  // Never granted since start: a forged marker admits nothing.
  set_mbox32(proto::kGateStatus, G);
  EXPECT_FALSE(Admitted());
  // Granted: admitted, and the marker stays for the next tagged call.
  EXPECT_EQ(GateCheck(kRight), G);
  EXPECT_TRUE(Admitted());
  EXPECT_TRUE(Admitted());
  // Each way back to locked ends it, though the marker is written again.
  const Step relocks[] = {Request(kLock, kLock), Check(u"SEAL", 0), Request(0x1234, 1)};
  for (const Step& r : relocks) {
    EXPECT_EQ(Gate(kQuery), 1u);
    EXPECT_EQ(Run(r), r.answer);
    set_mbox32(proto::kGateStatus, G);
    EXPECT_FALSE(Admitted()) << "relocked by 0x" << std::hex << r.request;
    EXPECT_EQ(GateCheck(kRight), G);
    EXPECT_TRUE(Admitted());
  }
  // A restart locks it too.
  Boot();
  RegisterMailbox();
  set_mbox32(proto::kGateStatus, G);
  EXPECT_FALSE(Admitted());
}

}  // namespace
