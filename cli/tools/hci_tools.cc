// `platsmm datetime`, `platsmm battery`, `platsmm hci table`: the
// date-and-time setting (command 0xE5) and the register-function table
// with its battery sub-operation (service command 0x00).
#include <fmt/format.h>

#include <cstdio>

#include "protocol/caller_protocol.h"
#include "cli/tools/tool.h"
#include "sim/value_text.h"

namespace cli::tools {

namespace {

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
std::vector<uint8_t> Bytes16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// --- Date and time ---

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

DateTime ParseDateTime(const std::string& date, const std::string& time) {
  DateTime d;
  char end;
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &d.year, &d.month, &d.day, &end) != 3)
    throw BadInput(fmt::format("bad date '{}' (YYYY-MM-DD)", date));
  if (d.year < proto::kDtYearBase || d.year > proto::kDtYearBase + 63)
    throw BadInput(fmt::format("the year of '{}' is outside {}..{}, the years the setting holds", date,
                               proto::kDtYearBase, proto::kDtYearBase + 63));
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysIn(d.year, d.month))
    throw BadInput(fmt::format("there is no date {}", date));
  if (std::sscanf(time.c_str(), "%2d:%2d%c", &d.hour, &d.minute, &end) != 2 || d.hour < 0 || d.hour > 23 ||
      d.minute < 0 || d.minute > 59)
    throw BadInput(fmt::format("bad time '{}' (HH:MM, 00:00 to 23:59)", time));
  return d;
}

// Runs sub-operation op of command 0xE5 with the packed value; answers M[34..35].
uint16_t DateTimeOp(Tool& t, uint8_t op, uint16_t value = 0) {
  t.Fill(proto::kData, proto::kDataSize, 0);
  t.Write8(proto::kData, op);
  t.Write(proto::kDtValue, Bytes16(value));
  if (t.Command(proto::kCmdDateTime) != 1) throw ToolError("the driver did not answer the date-and-time command");
  return t.Read16(proto::kData);
}

Report ShowDateTime(Tool& t) {
  uint16_t date = DateTimeOp(t, proto::kDtGetDate);
  uint16_t time = DateTimeOp(t, proto::kDtGetTime);
  Report r;
  if (time & proto::kDtNoTime) {
    r.text = "no date and time set\n";
    r.json["set"] = false;
    return r;
  }
  DateTime d{proto::kDtYearBase + (date >> 10), date >> 6 & 0xF, date >> 1 & 0x1F, time >> 7 & 0x1F, time >> 1 & 0x3F};
  std::string hhmm = fmt::format("{:02}:{:02}", d.hour, d.minute);
  r.json["set"] = true;
  r.json["time"] = hhmm;
  if (date == 0) {
    r.text = fmt::format("time {} (no date)\n", hhmm);
    r.json["date"] = nullptr;
  } else {
    std::string ymd = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
    r.text = fmt::format("{} {}\n", ymd, hhmm);
    r.json["date"] = ymd;
  }
  return r;
}

// --- Register-function table ---

// Service 0x00. Its first run in a boot publishes the table (and writes
// the group sizes); later runs serve the sub-operation in M[135]. True when
// this run published.
bool RegisterTable(Tool& t, uint8_t sub_operation) {
  t.Fill(proto::kHciGroupSizes, sizeof proto::kHciGroupSizesValue, 0);
  t.Write8(proto::kHciSubOperation, sub_operation);
  t.Service(proto::kSvcRegisterTable);
  std::vector<uint8_t> sizes = t.Read(proto::kHciGroupSizes, sizeof proto::kHciGroupSizesValue);
  return std::equal(sizes.begin(), sizes.end(), std::begin(proto::kHciGroupSizesValue));
}

std::string Text(const std::vector<uint8_t>& b, size_t at, size_t size) {
  std::string s;
  for (size_t i = at; i < at + size && b[i] != 0; ++i)
    s.push_back(b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '?');
  return s;
}

unsigned Bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0xF); }

Report Battery(Tool& t) {
  t.Fill(proto::kBatteryReply, proto::kBatteryReplySize, 0);
  if (RegisterTable(t, proto::kHciBattery)) {
    t.Fill(proto::kBatteryReply, proto::kBatteryReplySize, 0);
    RegisterTable(t, proto::kHciBattery);
  }
  std::vector<uint8_t> b = t.Read(0, proto::kBatteryReply + proto::kBatteryReplySize);
  std::string name = Text(b, proto::kBatteryName, proto::kBatteryTextSize);
  std::string maker = Text(b, proto::kBatteryManufacturer, proto::kBatteryTextSize);
  uint16_t date = Le16(b, proto::kBatteryDate), serial = Le16(b, proto::kBatterySerial);
  unsigned cycles = Bcd(b[proto::kBatteryCycles + 1]) * 100 + Bcd(b[proto::kBatteryCycles]);
  if (name.empty() && maker.empty() && date == 0 && serial == 0)
    throw ToolError("the battery gave no data (no battery, or its transactions did not end)");
  // Smart Battery Data: ((year - 1980) << 9) | (month << 5) | day.
  std::string made = fmt::format("{:04}-{:02}-{:02}", 1980 + (date >> 9), date >> 5 & 0xF, date & 0x1F);
  Report r;
  r.text = fmt::format(
      "battery:\n  name               {}\n  manufacturer       {}\n  manufacture date   {}\n  serial number      {}\n"
      "  cycle count        {}\n",
      name, maker, made, serial, cycles);
  r.json["name"] = name;
  r.json["manufacturer"] = maker;
  r.json["manufacture_date"] = made;
  r.json["serial"] = serial;
  r.json["cycle_count"] = cycles;
  return r;
}

Report HciTable(Tool& t) {
  // A sub-operation of 0 does nothing when the table counts as published already.
  if (!RegisterTable(t, 0))
    throw ToolError(
        "the driver did not publish the table: it takes it as published already (the keep flag, CMOS "
        "bank 1 index 0x4B bit 4, with CMOS bank 0 index 0x71 at 1)");
  std::vector<uint8_t> m = t.Read(0, proto::kHciRevision + 1);
  Report r;
  r.text = fmt::format("register-function table, {} entries in groups of", proto::kHciEntries);
  for (uint8_t s : proto::kHciGroupSizesValue) r.text += fmt::format(" {}", s);
  r.text += fmt::format(":\n  {:>5} {:>5} {:<10} {}\n", "entry", "group", "code", "command");
  r.json["entries"] = nlohmann::ordered_json::array();
  unsigned group = 1, group_end = m[proto::kHciGroupSizes];
  for (uint32_t i = 0; i < proto::kHciEntries; ++i) {
    while (i >= group_end && group < 5) group_end += m[proto::kHciGroupSizes + group++];
    uint32_t code = Le32(m, proto::kHciCodes + 4 * i);
    bool has_command = i < proto::kHciCommandEntries;
    uint8_t command = has_command ? m[proto::kHciCommandBytes + i] : 0;
    if (code == 0 && command == 0) continue;
    r.text += fmt::format("  {:>5} {:>5} 0x{:08x} {}\n", i, group, code,
                          has_command ? fmt::format("0x{:02x}", command) : "-");
    nlohmann::ordered_json e = {{"entry", i}, {"group", group}, {"code", code}};
    e["command"] = has_command ? nlohmann::ordered_json(command) : nlohmann::ordered_json();
    r.json["entries"].push_back(e);
  }
  uint32_t f0 = Le32(m, proto::kHciFeatureGet0), f2 = Le32(m, proto::kHciFeatureGet2);
  r.text += fmt::format("feature values: 0x{:08x} (get 0xE0), 0x{:08x} (get 0xE2)\n", f0, f2);
  r.text += fmt::format("storage controller: selector {}, revision 0x{:02x}\n", m[proto::kHciSelectorCopy],
                        m[proto::kHciRevision]);
  r.json["feature_e0"] = f0;
  r.json["feature_e2"] = f2;
  r.json["storage_selector"] = m[proto::kHciSelectorCopy];
  r.json["storage_revision"] = m[proto::kHciRevision];
  return r;
}

}  // namespace

void AddHciTools(Tools& t) {
  CLI::App* g = t.Group(nullptr, "datetime", "the date-and-time setting (command 0xE5)");
  auto show = std::make_shared<ToolSpec>();
  show->run = ShowDateTime;
  t.Leaf(g, "show", "the date and time in force, if any", show);

  auto date = std::make_shared<std::string>(), time = std::make_shared<std::string>();
  auto parsed = std::make_shared<DateTime>();
  auto set = std::make_shared<ToolSpec>();
  set->check = [date, time, parsed] { *parsed = ParseDateTime(*date, *time); };
  set->run = [parsed](Tool& tool) {
    const DateTime& d = *parsed;
    // Setting the time clears the date: the time first, then the date.
    DateTimeOp(tool, proto::kDtSetTime, static_cast<uint16_t>(d.minute << 1 | d.hour << 7));
    DateTimeOp(tool, proto::kDtSetDate,
               static_cast<uint16_t>(d.day << 1 | d.month << 6 | (d.year - proto::kDtYearBase) << 10));
    return ShowDateTime(tool);
  };
  CLI::App* s = t.Leaf(g, "set", "set a date (2000..2063) and a time of day", set);
  s->add_option("DATE", *date, "YYYY-MM-DD")->required();
  s->add_option("TIME", *time, "HH:MM")->required();

  auto clear = std::make_shared<ToolSpec>();
  clear->run = [](Tool& tool) {
    DateTimeOp(tool, proto::kDtSetTime, proto::kDtNoTime);
    return ShowDateTime(tool);
  };
  t.Leaf(g, "clear", "put no date and time in force", clear);

  auto battery = std::make_shared<ToolSpec>();
  battery->run = Battery;
  t.Leaf(nullptr, "battery", "the smart battery's name, maker, manufacture date, serial number and cycle count",
         battery);

  CLI::App* hci = t.Group(nullptr, "hci", "the hardware-control interface's register-function table");
  auto table = std::make_shared<ToolSpec>();
  table->run = HciTable;
  t.Leaf(hci, "table", "publish the table (service command 0x00) and list its entries: code, command byte, group",
         table);
}

}  // namespace cli::tools
