// The catalogue of `help smi`, `help call` and `help mbox` against the
// driver: every code its tables serve is described and every description
// names a served code; every handler the tables point at is named; every
// mailbox offset the driver's area headers define has its row in the map;
// and what the catalogue calls served, or not, is what the machine shows.
#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli/help/catalogue.h"
#include "cli/help/help.h"
#include "unit/mailbox_fixture.h"

namespace {

using cli::CodeKind;

std::string KindName(CodeKind k) {
  switch (k) {
    case CodeKind::SubFunction: return "sub-function";
    case CodeKind::FunctionCode: return "function code";
    case CodeKind::RequestBuiltin: return "request-phase built-in";
    case CodeKind::CompletionBuiltin: return "completion-phase built-in";
    case CodeKind::TableCommand: return "table command";
    case CodeKind::ServiceCommand: return "service command";
  }
  return "?";
}

TEST(Catalogue, EveryServedCodeIsDescribedAndEveryDescriptionIsServed) {
  std::set<std::pair<CodeKind, uint8_t>> served;
  for (const cli::ServedCode& s : cli::ServedCodes()) {
    EXPECT_TRUE(served.insert({s.kind, s.code}).second) << KindName(s.kind) << " " << int(s.code) << " listed twice";
    EXPECT_NE(cli::DescriptionOf(s.kind, s.code), nullptr)
        << KindName(s.kind) << " 0x" << std::hex << int(s.code)
        << " is served but cli/help/catalogue.cc does not describe it";
  }
  for (const auto& [kind, code] : cli::DescribedCodes())
    EXPECT_TRUE(served.count({kind, code}))
        << KindName(kind) << " 0x" << std::hex << int(code) << " is described in cli/help/catalogue.cc but not served";
}

TEST(Catalogue, EveryHandlerOfTheTablesIsNamed) {
  for (const cli::ServedCode& s : cli::ServedCodes()) {
    if (s.kind != CodeKind::TableCommand && s.kind != CodeKind::ServiceCommand) continue;
    if (!s.runs) continue;
    EXPECT_EQ(s.handler.find("unnamed"), std::string::npos)
        << KindName(s.kind) << " 0x" << std::hex << int(s.code)
        << ": its handler has no name in the name table beside its driver table";
    EXPECT_FALSE(s.handler.empty()) << int(s.code);
  }
}

// The offset constants of the area headers, read from their text: a new
// one without its row in cli/help/mailbox_map.cc fails here.
TEST(Catalogue, MailboxMapHasARowForEveryOffsetTheDriverNames) {
  // Counts and sizes, not offsets.
  const std::set<std::string> sizes = {"kDataSize", "kGateTextUnits", "kKeyStoreChunkSize", "kBrightnessLevels",
                                       "kBatteryBlockBytes"};
  std::map<std::string, uint32_t> rows;
  for (const cli::MailboxField& f : cli::MailboxMap()) rows[f.name] = f.offset;
  const std::regex constant(R"(^constexpr uint32_t (k\w+) = (\d+);)");
  size_t seen = 0;
  for (const char* header : {"driver/mailbox/mailbox_area.h", "driver/register_interface/register_table.h"}) {
    std::ifstream in(std::string(PLATSMM_SOURCE_DIR) + "/" + header);
    ASSERT_TRUE(in) << header;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, constant) || sizes.count(m[1])) continue;
      ++seen;
      auto it = rows.find(m[1]);
      ASSERT_NE(it, rows.end()) << m[1] << " of " << header << " has no row in cli/help/mailbox_map.cc";
      EXPECT_EQ(it->second, std::stoul(m[2])) << m[1];
    }
  }
  EXPECT_EQ(seen, rows.size()) << "a row of the map names no offset of the headers";
  std::string text = cli::MailboxMapText();
  EXPECT_NE(text.find("M[34..65]      32  kData"), std::string::npos) << text;
  EXPECT_NE(text.find("M[860..863]     4  kCallerTag"), std::string::npos) << text;
}

TEST(Catalogue, HelpListsEveryServedCode) {
  std::string smi, call;
  ASSERT_TRUE(cli::LanguageHelp({"smi"}, &smi));
  ASSERT_TRUE(cli::LanguageHelp({"call"}, &call));
  for (const cli::ServedCode& s : cli::ServedCodes()) {
    const std::string& text = s.kind == CodeKind::SubFunction ? smi : call;
    std::ostringstream code;
    code << "  0x" << std::hex << std::setw(2) << std::setfill('0') << int(s.code) << "  ";
    EXPECT_NE(
        text.find(code.str() + (s.kind == CodeKind::SubFunction || s.kind == CodeKind::FunctionCode ? "" : s.phases)),
        std::string::npos)
        << KindName(s.kind) << " " << code.str();
  }
  // What a sub-function touched on the default machine, from its accesses.
  EXPECT_NE(smi.find("0xe4  OS level report"), std::string::npos) << smi;
  EXPECT_NE(smi.find("touches OsLevelArea, SetupData, acpi-pm, ec, ecram, pci\n"), std::string::npos) << smi;
  EXPECT_NE(smi.find("calls the firmware services"), std::string::npos) << smi;
  EXPECT_NE(call.find("0x97  request              hci::FeatureRegisters"), std::string::npos) << call;
  EXPECT_NE(call.find("0x16  completion           mailbox::SwitchState"), std::string::npos) << call;
}

// What the catalogue calls served is what the machine does: a request-phase
// built-in completes (M[32] := 0, result 1); a code the catalogue says
// nothing serves answers 0 and leaves M[32]; a listed sub-function does
// more than clear port 0xB3, an unlisted one nothing more.
class CatalogueOnTheMachine : public MailboxTest {};

TEST_F(CatalogueOnTheMachine, ServedAndNotServedAsTheMachineShows) {
  for (const cli::ServedCode& s : cli::ServedCodes()) {
    if (s.kind != CodeKind::RequestBuiltin) continue;
    set_mbox(32, s.code);
    set_mbox(34, 0x00);
    EXPECT_EQ(cli::CallNote(0x02, s.code, 0), "") << int(s.code);
    EXPECT_EQ(Call(0x02), 1) << "built-in 0x" << std::hex << int(s.code);
    EXPECT_EQ(mbox(32), 0) << "built-in 0x" << std::hex << int(s.code);
  }
  for (uint8_t code : {0x02, 0x55, 0x81, 0xFE}) {
    EXPECT_NE(cli::CallNote(0x02, code, 0), "") << int(code);
    set_mbox(32, code);
    EXPECT_EQ(Call(0x02), 0) << int(code);
    EXPECT_EQ(mbox(32), code) << int(code);
  }
  EXPECT_EQ(cli::CallNote(0x02, 0xA5, 0), "not served: command 0xa5 has no request handler");
  EXPECT_EQ(cli::CallNote(0x82, 0xA5, 0), "");
  EXPECT_EQ(cli::CallNote(0x82, 0x97, 0), "not served: command 0x97 has no completion handler");
  EXPECT_EQ(cli::CallNote(0x01, 0, 0x30), "");
  EXPECT_EQ(cli::CallNote(0x01, 0, 0x3C), "not served: no service command 0x3c");
  EXPECT_EQ(cli::CallNote(0x83, 0, 0), "not served: function code 0x83 (family 3 has no completion phase)");
  EXPECT_EQ(cli::CallNote(0x04, 0, 0), "not served: no function code 0x04");

  for (int sub = 0; sub < 256; ++sub) {
    uint64_t before = m.driver_accesses();
    m.ExternalIoWrite(sim::kApmStatusPort, static_cast<uint32_t>(sub), 1);
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
    bool only_cleared = m.driver_accesses() - before == 2;  // read and clear of port 0xB3
    EXPECT_EQ(cli::SmiNote(sim::kSwSmiValue, static_cast<uint8_t>(sub)).empty(), !only_cleared)
        << "sub-function " << sub;
  }
  EXPECT_NE(cli::SmiNote(0xBF, 0xE4), "");
}

}  // namespace
