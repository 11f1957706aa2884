// `platsmm options`: the setup-option bytes of the mailbox data area,
// read with command 0x8A (mode 1: the defaults) and written with 0x8B.
#include <fmt/format.h>

#include "cli/scenario/suggest.h"
#include "protocol/caller_protocol.h"
#include "cli/tools/tool.h"
#include "sim/value_text.h"

namespace cli::tools {

namespace {

constexpr uint8_t kUnset = 0xFF;  // a write leaves an option of 0xFF as it is
constexpr uint8_t kReadCurrent = 0;
constexpr uint8_t kReadDefaults = 1;

// One option byte of the exchange. A two-state option crosses the mailbox
// as 0 or 2 and is shown as 0 or 1.
struct Option {
  const char* name;
  uint32_t offset;
  uint8_t max;
  bool two_state;
  const char* help;
};
constexpr Option kOptions[] = {
    {"cmos-00.0", 37, 1, false, "CMOS bank 1 index 0x00 bit 0"},
    {"cmos-00.1", 38, 1, true, "CMOS bank 1 index 0x00 bit 1"},
    {"cmos-00.2", 42, 1, false, "CMOS bank 1 index 0x00 bit 2"},
    {"cmos-00.3", 43, 1, false, "CMOS bank 1 index 0x00 bit 3"},
    {"network", 45, 1, false, "CMOS bank 1 index 0x00 bit 4: the network controller option may be used"},
    {"cmos-00.5", 46, 1, false, "CMOS bank 1 index 0x00 bit 5"},
    {"cmos-00.6", 49, 1, false, "CMOS bank 1 index 0x00 bit 6"},
    {"cmos-01.7", 50, 1, false, "CMOS bank 1 index 0x01 bit 7"},
    {"cmos-03.5", 51, 1, false, "CMOS bank 1 index 0x03 bit 5"},
    {"cmos-04.2", 55, 7, false, "CMOS bank 1 index 0x04 bits 2..4"},
    {"platform", 56, 1, false, "CMOS bank 1 index 0x04 bit 1"},
    {"setup-128", 53, 1, false, "Setup byte 128 is 0 (1) or 1 (0)"},
    {"setup-128-alt", 48, 1, false, "the same Setup byte, whose default the driver gives as 0"},
    {"setup-589", 54, 1, false, "Setup byte 589"},
    {"held", 52, 3, false, "the driver's held option byte, 0..3, kept until a restart"},
};

const Option& Find(const std::string& name) {
  std::vector<std::string> names;
  for (const Option& o : kOptions) {
    if (name == o.name) return o;
    names.push_back(o.name);
  }
  throw BadInput(
      fmt::format("unknown option '{}' ('platsmm help options set' lists them){}", name, DidYouMean(name, names)));
}

// The option bytes M[34..65] of a read.
std::vector<uint8_t> ReadOptions(Tool& t, uint8_t mode) {
  t.Fill(proto::kData, proto::kDataSize, 0);
  t.Write8(proto::kData, mode);
  if (t.Command(proto::kCmdSetupRead) != 1) throw ToolError("the driver did not answer the option read");
  return t.Read(proto::kData, proto::kDataSize);
}

nlohmann::ordered_json Shown(const Option& o, uint8_t byte) {
  if (byte == kUnset) return nullptr;  // not answered on this platform
  return o.two_state ? byte / 2 : byte;
}

Report ShowOptions(Tool& t, const std::string& title) {
  std::vector<uint8_t> now = ReadOptions(t, kReadCurrent);
  std::vector<uint8_t> defaults = ReadOptions(t, kReadDefaults);
  Report r;
  r.text = fmt::format("{}:\n  {:<14} {:>5} {:>7}\n", title, "option", "value", "default");
  for (const Option& o : kOptions) {
    nlohmann::ordered_json v = Shown(o, now[o.offset - proto::kData]);
    nlohmann::ordered_json d = Shown(o, defaults[o.offset - proto::kData]);
    r.text += fmt::format("  {:<14} {:>5} {:>7}  {}\n", o.name, v.is_null() ? "-" : v.dump(),
                          d.is_null() ? "-" : d.dump(), o.help);
    r.json["options"][o.name] = {{"value", v}, {"default", d}};
  }
  return r;
}

void Write(Tool& t, const std::vector<uint8_t>& bytes) {
  t.Write(proto::kData, bytes);
  if (t.Command(proto::kCmdSetupWrite) != 1) throw ToolError("the driver did not answer the option write");
}

}  // namespace

void AddOptionTools(Tools& t) {
  CLI::App* g = t.Group(nullptr, "options", "the firmware options of the setup-option exchange, by name");

  auto show = std::make_shared<ToolSpec>();
  show->run = [](Tool& tool) { return ShowOptions(tool, "options"); };
  t.Leaf(g, "show", "every option's value and default", show);

  auto pairs = std::make_shared<std::vector<std::string>>();
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  auto set = std::make_shared<ToolSpec>();
  set->check = [pairs, bytes] {
    bytes->assign(proto::kDataSize, kUnset);
    for (const std::string& p : *pairs) {
      size_t eq = p.find('=');
      if (eq == std::string::npos) throw BadInput(fmt::format("'{}' is not NAME=VALUE", p));
      const Option& o = Find(p.substr(0, eq));
      uint64_t v;
      if (!sim::ParseNumber(p.substr(eq + 1), &v, o.max))
        throw BadInput(fmt::format("bad value '{}' for option {} (0..{})", p.substr(eq + 1), o.name, o.max));
      (*bytes)[o.offset - proto::kData] = static_cast<uint8_t>(o.two_state ? 2 * v : v);
    }
  };
  set->run = [bytes](Tool& tool) {
    Write(tool, *bytes);
    return ShowOptions(tool, "options set");
  };
  std::string list;
  for (const Option& o : kOptions) list += fmt::format("\n  {:<14} 0..{}  {}", o.name, o.max, o.help);
  CLI::App* s = t.Leaf(g, "set", "change options; the others stay as they are. Options:" + list, set);
  s->add_option("NAME=VALUE", *pairs, "option and its new value")->required();

  auto defaults = std::make_shared<ToolSpec>();
  defaults->run = [](Tool& tool) {
    Write(tool, ReadOptions(tool, kReadDefaults));
    return ShowOptions(tool, "options set to their defaults");
  };
  t.Leaf(g, "defaults", "write back every option's default, as the driver reads them", defaults);
}

}  // namespace cli::tools
