// The pieces of the scenario language: number and byte-string forms,
// tokens, verb lookup, answer comparison, and what a session prints for
// traces and residency.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/scenario/answer.h"
#include "cli/scenario/hexdump.h"
#include "cli/frontends/command_line.h"
#include "cli/scenario/script.h"
#include "cli/scenario/session.h"
#include "cli/scenario/suggest.h"
#include "cli/scenario/verbs.h"
#include "protocol/caller_protocol.h"
#include "sim/value_text.h"
#include "unit/session_fixture.h"

namespace {

// Tests the scenario language from its smallest pieces up to what a whole session prints. The
// plain tests hand literal texts to the parsers, the tokenizer, verb lookup, answer matching, the
// hex dump and the name suggester, and compare results. The SessionOutput tests call Start first,
// with flags for tracing and JSON and sometimes an echo mode, then run commands and read the
// captured output back through Lines. Output gathers until the next Start, so checks by index or
// on the last line depend on the order of the commands.
struct NumberCase {
  const char* text;
  bool ok;
  // Read only on rows where ok is true; a failing row is held to the preset 12345 instead.
  uint64_t value;
};

// The rows around 2^64 fix the overflow rule: 18446744073709551615 parses and one more is refused.
// An underscore must stand between two digits, so 1_000 is 1000 while 1__000, _1, 1_ and 0x_1
// fail.
TEST(ValueText, Numbers) {
  const NumberCase cases[] = {
      {"0", true, 0},
      {"255", true, 255},
      {"0xff", true, 255},
      {"0XFF", true, 255},
      {"0x0000000000000000000001", true, 1},  // leading zeros do not overflow
      {"18446744073709551615", true, UINT64_MAX},
      {"0xffffffffffffffff", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"0x10000000000000000", false, 0},
      {"", false, 0},
      {"0x", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1a", false, 0},
      {"0x1g", false, 0},
      {" 1", false, 0},
      {"1.5", false, 0},
      {"1_000", true, 1000},
      {"0xffff_0000", true, 0xFFFF0000},
      {"1__000", false, 0},
      {"_1", false, 0},
      {"1_", false, 0},
      {"0x_1", false, 0},
  };
  for (const NumberCase& c : cases) {
    // Preset to a value no row expects, so a parser that accepts without storing fails the check
    // below, as does one that stores a partial result and then refuses.
    uint64_t v = 12345;
    EXPECT_EQ(sim::ParseNumber(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345u) << c.text;  // untouched on failure
  }
  uint64_t v;
  // The optional third argument is an inclusive upper limit: 0xff passes a limit of 0xff and 0x100
  // does not.
  EXPECT_TRUE(sim::ParseNumber("0xff", &v, 0xff));
  EXPECT_FALSE(sim::ParseNumber("0x100", &v, 0xff));
}

TEST(ValueText, Durations) {
  const NumberCase cases[] = {
      {"150", true, 150},         {"150ns", true, 150},  {"5us", true, 5000},           {"3ms", true, 3000000},
      {"2s", true, 2000000000},   {"2.5us", true, 2500}, {"1.000001ms", true, 1000001}, {"1_500us", true, 1500000},
      {"0x10", true, 16},         {"1.5ns", false, 0},   {"1.0000001ms", false, 0},     {"us", false, 0},
      {"5 us", false, 0},         {"5min", false, 0},    {"0x10us", false, 0},          {"1.us", false, 0},
      {"20000000000s", false, 0},
  };
  for (const NumberCase& c : cases) {
    uint64_t v = 12345;
    EXPECT_EQ(sim::ParseDuration(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345u) << c.text;
  }
  uint64_t v;
  // The limit applies after scaling: 2us becomes 2000, one above 1999, although the written 2 is
  // far below it.
  EXPECT_FALSE(sim::ParseDuration("2us", &v, 1999));
}

// All three parts are hex in either case and each has its own range: bus 100 is above 0xff and
// function 10 is above 7, so both texts are refused.
TEST(ValueText, PciAddresses) {
  const struct {
    const char* text;
    bool ok;
    uint32_t bus, dev, fn;
  } cases[] = {
      {"00:1f.2", true, 0, 0x1F, 2}, {"0:2.0", true, 0, 2, 0},   {"ff:1F.7", true, 0xFF, 0x1F, 7},
      {"0:1f", false, 0, 0, 0},      {"0.31.2", false, 0, 0, 0}, {"100:0.0", false, 0, 0, 0},
      {"0:1f.10", false, 0, 0, 0},   {"0:g.0", false, 0, 0, 0},  {":1f.0", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t b = 9, d = 9, f = 9;
    EXPECT_EQ(sim::ParsePciAddress(c.text, &b, &d, &f), c.ok) << c.text;
    if (c.ok) {
      // Both sides go through the formatter so that a mismatch prints as a readable address. The
      // literal check after the loop pins the formatter itself: zero-padded bus, lower-case hex.
      EXPECT_EQ(sim::PciAddressText(b, d, f), sim::PciAddressText(c.bus, c.dev, c.fn)) << c.text;
    }
  }
  EXPECT_EQ(sim::PciAddressText(0, 0x1F, 2), "00:1f.2");
}

TEST(ValueText, ByteStrings) {
  std::vector<uint8_t> b;
  std::string error;
  ASSERT_TRUE(sim::ParseByteString("0x02038005", &b, &error));
  EXPECT_EQ(b, (std::vector<uint8_t>{0x02, 0x03, 0x80, 0x05}));
  ASSERT_TRUE(sim::ParseByteString("0XaBcD", &b, &error));
  EXPECT_EQ(b, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(sim::HexBytes(b), "0xabcd");

  const char* bad[] = {"0x123", "0x", "1234", "0xgg", "0x12 ", ""};
  for (const char* t : bad) {
    // Reset for each row, so that one text that wrongly overwrites the bytes does not make the
    // rows after it fail too.
    b = {9};
    EXPECT_FALSE(sim::ParseByteString(t, &b, &error)) << t;
    EXPECT_FALSE(error.empty()) << t;
    EXPECT_EQ(b, std::vector<uint8_t>{9}) << t;
  }
  sim::ParseByteString("0x123", &b, &error);
  EXPECT_NE(error.find("odd"), std::string::npos) << error;
  // The fourth argument allows an empty string: the bare prefix, refused in the list above, now
  // succeeds. b still held the 9 from the loop, so finding it empty shows that success clears it.
  EXPECT_TRUE(sim::ParseByteString("0x", &b, &error, true));
  EXPECT_TRUE(b.empty());
}

TEST(Script, Tokens) {
  EXPECT_EQ(cli::Tokenize("  mbox  write\t34 0x01  "), (std::vector<std::string>{"mbox", "write", "34", "0x01"}));
  EXPECT_EQ(cli::Tokenize("boot # load it"), (std::vector<std::string>{"boot"}));
  EXPECT_TRUE(cli::Tokenize("# only a comment").empty());
  EXPECT_TRUE(cli::Tokenize("   ").empty());
  // '#' inside a token is part of it, so a bad token is reported, not cut short.
  EXPECT_EQ(cli::Tokenize("outb 0x80 1#2"), (std::vector<std::string>{"outb", "0x80", "1#2"}));
}

TEST(Verbs, LongestNameWins) {
  size_t used = 0;
  // used reports how many words the name took, here 3, which leaves 0 and 1 as the arguments.
  const cli::VerbRow* row = cli::FindVerb({"ec", "ram", "read", "0", "1"}, &used);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "ec ram read");
  EXPECT_EQ(used, 3u);
  row = cli::FindVerb({"read", "0x10000000", "4"}, &used);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "read");
  row = cli::FindVerb({"MBOX", "Read", "0", "1"}, &used);  // verbs are matched without regard to case
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "mbox read");
  // Names match by whole words: mbox alone only begins a name, and mboxwrite is not split into
  // two.
  EXPECT_EQ(cli::FindVerb({"mbox"}, &used), nullptr);
  EXPECT_EQ(cli::FindVerb({"mboxwrite"}, &used), nullptr);
}

TEST(Verbs, EveryNameIsUniqueAndPatternsCount) {
  std::vector<std::string> names = cli::VerbNames();
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
  // The count is the number of words in the pattern when that is fixed, 3 for BANK INDEX 0xBYTES.
  // Repeats, optional parts and alternatives give -1, since {B:D.F|BUS DEV FN} REG may be two
  // words or four.
  EXPECT_EQ(cli::FixedArgCount(""), 0);
  EXPECT_EQ(cli::FixedArgCount("BANK INDEX 0xBYTES"), 3);
  EXPECT_EQ(cli::FixedArgCount("[VERB...]"), -1);
  EXPECT_EQ(cli::FixedArgCount("{B:D.F|BUS DEV FN} REG"), -1);
  EXPECT_EQ(cli::FixedArgCount("COMMAND... == VALUE"), -1);
}

// The kind of the answer decides how the expected text is compared. Hex and Count compare as
// numbers, so leading zeros and the base do not matter; Data compares length and then bytes, so
// 0x01 is not 0x0001.
TEST(Answer, MatchesByValueOrBytes) {
  std::string why;
  EXPECT_TRUE(cli::Answer::Hex(1).Matches("0x0001", &why));
  EXPECT_TRUE(cli::Answer::Hex(1).Matches("1", &why));
  EXPECT_FALSE(cli::Answer::Hex(1).Matches("2", &why));
  EXPECT_FALSE(cli::Answer::Hex(1).Matches("one", &why));
  EXPECT_TRUE(cli::Answer::Count(3).Matches("0x3", &why));
  EXPECT_TRUE(cli::Answer::Data({0x00, 0x01}).Matches("0x0001", &why));
  EXPECT_FALSE(cli::Answer::Data({0x00, 0x01}).Matches("0x01", &why));  // bytes are not numbers
  EXPECT_FALSE(cli::Answer::Data({0x01, 0x02}).Matches("0x01", &why));
  // Read why right after the call it belongs to, because the calls that follow are given the same
  // string.
  EXPECT_NE(why.find("2 bytes"), std::string::npos) << why;
  EXPECT_FALSE(cli::Answer::Data({0x00, 0x01}).Matches("0x0002", &why));
  // Bytes count from 0: 0x0001 and 0x0002 agree at byte 0 and differ at byte 1.
  EXPECT_NE(why.find("byte 1"), std::string::npos) << why;
  EXPECT_TRUE(cli::Answer::Data({}).Matches("0x", &why));
  EXPECT_TRUE(cli::Answer::Ok().Matches("OK", &why));
  EXPECT_FALSE(cli::Answer::Ok().Matches("0", &why));
  // An error does not match even its own reason, so a failed command cannot meet an expectation
  // through its message.
  EXPECT_FALSE(cli::Answer::Err("x").Matches("x", &why));
  EXPECT_EQ(cli::Answer::Hex(0x1f).Line(), "OK 0x1f");
  EXPECT_EQ(cli::Answer::Data({2, 3}).Line(), "OK 0x0203");
  EXPECT_EQ(cli::Answer::Count(12).Line(), "OK 12");
}

TEST(HexDump, RowsAlignedToSixteenWithTheAsciiBeside) {
  // 0x1C lies 12 bytes into its row, so the row starts at 0x10 with twelve blank cells and holds
  // four bytes; the other two fall at 0x20. The last argument is the number of address digits. In
  // the text column 0x00 and 0x7f become dots, while a space and 0x7e print as themselves.
  std::string dump = cli::HexDump(0x1C, {0x41, 0x42, 0x00, 0x7F, 0x20, 0x7E}, 4);
  EXPECT_EQ(dump,
            "       00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  0123456789abcdef\n"
            "  0010                                      41 42 00 7f              AB..\n"
            "  0020 20 7e                                              ~\n");
  EXPECT_EQ(cli::HexDump(0, std::vector<uint8_t>(16, 0x61), 2),
            "     00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  0123456789abcdef\n"
            "  00 61 61 61 61 61 61 61 61  61 61 61 61 61 61 61 61  aaaaaaaaaaaaaaaa\n");
}

TEST(Suggest, NearestNames) {
  std::vector<std::string> names = {"boot", "reboot", "run", "shell", "set", "smi"};
  EXPECT_EQ(cli::Nearest("bot", names), std::vector<std::string>{"boot"});
  EXPECT_EQ(cli::Nearest("rnu", names), std::vector<std::string>{"run"});  // a swap counts once
  EXPECT_EQ(cli::Nearest("shel", names), std::vector<std::string>{"shell"});
  // A word too far from every name gets no suggestion at all, rather than the least bad one.
  EXPECT_TRUE(cli::Nearest("frobnicate", names).empty());
  // Two replacements (k to s, e to i) and the added g make three.
  EXPECT_EQ(cli::EditDistance("kitten", "sitting"), 3u);
}

TEST_F(SessionOutput, TraceDecodesEachAccessAndSummarisesTheSmi) {
  Start(false, false);
  ASSERT_TRUE(Run("boot").ok());
  EXPECT_TRUE(Lines().empty());  // nothing traced while tracing is off
  ASSERT_TRUE(Run("trace on").ok());
  ASSERT_TRUE(Run("smi 0xfd").ok());
  std::vector<std::string> lines = Lines();
  // The USB register step reads CMOS bank 1 index 0x01: index written with bit 7.
  EXPECT_TRUE(Contains(lines, "io-write  0x72       0x81       cmos1 index 0x01")) << lines.size();
  EXPECT_TRUE(Contains(lines, "ec-cmd 0x55"));
  for (const std::string& l : lines) {
    if (l.find("io-") != std::string::npos) {
      // Position 0 matters: each port access line has to begin with the command that caused it.
      EXPECT_EQ(l.find("  smi 0xfd"), 0u) << l;
    }
  }
  ASSERT_FALSE(lines.empty());
  // The colon tells the summary from the access lines, which start with the same indented command.
  EXPECT_EQ(lines.back().find("  smi 0xfd: "), 0u) << lines.back();
  EXPECT_NE(lines.back().find("in SMM"), std::string::npos);
  EXPECT_EQ(lines.back().find("OVER BUDGET"), std::string::npos);
}

TEST_F(SessionOutput, ResidencyOverTheBudgetIsFlagged) {
  Start(true, false);
  ASSERT_TRUE(Run("boot").ok());
  // A budget of 1000 ns comes back scaled in the flag, as 1.000us.
  ASSERT_TRUE(Run("set cost.smi-budget-ns 1000").ok());
  ASSERT_TRUE(Run("smi 0xe4").ok());
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("smi 0xe4: "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("OVER BUDGET (1.000us)"), std::string::npos) << lines.back();
}

TEST_F(SessionOutput, JsonLinesCarryEveryField) {
  Start(true, true);
  ASSERT_TRUE(Run("boot").ok());
  // Run only executes; PrintAnswer writes the answer record. As an argument, Run finishes before
  // PrintAnswer starts, so the trace records come before the answer.
  session_->PrintAnswer({"x.smm", 7}, "smi 0xe4", Run("smi 0xe4"));
  uint64_t last_seq = 0;
  size_t accesses = 0;
  bool residency = false, answer = false;
  for (const std::string& l : Lines()) {
    nlohmann::json j = nlohmann::json::parse(l);  // every line is one JSON record
    std::string type = j.at("type");
    if (type == "access") {
      for (const char* k : {"seq", "time_ns", "cost_ns", "device", "event", "size", "value", "detail", "context"})
        EXPECT_TRUE(j.contains(k)) << k << " in " << l;
      EXPECT_TRUE(j.contains("port") || j.contains("address") || j.contains("msr")) << l;
      // Sequence numbers must rise strictly across the boot and the SMI, starting above 0.
      EXPECT_GT(j.at("seq").get<uint64_t>(), last_seq);
      last_seq = j.at("seq");
      if (j.at("context") == "smi 0xe4") ++accesses;
    } else if (type == "residency") {
      if (j.at("context") == "smi 0xe4") {
        residency = true;
        // Works only because the residency record follows the accesses it sums up: the count
        // gathered so far is the whole SMI, with the boot's accesses left out by context.
        EXPECT_EQ(j.at("accesses").get<size_t>(), accesses);
        EXPECT_EQ(j.at("residency_ns").get<uint64_t>(),
                  j.at("end_ns").get<uint64_t>() - j.at("start_ns").get<uint64_t>());
        EXPECT_FALSE(j.at("over_budget").get<bool>());
      }
    } else if (type == "answer") {
      answer = true;
      EXPECT_EQ(j.at("file"), "x.smm");
      EXPECT_EQ(j.at("line"), 7);
      EXPECT_EQ(j.at("status"), "OK");
    }
  }
  // Without these three checks, output lacking a record type would pass, since its branch would
  // simply not run.
  EXPECT_GT(accesses, 0u);
  EXPECT_TRUE(residency);
  EXPECT_TRUE(answer);
}

TEST_F(SessionOutput, JsonSurvivesBytesThatAreNotUtf8) {
  Start(false, true);
  // The bytes 0xff and 0xfe cannot occur in UTF-8, and nlohmann's dump throws on such text by
  // default, so the writer has to handle them itself.
  std::string bad = "mbox read \xff\xfe 1";
  session_->PrintAnswer({"x.smm", 1}, bad, Run(bad));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::json j = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(j.at("status"), "ERR");
}

// `log flash` lists the flash service's operations and answers their
// number; its fields and the block counts read one operation or block.
TEST_F(SessionOutput, LogFlashListsTheServiceOperations) {
  Start(false, false);
  sim::Machine& m = session_->machine();
  // The number picks which write fails, and only that one: the first write passes, the second
  // gives a device error, the third passes again. The erase is not counted, or the first write
  // would have been the second operation and failed.
  ASSERT_TRUE(Run("set flash.fail-write 2").ok());
  const std::vector<uint8_t> data(0x10, 0x00);
  ASSERT_EQ(m.FlashErase(sim::kFlashParameterBlockB, sim::kFlashBlockSize), EFI_SUCCESS);
  ASSERT_EQ(m.FlashWrite(proto::kFlashKeyRecord, data.size(), data.data()), EFI_SUCCESS);
  ASSERT_EQ(m.FlashWrite(proto::kFlashKeyRecord, data.size(), data.data()), EFI_DEVICE_ERROR);
  ASSERT_EQ(m.FlashWrite(proto::kFlashKeyRecord, data.size(), data.data()), EFI_SUCCESS);
  cli::Answer a = Run("log flash");
  EXPECT_EQ(a.Line(), "OK 4");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "  flash 0 erase 0xffb19000 size 0x1000 done");
  EXPECT_EQ(lines[2], "  flash 2 write 0xffb19100 size 0x10 failed");
  // Operations are numbered from 0 in call order, failed ones included, so 2 is the failed write.
  // A block may be named by any address inside it: 0xffb19fff finds the block at 0xffb19000. Its
  // write count is 2 out of three attempts, because the failed write is left out.
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"log flash 0 erase", "OK 1"},
      {"log flash 1 erase", "OK 0"},
      {"log flash 1 address", "OK 0xffb19100"},
      {"log flash 1 size", "OK 0x10"},
      {"log flash 2 done", "OK 0"},
      {"log flash 3 done", "OK 1"},
      {"log flash block 0xffb19fff erases", "OK 1"},
      {"log flash block 0xffb19000 writes", "OK 2"},
      {"log flash block 0xffb19000 dirty-writes", "OK 1"},  // the second write went over the first
      {"log flash block 0xffb18000 writes", "OK 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.command).Line(), c.answer) << c.command;
  EXPECT_FALSE(Run("log flash 4 address").ok());
  ASSERT_TRUE(Run("log clear").ok());
  EXPECT_EQ(Run("log flash").Line(), "OK 0");
  // Clearing the log resets the counts per block as well as the list.
  EXPECT_EQ(Run("log flash block 0xffb19000 writes").Line(), "OK 0");
}

TEST_F(SessionOutput, ErrorAnswerNamesFileAndLine) {
  Start(false, false);
  session_->PrintAnswer({"a.smm", 12}, "cmos read 1 0x7f 2", Run("cmos read 1 0x7f 2"));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Without the full echo no location is printed ahead of the answer, so the error line carries it
  // between ERR and the reason.
  EXPECT_EQ(lines[0].find("ERR a.smm:12: "), 0u) << lines[0];
}

// The echo: location and command before the answer, a status by name, a
// traced command's head before its trace and its answer after it; the
// shell on a terminal shows the arrow alone.
TEST_F(SessionOutput, EchoShowsCommandStatusAndTraceInOrder) {
  Start(false, false, cli::Echo::Full);
  cli::Answer a;
  // The result tells whether the line held a command, not whether it worked: a heading only prints
  // a blank line and its title and gives false, while the failing readb below gives true.
  ASSERT_FALSE(cli::RunLine("## Start-up  ", {"dir/x.smm", 1}, *session_, &a));
  ASSERT_TRUE(cli::RunLine("boot  # load it", {"dir/x.smm", 2}, *session_, &a));
  ASSERT_TRUE(cli::RunLine("trace on", {"dir/x.smm", 3}, *session_, &a));
  ASSERT_TRUE(cli::RunLine("smi 0xfd", {"dir/x.smm", 4}, *session_, &a));
  ASSERT_TRUE(cli::RunLine("trace off", {"dir/x.smm", 5}, *session_, &a));
  ASSERT_TRUE(cli::RunLine("readb 0x20000000", {"dir/x.smm", 6}, *session_, &a));
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Start-up");
  // The directory and the trailing comment are dropped; location and command are padded to 18 and
  // 30 columns.
  EXPECT_EQ(lines[2], fmt::format("{:<18} {:<30} -> OK 0x0  EFI_SUCCESS", "x.smm:2", "boot"));
  EXPECT_EQ(lines[5], "x.smm:4            smi 0xfd") << lines[5];
  EXPECT_NE(lines[6].find("  smi 0xfd "), std::string::npos) << lines[6];
  // This is the answer to trace off, whose head was printed first because tracing was still on
  // when it began. The 50 blanks are 18 + 1 + 30 + 1, which lines the arrow up with the other
  // answers.
  EXPECT_EQ(lines[lines.size() - 2], std::string(50, ' ') + "-> OK");
  EXPECT_EQ(lines.back(), "x.smm:6            readb 0x20000000               -> ERR address 0x20000000 is not mapped");

  // Starting again gives a fresh session and empty output, so the boot's arrow is the only line.
  Start(false, false, cli::Echo::Arrow);
  ASSERT_TRUE(cli::RunLine("boot", {"shell", 1}, *session_, &a));
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "-> OK 0x0  EFI_SUCCESS");
}

}  // namespace

namespace {

// The shell's tab completion: first words of the verbs, the second words
// of a verb that has them, knob names after set and get; nothing past those.
TEST(ShellCompletion, CompletesVerbsTheirSecondWordsAndKnobs) {
  // before holds the words already complete and prefix the one being typed. A second word shared
  // by several verbs is offered once, and after a knob name even an empty prefix offers nothing.
  const struct {
    std::vector<std::string> before;
    const char* prefix;
    std::vector<std::string> want;
  } cases[] = {
      {{}, "mb", {"mbox"}},
      {{}, "qu", {"quit"}},
      {{"mbox"}, "w", {"write"}},
      {{"ec"}, "r", {"ram", "reg"}},
      {{"set"}, "ec.obf", {"ec.obf-delay-ns", "ec.obf-never"}},
      {{"get"}, "kbc.obf-n", {"kbc.obf-never"}},
      {{"set", "ec.obf-never"}, "", {}},
      {{}, "nosuchverb", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::LanguageCompletions(c.before, c.prefix), c.want) << c.prefix;
}

}  // namespace
