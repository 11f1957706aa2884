// Traces people can read: runs of alike accesses folded with a count,
// repeated sequences folded into one block, filters, scaled times, the
// residency of the last SMI or call, the EC traffic by command, and the
// Chrome trace file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "cli/trace/chrome_trace.h"
#include "cli/trace/time_text.h"
#include "cli/trace/trace_fold.h"
#include "cli/trace/trace_names.h"
#include "unit/session_fixture.h"

namespace {

// Follows accesses from trace events to the text and files made of them. The time and folder tests
// use values made up in place, while the SessionOutput tests start a session, run commands and
// check the captured lines. Two helpers make folded output checkable: Fold renders the folder's
// blocks as a short string, and ShownAccesses adds printed lines back up to a number of accesses.
// The name tables are held against constants read from the driver's headers. The last test writes
// one Chrome trace from two sessions and parses it once both are gone.
TEST(TimeText, ScaledToTheUnitThatFits) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0ns"},
      {999, "999ns"},
      {1000, "1.000us"},
      {1330, "1.330us"},
      {999'999, "999.999us"},
      {65'532'330, "65.532ms"},
      {1'000'000'000, "1.000s"},
      {36'186'393'010, "36.186s"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(cli::ScaledTime(ns), text) << ns;
}

// This is cli::ParseDuration, whose rules differ from those of sim::ParseDuration: it takes hex
// with a unit, so 0x10us is 16000, and refuses fractions such as 1.5ms.
TEST(TimeText, DurationsTakeAUnit) {
  const std::pair<const char*, uint64_t> good[] = {{"150us", 150'000}, {"3ms", 3'000'000}, {"2s", 2'000'000'000},
                                                   {"400ns", 400},     {"1234", 1234},     {"0x10us", 16'000}};
  for (const auto& [text, ns] : good) {
    uint64_t v = 0;
    EXPECT_TRUE(cli::ParseDuration(text, &v)) << text;
    EXPECT_EQ(v, ns) << text;
  }
  // The last text is 2^64 - 1 seconds: the number itself fits in 64 bits, so the overflow has to
  // be caught when it is multiplied by the unit.
  for (const char* bad : {"us", "1.5ms", "ms3", "3 ms", "3h", "", "18446744073709551615s"}) {
    uint64_t v = 7;
    EXPECT_FALSE(cli::ParseDuration(bad, &v)) << bad;
    EXPECT_EQ(v, 7u) << bad;
  }
}

// --- The folder on accesses made up for it ---

struct Access {
  sim::AccessKind kind;
  uint64_t address;
  uint64_t value;
};
constexpr auto R = sim::AccessKind::IoRead;
constexpr auto W = sim::AccessKind::IoWrite;
// Reads of this address are handed to the folder as the acpi-pm device, whose runs go on even when
// the value changes.
constexpr uint64_t kTimer = 0x1808;

// What the folder emits, compactly: "3*(r66=2 x5, r1808 x3..4)", blocks
// separated by "; ".
std::string Fold(const std::vector<Access>& accesses) {
  std::string out;
  // Called once for each block the folder has settled, which may happen during Add or not until
  // Flush.
  cli::TraceFolder folder([&](const cli::TraceBlock& b) {
    std::string runs;
    for (const cli::TraceRun& r : b.runs) {
      const cli::TraceAccess& a = r.first;
      std::string run = fmt::format("{}{:x}", a.kind == W ? "w" : "r", a.address);
      // A timer run can cover different values, so showing the first one would mislead.
      if (a.address != kTimer) run += fmt::format("={:x}", a.value);
      // Within a repeated block a run's length may vary from one repetition to the next, so its
      // smallest and largest counts are shown, as in x1..3; a block that occurs once has just the
      // one count.
      uint64_t low = b.repeats > 1 ? r.min_count : r.count, high = b.repeats > 1 ? r.max_count : r.count;
      if (high > 1) run += low == high ? fmt::format(" x{}", low) : fmt::format(" x{}..{}", low, high);
      runs += (runs.empty() ? "" : ", ") + run;
    }
    out += (out.empty() ? "" : "; ") + (b.repeats > 1 ? fmt::format("{}*({})", b.repeats, runs) : runs);
  });
  uint64_t t = 0;
  for (const Access& a : accesses) {
    bool timer = a.address == kTimer;
    // Braced initialisers are evaluated left to right, so t * 1000 sees the incremented t: the
    // first access has sequence 1 and time 1000.
    sim::TraceEvent e{++t, t * 1000, 1000, a.kind, 1, a.address, a.value, timer ? "acpi-pm" : "ec", {}, "smi 0xe4"};
    folder.Add(e, timer ? "pm timer" : "status", "");
  }
  // The last run could still grow and a repetition could still be completed, so the folder holds
  // them back; without this call the end of the string would be missing.
  folder.Flush();
  return out;
}

TEST(TraceFolder, RunsAndRepeatedSequences) {
  const Access s2{R, 0x66, 2}, s0{R, 0x66, 0}, cmd{W, 0x66, 0x91};
  auto timer = [](uint64_t v) { return Access{R, kTimer, v}; };
  // In the fifth row the timer runs are 2, 1 and 3 long, which gives x1..3. In the sixth, the read
  // after three repetitions might begin a fourth, but the next access breaks the pattern, so it is
  // printed on its own. In the seventh, the accesses could be grouped from either the write or the
  // read; the earlier start wins, which leaves the last write outside the block.
  const struct {
    const char* name;
    std::vector<Access> accesses;
    const char* folded;
  } cases[] = {
      {"alike reads fold, another value ends the run", {s2, s2, s2, s2, s2, s0}, "r66=2 x5; r66=0"},
      {"writes of other values stay apart", {cmd, {W, 0x66, 0x98}, cmd}, "w66=91; w66=98; w66=91"},
      {"timer reads fold whatever they read", {timer(1), timer(5), timer(9)}, "r1808 x3"},
      {"a sequence seen twice stays as it is", {s2, cmd, s2, cmd}, "r66=2; w66=91; r66=2; w66=91"},
      {"three times folds, counts of a repetition may differ",
       {s0, timer(1), timer(2), s0, timer(3), s0, timer(4), timer(5), timer(6), cmd},
       "3*(r66=0, r1808 x1..3); w66=91"},
      {"an unfinished repetition is given back",
       {s2, cmd, s2, cmd, s2, cmd, s2, s0},
       "3*(r66=2, w66=91); r66=2; r66=0"},
      {"what comes before a block stays before it",
       {s0, cmd, s2, s2, cmd, s2, cmd, s2, cmd},
       "r66=0; 3*(w66=91, r66=2 x1..2); w66=91"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fold(c.accesses), c.folded) << c.name;
}

// --- What a session prints ---

// Accesses the folded trace lines stand for: each line's count (times its
// block's repeats); counts that vary within a block fail the test.
uint64_t ShownAccesses(const std::vector<std::string>& lines) {
  uint64_t total = 0, repeats = 1;
  for (const std::string& l : lines) {
    if (l.find(" the next ") != std::string::npos) {
      // A block's header line gives its repeat count, which then holds for the lines marked with a
      // bar, until an access line without one resets it.
      repeats = std::stoull(l.substr(l.rfind(" x") + 2));
      continue;
    }
    if (l.find("-read ") == std::string::npos && l.find("-write ") == std::string::npos) continue;
    bool in_block = l.find("| ") != std::string::npos;
    if (!in_block) repeats = 1;
    // Two spaces and an x introduce the count of a run; an access line without them stands for a
    // single access.
    size_t x = l.rfind("  x");
    std::string count = x == std::string::npos ? "1" : l.substr(x + 3);
    // A range such as 16..17 would otherwise pass unseen, because stoull stops at the dots and
    // returns 16.
    EXPECT_EQ(count.find(".."), std::string::npos) << l;
    total += std::stoull(count) * repeats;
  }
  return total;
}

TEST_F(SessionOutput, FaultKnobTraceFoldsToAFewLines) {
  Start(true, false);
  ASSERT_TRUE(Run("set ec.stuck-ibf on").ok());
  ASSERT_TRUE(Run("boot").ok());
  std::vector<std::string> lines = Lines();
  EXPECT_LT(lines.size(), 25u);
  EXPECT_TRUE(Contains(lines, "io-read   0x66       0x02       ec-status ibf  x65536"));
  // Nothing is lost in the folding: the lines stand for every access.
  ASSERT_FALSE(lines.empty());
  // 327680 is exactly 5 times 65536, the run length shown above; the remaining 14 accesses went to
  // other devices.
  EXPECT_NE(lines.back().find("boot: 327.688ms in start-up, 327694 accesses (ec 327680, "), std::string::npos)
      << lines.back();
  EXPECT_EQ(ShownAccesses(lines), 327694u);
}

TEST_F(SessionOutput, KeyboardControllerWaitsFoldIntoRepeatedBlocks) {
  Start(false, false);
  ASSERT_TRUE(Run("boot").ok());
  // Set after the boot and before tracing starts, so the output holds only the SMI and its waits.
  ASSERT_TRUE(Run("set ps2.present off").ok());
  ASSERT_TRUE(Run("trace on").ok());
  ASSERT_TRUE(Run("smi 0xfe").ok());
  std::vector<std::string> lines = Lines();
  // 32 attempts, each with its waits of 65,536 status reads and stalls.
  EXPECT_LT(lines.size(), 400u);
  EXPECT_TRUE(Contains(lines, "the next 2 lines x65536"));
  EXPECT_TRUE(Contains(lines, "| io-read   0x1808"));
  // This count varies between repetitions, so the total cannot be checked through ShownAccesses,
  // which fails on ranges; the residency line is used instead.
  EXPECT_TRUE(Contains(lines, "pm timer  x16..17"));
  EXPECT_NE(lines.back().find("smi 0xfe: 36.186s in SMM, 36186394 accesses"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("OVER BUDGET (150.000us)"), std::string::npos) << lines.back();
}

TEST_F(SessionOutput, FullTraceHasALineForEveryAccess) {
  cli::SessionOptions o;
  o.trace = true;
  o.trace_format = "full";
  Start(o);
  ASSERT_TRUE(Run("boot").ok());
  std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.size(), 1 + 46 + 1u);  // header, every access, residency
  EXPECT_TRUE(Contains(lines, "boot: 40.330us in start-up, 46 accesses"));
  // Two spaces and x2 are how a folded run of two would begin its count, so none may appear here.
  EXPECT_FALSE(Contains(lines, "  x2"));
}

TEST_F(SessionOutput, FiltersKeepKindsDevicesAndRanges) {
  // Terms of different sorts narrow each other: ec,io-write keeps only the writes that go to the
  // EC. Address terms add up, so 0x70..0x71,0xb3 keeps both places. A range may be written with a
  // dash or two dots and includes its ends.
  const struct {
    const char* filter;
    const char* command;
    size_t accesses;
    std::vector<const char*> each;  // every access line holds one of these
  } cases[] = {
      {"ec,io-write", "boot", 9, {"io-write  0x66", "io-write  0x62"}},
      {"0x70-0x73", "smi 0xe3", 7, {"cmos0", "cmos1"}},
      {"0x70..0x71,0xb3", "smi 0xe3", 4, {"cmos0", "apm status"}},
      {"msr", "boot", 3, {"msr-read"}},
      {"mem-write,acpi-nvs", "boot", 2, {"M[798]", "M[801]"}},
  };
  for (const auto& c : cases) {
    cli::SessionOptions o;
    o.trace = true;
    o.trace_filter = c.filter;
    Start(o);
    // Rows that look at an SMI need a booted machine first; in the other rows the boot is itself
    // the command under test.
    if (std::string(c.command) != "boot") {
      ASSERT_TRUE(Run("boot").ok());
    }
    // Lines returns everything since Start, so the boot's part is measured here and cut off below.
    size_t before = Lines().size();
    ASSERT_TRUE(Run(c.command).ok()) << c.filter;
    std::vector<std::string> lines = Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    for (const std::string& l : lines) {
      if (l.find("-read ") == std::string::npos && l.find("-write ") == std::string::npos) continue;
      bool any = false;
      for (const char* e : c.each) any |= l.find(e) != std::string::npos;
      EXPECT_TRUE(any) << c.filter << ": " << l;
    }
    // The loop above would pass on an empty trace; the exact count rules that out.
    EXPECT_EQ(ShownAccesses(lines), c.accesses) << c.filter;
  }
}

TEST(TraceFilter, BadTermsAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"acpi-pmm", "'acpi-pmm' is not an access kind, a device or an address range; did you mean 'acpi-pm'?"},
      {"io-reed", "did you mean 'io-read'?"},
      {"0x73-0x70", "'0x73-0x70' is not"},
      {"ec,,kbc", "empty term"},
  };
  for (const auto& [filter, message] : cases) {
    cli::SessionOptions o;
    o.trace_filter = filter;
    std::string error;
    // The filter is parsed while the session is being created, so a bad term gives no session and
    // a message, not a trace that stays empty.
    EXPECT_EQ(cli::Session::Create(sim::DefaultMachineConfig(), o, &error), nullptr) << filter;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

// Every SetupData offset and MSR index the driver's headers name is named
// by the trace as the driver names it.
TEST(TraceNames, EveryConstantOfTheDriversHeaders) {
  // Only constants written on one line, from its first column, in this exact form are found:
  // decimal for SetupData offsets, hex for MSR indexes. Any other style is passed over without a
  // failure.
  const std::regex setup(R"(^constexpr uint32_t (kSetup\w+) = (\d+);)"),
      msr(R"(^constexpr uint32_t (kMsr\w+) = (0x[0-9A-Fa-f]+);)");
  size_t setups = 0, msrs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(PLATSMM_SOURCE_DIR) + "/driver")) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (entry.path().filename() == "setup_data.h" && std::regex_search(line, m, setup)) {
        ++setups;
        EXPECT_EQ(cli::SetupFieldName(std::stoull(m[2])), m[1].str()) << line;
      } else if (std::regex_search(line, m, msr)) {
        ++msrs;
        const char* name = cli::MsrName(std::stoull(m[2], nullptr, 16));
        // MsrName answers null for an unknown index, and null cannot be compared as text, so a
        // placeholder stands in and the failure stays readable.
        EXPECT_EQ(name != nullptr ? name : "(none)", m[1].str()) << entry.path() << ": " << line;
      }
    }
  }
  // If the headers moved or changed style, the loop would check nothing and pass; these floors
  // catch that.
  EXPECT_GT(setups, 10u);
  EXPECT_GT(msrs, 3u);
  // An offset inside a longer field is named by the field and the distance from its start; an
  // offset in no named field gives an empty name.
  EXPECT_EQ(cli::SetupFieldName(604), "kSetupAcpiRsdp+1");
  EXPECT_EQ(cli::SetupFieldName(58), "");
  // kData starts at 34 and is 32 bytes long, so 65 is its last byte and 66 is already outside.
  EXPECT_EQ(cli::MailboxFieldName(34 + 31), "kData+31");
  EXPECT_EQ(cli::MailboxFieldName(34 + 32), "");
}

TEST_F(SessionOutput, TraceNamesFieldsAndMsrs) {
  Start(true, false);
  for (const char* line : {"boot", "smi 0xe3", "smi 0xfc", "call 2"}) ASSERT_TRUE(Run(line).ok()) << line;
  std::vector<std::string> lines = Lines();
  // The bracketed numbers are decimal offsets from the start of each structure: 0x7f0031be is
  // 0x1be, or 446, past 0x7f003000, and 0x7f00031e is 0x31e, or 798, past 0x7f000000.
  for (const char* text :
       {"msr-read  0xfe       0x0000000000000d0a msr 0xfe kMsrMtrrCap", "msr 0x1a0 kMsrMiscEnable",
        "mem-read  0x7f0031be 0x01       SetupData[446] kSetupTurboControl",
        "mem-write 0x7f00031e 0x69       M[798] kStartupDefault", "M[35] kData+1", "M[860] kCallerTag"})
    EXPECT_TRUE(Contains(lines, text)) << text;
}

TEST_F(SessionOutput, ResidencyOfTheLastSmiOrCall) {
  Start(false, false);
  EXPECT_EQ(Run("residency").reason, "no boot, SMI or call has run since power-on");
  ASSERT_TRUE(Run("boot").ok());
  ASSERT_TRUE(Run("smi 0xe3").ok());
  EXPECT_EQ(Run("log residency").Line(), "OK 9000");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "  smi 0xe3: 9.000us in SMM, 9 accesses (cmos 7, apm 2)");
  // A plain number counts as nanoseconds and a time is scaled first, so 9us and 9000 are the same
  // bound. The measured 9000 lies right on it, which separates < from <=.
  const std::pair<const char*, bool> expectations[] = {
      {"expect residency < 150us", true}, {"expect residency <= 9us", true}, {"expect residency >= 9000", true},
      {"expect residency < 9us", false},  {"expect residency > 1ms", false}, {"expect residency == 9000", true},
  };
  for (const auto& [line, ok] : expectations) EXPECT_EQ(Run(line).ok(), ok) << line;
  EXPECT_EQ(Run("expect residency < 1us").reason, "expectation failed: 'residency': it answered 9000, expected < 1us");
  EXPECT_NE(Run("expect residency < soon").reason.find("'soon' is not a number or a time"), std::string::npos);
  // Ordering needs a numeric answer, so comparing what a mailbox read returns with < is refused
  // with a reason.
  EXPECT_NE(Run("expect mbox read 32 1 < 5").reason.find("not a number"), std::string::npos);
  // The call that follows is the last one now; over the budget it says so.
  ASSERT_TRUE(Run("set cost.smi-budget-ns 100").ok());
  ASSERT_TRUE(Run("call 2").ok());
  ASSERT_TRUE(Run("log residency").ok());
  lines = Lines();
  EXPECT_EQ(lines.back().find("  call 0x02: "), 0u) << lines.back();
  EXPECT_NE(lines.back().find("OVER BUDGET (100ns)"), std::string::npos) << lines.back();
}

TEST_F(SessionOutput, EcLogDecodedByCommand) {
  Start(false, false);
  ASSERT_TRUE(Run("boot").ok());
  cli::Answer a = Run("log ec --decoded");
  // Decoding changes the listing but not the answer. The decoded run comes first, so its lines
  // lead the output checked below.
  EXPECT_EQ(a.Line(), Run("log ec").Line());
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  // The data bytes that followed a command are listed on its line after the name, here 0x93 and
  // 0x01 for command 0x91.
  EXPECT_EQ(lines[0], "  ec cmd 0x91 (write register) 0x93 0x01");
  EXPECT_EQ(lines[1], "  ec cmd 0x98 (read features)");
  EXPECT_EQ(lines[2], "  ec cmd 0x97 (write features) 0x04");
}

TEST(ChromeTrace, ValidJsonWithOneSpanPerSmi) {
  // The process number keeps test runs that share a temporary directory from writing the same
  // file.
  std::string path = testing::TempDir() + "platsmm_chrome_trace-" + std::to_string(::getpid()) + ".json";
  {
    std::string error;
    std::shared_ptr<cli::ChromeTrace> chrome = cli::ChromeTrace::Open(path, &error);
    ASSERT_NE(chrome, nullptr) << error;
    cli::SessionOptions o;
    o.trace_format = "chrome";
    o.chrome = chrome;
    FILE* out = std::tmpfile();
    o.out = out;
    // Called before each session so that its events get a process number of their own; the spans
    // below expect 1 and 2.
    chrome->BeginProcess("first.smm");
    auto s = cli::Session::Create(sim::DefaultMachineConfig(), o, &error);
    ASSERT_NE(s, nullptr) << error;
    for (const char* line : {"boot", "smi 0xe3", "smi 0xfd", "set ec.stuck-ibf on", "smi 0xfd", "call 2"})
      ASSERT_TRUE(s->Execute(cli::Tokenize(line)).ok()) << line;
    // Ends the first session before the next process begins, so that nothing it still has to write
    // can land under the second one.
    s.reset();
    chrome->BeginProcess("second.smm");
    s = cli::Session::Create(sim::DefaultMachineConfig(), o, &error);
    ASSERT_TRUE(s->Execute(cli::Tokenize("boot")).ok());
    // Nothing of the trace goes to the answers' stream.
    std::fflush(out);
    // The stream started out empty, so a position of 0 means nothing was written to it.
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
  }
  // The scope above has released the session, the options and the trace itself, the owners that
  // shared it, so the file is finished before it is read.
  std::ifstream in(path);
  nlohmann::json j = nlohmann::json::parse(in);  // throws, failing the test, unless valid
  std::map<std::pair<int, int>, std::string> tracks;
  std::vector<std::string> spans, notes;
  size_t instants = 0, runs = 0;
  // Track names are gathered in a pass of their own, so the next loop can look up every event
  // wherever the naming records stand. There, at throws for a track without a name.
  for (const nlohmann::json& e : j.at("traceEvents"))
    if (e.at("ph") == "M" && e.at("name") == "thread_name")
      tracks[{e.at("pid"), e.at("tid")}] = e.at("args").at("name");
  for (const nlohmann::json& e : j.at("traceEvents")) {
    if (e.at("ph") == "M") continue;
    std::string track = tracks.at({e.at("pid"), e.at("tid")});  // every event on a named track
    if (e.at("cat") == "smm" || e.at("cat") == "boot") {
      EXPECT_EQ(track, "SMM");
      spans.push_back(fmt::format("{} {}", e.at("pid").get<int>(), e.at("name").get<std::string>()));
      EXPECT_EQ(e.at("ph"), "X");
      continue;
    }
    if (e.at("cat") == "note") {
      EXPECT_EQ(track, "SMM");
      notes.push_back(e.at("name"));
      continue;
    }
    EXPECT_EQ(e.at("name").get<std::string>().find(e.at("cat").get<std::string>()), 0u) << e;
    // A single access is an instant event; a folded run is a span that carries its count, which
    // has to be above 1.
    if (e.at("ph") == "i") ++instants;
    if (e.at("ph") == "X") {
      ++runs;
      EXPECT_GT(e.at("args").at("count").get<uint64_t>(), 1u) << e;
    }
    if (e.at("name") == "io-read 0x66 ec-status ibf") {
      EXPECT_EQ(track, "ec");
    }
  }
  EXPECT_EQ(spans,
            (std::vector<std::string>{"1 boot", "1 smi 0xe3", "1 smi 0xfd", "1 smi 0xfd", "1 call 0x02", "2 boot"}));
  // The call of an empty command nothing serves is noted where it ran.
  EXPECT_EQ(notes, std::vector<std::string>{"not served: no command 0x00"});
  // Lower bounds only: they show that both shapes occurred, since the checks in the loop would
  // also pass if neither did.
  EXPECT_GT(instants, 50u);
  EXPECT_GT(runs, 0u);
  std::remove(path.c_str());
}

}  // namespace
