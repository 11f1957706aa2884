// `platsmm bootorder`: the boot order through the boot-order commands
// (0x92 read, 0x93 write, 0x1C raw read) and the preset protocol of
// function code 0 (request in port 0xB3, answer in port 0xB2).
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "cli/scenario/suggest.h"
#include "protocol/caller_protocol.h"
#include "cli/tools/tool.h"
#include "sim/value_text.h"

namespace cli::tools {

namespace {

// The devices by the mailbox's codes. Which device a code stands for is the
// booting firmware's business; these are the names this tool gives them.
struct Device {
  uint8_t code;
  const char* name;
};
constexpr Device kDevices[] = {{1, "floppy"}, {2, "hdd"}, {3, "cdrom"}, {4, "network"}, {5, "usb"}, {6, "esata"}};
constexpr uint8_t kNoDevice = 0xFF;

// The orders the driver reads back as they are stored: hdd, cdrom, network
// and usb, with floppy or esata as a fifth device.
constexpr uint8_t kCore[] = {2, 3, 4, 5};
constexpr uint8_t kFifth[] = {1, 6};

const char* NameOf(uint8_t code) {
  for (const Device& d : kDevices)
    if (d.code == code) return d.name;
  return "unknown";
}

// The CMOS code that stands for each mailbox code (mailbox code - 1).
constexpr uint8_t kCmosCodes[] = {0x01, 0x02, 0x03, 0x80, 0x05, 0x04};

uint8_t ParseDevice(const std::string& word) {
  uint64_t n;
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Device& d : kDevices)
    if (lower == d.name || (sim::ParseNumber(word, &n, 0xFF) && n == d.code)) return d.code;
  std::vector<std::string> names;
  for (const Device& d : kDevices) names.push_back(d.name);
  throw BadInput(
      fmt::format("unknown boot device '{}' (devices: floppy, hdd, cdrom, network, usb, esata, or their "
                  "codes 1..6){}",
                  word, DidYouMean(word, names)));
}

// The devices named, each once.
std::vector<uint8_t> ParseDevices(const std::vector<std::string>& words) {
  std::vector<uint8_t> codes;
  for (const std::string& w : words) {
    uint8_t c = ParseDevice(w);
    if (std::find(codes.begin(), codes.end(), c) != codes.end())
      throw BadInput(fmt::format("boot device '{}' is given twice", w));
    codes.push_back(c);
  }
  return codes;
}

// Whether the firmware keeps this order: hdd, cdrom, network and usb, with
// floppy or esata as a fifth device.
bool Kept(const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> sorted = codes;
  std::sort(sorted.begin(), sorted.end());
  bool core = std::includes(sorted.begin(), sorted.end(), std::begin(kCore), std::end(kCore));
  bool fifth = codes.size() == 5 && std::any_of(std::begin(kFifth), std::end(kFifth), [&](uint8_t f) {
                 return std::find(codes.begin(), codes.end(), f) != codes.end();
               });
  return core && (codes.size() == 4 || fifth);
}

// The order to store: a list the firmware keeps as it is given; a shorter
// one first, then the other devices of the present order in their present
// order. Refused unless the firmware keeps the result.
std::vector<uint8_t> CompleteOrder(const std::vector<uint8_t>& named, const std::vector<uint8_t>& present) {
  std::vector<uint8_t> codes = named;
  if (!Kept(codes))
    for (uint8_t c : present)
      if (c != kNoDevice && std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(c);
  if (!Kept(codes)) {
    std::string list;
    for (uint8_t c : codes) list += fmt::format("{}{}", list.empty() ? "" : " ", NameOf(c));
    throw BadInput(
        fmt::format("the firmware keeps an order of hdd, cdrom, network and usb, with floppy or esata as a "
                    "fifth device; '{}' is not one (the driver would answer it with its default order), "
                    "nothing stored",
                    list));
  }
  return codes;
}

// The order command 0x92 answers.
std::vector<uint8_t> ReadOrder(Tool& t) {
  t.Fill(proto::kData, proto::kDataSize, 0);
  if (t.Command(proto::kCmdBootOrderRead) != 1) throw ToolError("the driver did not answer the boot-order read");
  return t.Read(proto::kData, proto::kBootPositions);
}

// The order as command 0x92 answers it, and the CMOS bytes as stored.
Report ShowOrder(Tool& t, const std::string& title) {
  std::vector<uint8_t> reply = ReadOrder(t);
  t.Fill(proto::kData, proto::kDataSize, 0);
  t.Write8(proto::kData, proto::kBootRawMode);
  t.Command(proto::kCmdBootOrder);
  std::vector<uint8_t> raw = t.Read(proto::kData, proto::kBootPositions);
  Report r;
  r.text = title + ":\n";
  r.json["order"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < reply.size() && reply[i] != kNoDevice; ++i) {
    r.text += fmt::format("  {}. {:<8} (code {})\n", i + 1, NameOf(reply[i]), reply[i]);
    r.json["order"].push_back({{"position", i + 1}, {"code", reply[i]}, {"name", NameOf(reply[i])}});
  }
  // The driver answers its default order for a stored one that fails its
  // test: then the answer is not what CMOS holds.
  bool defaults = false;
  for (size_t i = 0; i < reply.size(); ++i) {
    uint8_t want = reply[i] >= 1 && reply[i] <= std::size(kCmosCodes) ? kCmosCodes[reply[i] - 1] : kNoDevice;
    defaults = defaults || raw[i] != want;
  }
  r.text += fmt::format("stored in CMOS bank 1 at 0x05..0x0B: {}\n", sim::HexBytes(raw));
  if (defaults) r.text += "the stored order is not one the firmware keeps: shown is the driver's default order\n";
  r.json["cmos"] = sim::HexBytes(raw);
  r.json["default_order"] = defaults;
  return r;
}

// Function code 0 with request byte request; the answer port's value.
uint8_t PresetRequest(Tool& t, uint8_t request) {
  t.OutPort(proto::kPresetRequestPort, request);
  if (t.Call(proto::kCallPreset) != 1) throw ToolError("the driver did not serve the preset request");
  return t.InPort(proto::kPresetAnswerPort);
}

}  // namespace

void AddBootOrderTools(Tools& t) {
  CLI::App* g =
      t.Group(nullptr, "bootorder", "the boot order, through the boot-order commands and the preset protocol");

  auto show = std::make_shared<ToolSpec>();
  show->run = [](Tool& tool) { return ShowOrder(tool, "boot order"); };
  t.Leaf(g, "show", "the boot order as the driver reads it (its default order when the stored one is not valid)", show);

  auto devices = std::make_shared<std::vector<std::string>>();
  auto codes = std::make_shared<std::vector<uint8_t>>();
  auto set = std::make_shared<ToolSpec>();
  set->check = [devices, codes] { *codes = ParseDevices(*devices); };
  set->run = [codes](Tool& tool) {
    std::vector<uint8_t> order = CompleteOrder(*codes, ReadOrder(tool));
    tool.Fill(proto::kData, proto::kDataSize, kNoDevice);
    tool.Write(proto::kData, order);
    tool.Command(proto::kCmdBootOrderWrite);
    return ShowOrder(tool, "boot order set");
  };
  CLI::App* s = t.Leaf(g, "set",
                       "store a boot order, devices first to last by name (any case) or code; a list short of "
                       "hdd, cdrom, network and usb is followed by the other devices in their present order",
                       set);
  s->add_option("DEV", *devices, "floppy, hdd, cdrom, network, usb, esata (or 1..6)")->required();

  auto defaults = std::make_shared<ToolSpec>();
  defaults->run = [](Tool& tool) {
    tool.Fill(proto::kData, proto::kDataSize - 1, kNoDevice);
    tool.Write8(proto::kBootDefaultsFlag, proto::kBootStoreDefaults);
    tool.Command(proto::kCmdBootOrderWrite);
    return ShowOrder(tool, "boot order set to the defaults");
  };
  t.Leaf(g, "defaults", "store the driver's default order (built from the devices of the stored one)", defaults);

  CLI::App* preset =
      t.Group(g, "preset", "the eight predefined boot orders, over the preset protocol of function code 0");
  auto pshow = std::make_shared<ToolSpec>();
  pshow->run = [](Tool& tool) {
    uint8_t n = PresetRequest(tool, 0x00);
    Report r = ShowOrder(tool, "boot order");
    std::string which = n >= 1 && n <= proto::kPresetCount ? fmt::format("preset {}", n) : "no preset";
    r.text = fmt::format("{} is in force\n", which) + r.text;
    r.json["preset"] = n >= 1 && n <= proto::kPresetCount ? nlohmann::ordered_json(n) : nlohmann::ordered_json();
    return r;
  };
  t.Leaf(preset, "show", "which preset the boot order is (or none)", pshow);

  auto number = std::make_shared<unsigned>(0);
  auto select = std::make_shared<ToolSpec>();
  select->run = [number](Tool& tool) {
    uint8_t answer = PresetRequest(tool, static_cast<uint8_t>(*number));
    uint8_t rest = tool.InPort(proto::kPresetRequestPort);
    if (answer != *number || rest != 0)
      throw ToolError(
          fmt::format("the driver answered {} / {} to preset {}", sim::HexByte(answer), sim::HexByte(rest), *number));
    Report r = ShowOrder(tool, fmt::format("preset {} selected; boot order", *number));
    r.json["preset"] = *number;
    return r;
  };
  CLI::App* sel = t.Leaf(preset, "select", "store preset N (1..8) as the boot order", select);
  sel->add_option("N", *number, "the preset, 1..8")->required()->check(CLI::Range(1u, 8u));
}

}  // namespace cli::tools
