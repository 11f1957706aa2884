#include "sim/knobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "platform/guids.h"
#include "sim/devices/graphics.h"
#include "sim/devices/network.h"
#include "sim/value_text.h"

namespace sim {

namespace {

std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

bool IsParameter(const std::string& token) {
  if (token.empty()) return false;
  for (char c : token)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// A PCI function in a key may be B:D.F in hex ("pci.00:1f.2.0x40") or
// three dotted numbers ("pci.0.31.2.0x40"); patterns write it B:D.F. The
// first form is rewritten into the second before keys are matched.
std::string DottedPciKey(const std::string& key) {
  size_t colon = key.find(':');
  if (colon == std::string::npos) return key;
  size_t start = key.rfind('.', colon);
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = key.find('.', colon);
  if (dot == std::string::npos) return key;
  size_t end = key.find('.', dot + 1);
  if (end == std::string::npos) end = key.size();
  uint32_t bus, dev, fn;
  if (!ParsePciAddress(std::string_view(key).substr(start, end - start), &bus, &dev, &fn)) return key;
  return fmt::format("{}{}.{}.{}{}", key.substr(0, start), bus, dev, fn, key.substr(end));
}

bool Match(const char* pattern, const std::string& key, KnobArgs* args) {
  std::string dotted_pattern = pattern;
  std::replace(dotted_pattern.begin(), dotted_pattern.end(), ':', '.');
  std::vector<std::string> p = SplitKey(dotted_pattern);
  std::vector<std::string> k = SplitKey(DottedPciKey(key));
  if (p.size() != k.size()) return false;
  KnobArgs a;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!IsParameter(p[i])) {
      if (p[i] != k[i]) return false;
      continue;
    }
    if (p[i] == "NAME") {
      if (k[i].empty()) return false;
      a.words.push_back(k[i]);
      continue;
    }
    uint64_t n;
    if (!ParseNumber(k[i], &n)) return false;
    a.numbers.push_back(n);
  }
  *args = std::move(a);
  return true;
}

// --- Value parsers that report what they expected ---

std::string Number(const std::string& v, uint64_t max, uint64_t* out) {
  if (ParseNumber(v, out, max)) return {};
  return fmt::format("'{}' is not a number from 0 to {}", v, max <= 0xFFFF ? fmt::format("{}", max) : HexNumber(max));
}

// A modeled time: ns, or a number with ns, us, ms or s.
std::string Duration(const std::string& v, uint64_t max, uint64_t* out) {
  if (ParseDuration(v, out, max)) return {};
  return fmt::format("'{}' is not a time from 0 to {} ns (a number of ns, or with ns, us, ms or s: 5us, 3ms)", v, max);
}

std::string Switch(const std::string& v, bool* out) {
  if (ParseSwitch(v, out)) return {};
  return fmt::format("'{}' is not on or off", v);
}

std::string Bytes(const std::string& v, std::vector<uint8_t>* out) {
  std::string error;
  if (ParseByteString(v, out, &error)) return {};
  return error;
}

// A byte string that must fit [offset, offset + size) of an array of limit bytes.
std::string BytesAt(const std::string& v, uint64_t offset, uint64_t limit, const char* what,
                    std::vector<uint8_t>* out) {
  if (std::string e = Bytes(v, out); !e.empty()) return e;
  if (offset >= limit || out->size() > limit - offset)
    return fmt::format("{} bytes at offset {} run past the end of {} ({} bytes)", out->size(), HexNumber(offset), what,
                       limit);
  return {};
}

std::string OnOffText(bool b) { return b ? "on" : "off"; }

// Exactly three bytes, as a status answer of the pointing device.
std::string ThreeBytes(const std::string& v, std::array<uint8_t, 3>* out) {
  std::vector<uint8_t> b;
  if (std::string e = Bytes(v, &b); !e.empty()) return e;
  if (b.size() != 3) return fmt::format("{} bytes given, the status answer is 3 bytes", b.size());
  std::copy(b.begin(), b.end(), out->begin());
  return {};
}

// --- Rows ---

// A boolean member of the devices.
#define SWITCH_ROW(key, help, member)                                                   \
  {                                                                                     \
    key, "on|off", help,                                                                \
        [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string { \
          bool b;                                                                       \
          if (std::string e = Switch(v, &b); !e.empty()) return e;                      \
          t.devices.member = b;                                                         \
          return {};                                                                    \
        },                                                                              \
        [](const MachineConfig& c, const MachineConfig&, KnobList& out) {               \
          out.emplace_back(key, OnOffText(c.devices.member));                           \
        },                                                                              \
        nullptr                                                                         \
  }

// A flash fault: "on" (every operation fails), "off" (none) or N (only the
// N-th since power-on, counted from 1).
std::string FlashFaultValue(const std::string& v, FlashFault* out) {
  if (v == "on" || v == "off") {
    *out = FlashFault{v == "on", 0};
    return {};
  }
  uint64_t n;
  if (!ParseNumber(v, &n) || n == 0) return fmt::format("'{}' is not on, off or a number from 1", v);
  *out = FlashFault{false, n};
  return {};
}
std::string FlashFaultText(const FlashFault& f) {
  return f.every ? "on" : f.nth == 0 ? "off" : fmt::format("{}", f.nth);
}

#define FLASH_FAULT_ROW(key, help, member)                                              \
  {                                                                                     \
    key, "on|off|N", help,                                                              \
        [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string { \
          return FlashFaultValue(v, &t.devices.flash.member);                           \
        },                                                                              \
        [](const MachineConfig& c, const MachineConfig&, KnobList& out) {               \
          out.emplace_back(key, FlashFaultText(c.devices.flash.member));                \
        },                                                                              \
        nullptr                                                                         \
  }

// Keys ending in -ns take modeled times.
constexpr bool IsTimeKey(std::string_view key) { return key.size() > 3 && key.substr(key.size() - 3) == "-ns"; }

// A numeric member of the devices, listed by show (decimal or hex); a time
// when its key ends in -ns.
#define NUMERIC_ROW(key, value_help, help, member, max, show)                                                   \
  {                                                                                                             \
    key, value_help, help,                                                                                      \
        [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {                         \
          uint64_t n;                                                                                           \
          if (std::string e = IsTimeKey(key) ? Duration(v, max, &n) : Number(v, max, &n); !e.empty()) return e; \
          t.devices.member = static_cast<decltype(t.devices.member)>(n);                                        \
          return {};                                                                                            \
        },                                                                                                      \
        [](const MachineConfig& c, const MachineConfig&, KnobList& out) {                                       \
          out.emplace_back(key, show(c.devices.member));                                                        \
        },                                                                                                      \
        nullptr                                                                                                 \
  }

std::string DecimalNumber(uint64_t n) { return fmt::format("{}", n); }

#define NUMBER_ROW(key, value_help, help, member, max) NUMERIC_ROW(key, value_help, help, member, max, DecimalNumber)
#define HEX_ROW(key, value_help, help, member, max) NUMERIC_ROW(key, value_help, help, member, max, HexNumber)

// A byte array member of the devices, set from an offset and listed as runs
// of bytes that differ from the base machine. The array's size bounds it.
#define BYTE_ARRAY_ROW(prefix, param, help, member, what)                                                             \
  {                                                                                                                   \
    prefix "." param, "0xBYTES", help,                                                                                \
        [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {                             \
          std::vector<uint8_t> b;                                                                                     \
          if (std::string e = BytesAt(v, a.numbers[0], t.devices.member.size(), what, &b); !e.empty()) return e;      \
          std::copy(b.begin(), b.end(), t.devices.member.begin() + a.numbers[0]);                                     \
          return {};                                                                                                  \
        },                                                                                                            \
        [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {                                        \
          ListByteRuns(prefix, c.devices.member.data(), base.devices.member.data(), c.devices.member.size(), 0, out); \
        },                                                                                                            \
        nullptr                                                                                                       \
  }

// A device path of the image, as bytes; "none" hands the driver a null path.
#define PATH_ROW(key, help, member)                                                     \
  {                                                                                     \
    key, "0xBYTES|none", help,                                                          \
        [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string { \
          std::vector<uint8_t> b;                                                       \
          if (v != "none")                                                              \
            if (std::string e = Bytes(v, &b); !e.empty()) return e;                     \
          t.config.member = std::move(b);                                               \
          return {};                                                                    \
        },                                                                              \
        [](const MachineConfig& c, const MachineConfig&, KnobList& out) {               \
          out.emplace_back(key, c.member.empty() ? "none" : HexBytes(c.member));        \
        },                                                                              \
        nullptr                                                                         \
  }

// The built-in EC commands, whose behaviour is not configurable.
bool EcBuiltInCommand(uint64_t cmd) {
  return cmd == kEcCmdReadRegister || cmd == kEcCmdWriteRegister || cmd == kEcCmdWriteFeatures ||
         cmd == kEcCmdReadFeatures;
}

struct CostName {
  const char* name;
  uint64_t* (*field)(CostModel& c);
};

const CostName kCostNames[] = {
    {"lpc-io-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::LpcIo)]; }},
    {"chipset-io-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::ChipsetIo)]; }},
    {"pci-mmio-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::PciMmio)]; }},
    {"flash-read-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::FlashRead)]; }},
    {"lpc-memory-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::LpcMemory)]; }},
    {"ram-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::Ram)]; }},
    {"msr-ns", [](CostModel& c) { return &c.ns[static_cast<int>(CostClass::Msr)]; }},
    {"flash-erase-4k-ns", [](CostModel& c) { return &c.flash_erase_4k_ns; }},
    {"flash-program-page-ns", [](CostModel& c) { return &c.flash_program_page_ns; }},
    {"smi-budget-ns", [](CostModel& c) { return &c.smi_budget_ns; }},
};

constexpr uint64_t kMaxDelayNs = 1'000'000'000'000ULL;  // 1000 s of modeled time
static_assert(kDefaultRunawayBudget == 1073741824, "the runaway-budget help text names the default");

std::string PciAddress(const KnobArgs& a, uint32_t* bdf) {
  if (a.numbers[0] > 255 || a.numbers[1] > 31 || a.numbers[2] > 7)
    return fmt::format("PCI address {:x}:{:x}.{:x} out of range (bus 0..ff, device 0..1f, function 0..7)", a.numbers[0],
                       a.numbers[1], a.numbers[2]);
  *bdf = PciBdf(static_cast<uint32_t>(a.numbers[0]), static_cast<uint32_t>(a.numbers[1]),
                static_cast<uint32_t>(a.numbers[2]));
  return {};
}

std::string PciKey(uint32_t bdf) { return "pci." + PciAddressText(bdf >> 8, (bdf >> 3) & 31, bdf & 7); }

bool InRam(const MachineConfig& c, uint64_t address, uint64_t size) {
  for (const RamRegionConfig& r : c.ram)
    if (address >= r.base && size <= r.size && address - r.base <= r.size - size) return true;
  return false;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t ch : s) out += ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// "0xSTART+0xSIZE" or "0xSTART+0xSIZE@0xCPU", comma-separated; "none" is an empty map.
std::string SmramMap(const std::string& v, std::vector<SmramRegion>* out) {
  out->clear();
  if (v == "none") return {};
  size_t start = 0;
  for (;;) {
    size_t comma = v.find(',', start);
    std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t plus = item.find('+'), at = item.find('@');
    SmramRegion r{0, 0, 0, kSmramStateClosedCacheable};
    std::string size_text =
        item.substr(plus == std::string::npos ? item.size() : plus + 1,
                    at == std::string::npos || plus == std::string::npos ? std::string::npos : at - plus - 1);
    if (plus == std::string::npos || (at != std::string::npos && at < plus) ||
        !ParseNumber(item.substr(0, plus), &r.physical_start) || !ParseNumber(size_text, &r.size) ||
        (at != std::string::npos && !ParseNumber(item.substr(at + 1), &r.cpu_start)))
      return fmt::format("'{}' is not START+SIZE or START+SIZE@CPU", item);
    if (at == std::string::npos) r.cpu_start = r.physical_start;
    out->push_back(r);
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
}

std::string SmramMapText(const std::vector<SmramRegion>& map) {
  if (map.empty()) return "none";
  std::string s;
  for (const SmramRegion& r : map) {
    if (!s.empty()) s += ',';
    s += HexNumber(r.physical_start) + "+" + HexNumber(r.size);
    if (r.cpu_start != r.physical_start) s += "@" + HexNumber(r.cpu_start);
  }
  return s;
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// By PoolAnswer.
constexpr const char* kPoolAnswerNames[] = {"works", "fails", "null"};

const std::vector<KnobRow> kKnobs = {
    // --- Firmware services ---
    {"service.NAME", "present|absent|failing|late",
     "a firmware service (smm-base, runtime-locator, variable, flash, sw-dispatch, thunk, setup-data, shared-area, "
     "mailbox-call, smm-access): absent answers EFI_NOT_FOUND to its locate, failing EFI_DEVICE_ERROR to its "
     "operations, late is installed once the driver has started (absent to the locates of both start-up passes)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       ServiceId id;
       ServiceMode mode;
       if (!ParseServiceName(a.words[0], &id)) return fmt::format("unknown service '{}'", a.words[0]);
       if (!ParseServiceMode(v, &mode)) return fmt::format("'{}' is not present, absent, failing or late", v);
       t.config.services[static_cast<int>(id)] = mode;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       for (int i = 0; i < kServiceCount; ++i)
         out.emplace_back(fmt::format("service.{}", ServiceName(static_cast<ServiceId>(i))),
                          ServiceModeName(c.services[i]));
     },
     nullptr},
    {"smm-access.map", "0xSTART+0xSIZE[@0xCPU],...|none",
     "the SMRAM regions the SMM access service reports, in order: physical start and size, and the processor's "
     "start when it differs (none: an empty map)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       std::vector<SmramRegion> map;
       if (std::string e = SmramMap(v, &map); !e.empty()) return e;
       t.config.smram_map = std::move(map);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("smm-access.map", SmramMapText(c.smram_map));
     },
     nullptr},
    {"smm-access.reported-size", "N|exact",
     "the map size the SMM access service writes back on success (exact: the size of its map; another value makes "
     "a broken service)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       if (v == "exact") {
         t.config.smram_map_reported_size.reset();
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, UINT64_MAX, &n); !e.empty()) return e + " or exact";
       t.config.smram_map_reported_size = n;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       const std::optional<uint64_t>& n = c.smram_map_reported_size;
       out.emplace_back("smm-access.reported-size", n ? fmt::format("{}", *n) : "exact");
     },
     nullptr},

    {"smm-pool.allocate", "works|fails|null",
     "what the SMM system table's AllocatePool answers: a buffer (works), EFI_OUT_OF_RESOURCES and no buffer "
     "(fails), or success with a null pointer (null, a broken pool)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       for (int i = 0; i < 3; ++i)
         if (v == kPoolAnswerNames[i]) {
           t.config.smm_pool = static_cast<PoolAnswer>(i);
           return {};
         }
       return fmt::format("'{}' is not works, fails or null", v);
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("smm-pool.allocate", kPoolAnswerNames[static_cast<int>(c.smm_pool)]);
     },
     nullptr},

    // --- Embedded controller ---
    NUMBER_ROW("ec.ibf-delay-ns", "TIME", "modeled time the EC takes to take a byte (IBF set meanwhile)",
               ec.faults.ibf_delay_ns, kMaxDelayNs),
    NUMBER_ROW("ec.obf-delay-ns", "TIME", "modeled time from a command to its answer byte (OBF)",
               ec.faults.obf_delay_ns, kMaxDelayNs),
    SWITCH_ROW("ec.stuck-ibf", "the EC never takes a byte: IBF stays set", ec.faults.stuck_ibf),
    SWITCH_ROW("ec.obf-never", "the EC never reports an answer byte: OBF stays clear", ec.faults.obf_never),
    {"ec.stale-byte", "0xNN|none", "a byte left in the EC's output buffer by an earlier exchange",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       EcState& ec = t.devices.ec;
       if (v == "none") {
         ec.output_pending = false;
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, 0xFF, &n); !e.empty()) return e + " or none";
       EcPutStaleByte(&ec, static_cast<uint8_t>(n));
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       const EcState& ec = c.devices.ec;
       out.emplace_back("ec.stale-byte", ec.output_pending ? HexByte(ec.output) : "none");
     },
     nullptr},
    {"ec.smbus-polls", "N|never", "polls of EC register 0x60 that still read busy after an SMBus transaction starts",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       if (v == "never") {
         t.devices.ec.faults.smbus_polls = -1;
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, INT_MAX, &n); !e.empty()) return e + " or never";
       t.devices.ec.faults.smbus_polls = static_cast<int>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       int p = c.devices.ec.faults.smbus_polls;
       out.emplace_back("ec.smbus-polls", p < 0 ? std::string("never") : fmt::format("{}", p));
     },
     nullptr},
    HEX_ROW("ec.smbus-status", "0xNN", "the SMBus status (EC register 0x61) a battery transaction ends with",
            ec.faults.smbus_status, 0xFF),
    HEX_ROW("ec.features", "0xNN", "the EC feature byte (answer of command 0x98, set by 0x97)", ec.features, 0xFF),
    {"ec.cmd.CMD.data", "0|1|2", "how many data bytes the EC takes after command CMD",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFF) return fmt::format("EC command {} is above 0xff", HexNumber(a.numbers[0]));
       if (EcBuiltInCommand(a.numbers[0])) return fmt::format("EC command {} is built in", HexByte(a.numbers[0]));
       uint64_t n;
       if (std::string e = Number(v, 2, &n); !e.empty()) return e;
       t.devices.ec.commands[a.numbers[0]].data_bytes = static_cast<uint8_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (int cmd = 0; cmd < 256; ++cmd) {
         if (EcBuiltInCommand(cmd)) continue;
         uint8_t cur = c.devices.ec.commands[cmd].data_bytes;
         if (cur != 0 || cur != base.devices.ec.commands[cmd].data_bytes)
           out.emplace_back(fmt::format("ec.cmd.{}.data", HexByte(cmd)), fmt::format("{}", cur));
       }
     },
     nullptr},
    {"ec.cmd.CMD.answer", "0xNN|none", "the byte the EC answers to command CMD (none: no answer)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFF) return fmt::format("EC command {} is above 0xff", HexNumber(a.numbers[0]));
       if (EcBuiltInCommand(a.numbers[0])) return fmt::format("EC command {} is built in", HexByte(a.numbers[0]));
       EcCommandSpec& spec = t.devices.ec.commands[a.numbers[0]];
       if (v == "none") {
         spec.answers = false;
         spec.answer = 0;
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, 0xFF, &n); !e.empty()) return e + " or none";
       spec.answers = true;
       spec.answer = static_cast<uint8_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (int cmd = 0; cmd < 256; ++cmd) {
         if (EcBuiltInCommand(cmd)) continue;
         const EcCommandSpec& cur = c.devices.ec.commands[cmd];
         const EcCommandSpec& def = base.devices.ec.commands[cmd];
         if (cur.answers || def.answers)
           out.emplace_back(fmt::format("ec.cmd.{}.answer", HexByte(cmd)), cur.answers ? HexByte(cur.answer) : "none");
       }
     },
     nullptr},
    BYTE_ARRAY_ROW("ec.ram", "OFF", "EC RAM contents from offset OFF (the window at 0xFF700100)", ec.ram, "the EC RAM"),
    BYTE_ARRAY_ROW("ec.reg", "ADDR", "EC register file contents from register ADDR (commands 0x90/0x91)", ec.regs,
                   "the EC register file"),

    // --- Smart battery ---
    {"battery.word.CMD", "0xNNNN|none", "the word the smart battery answers to SMBus read-word command CMD",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFF) return fmt::format("SMBus command {} is above 0xff", HexNumber(a.numbers[0]));
       uint8_t cmd = static_cast<uint8_t>(a.numbers[0]);
       if (v == "none") {
         t.devices.ec.battery.words.erase(cmd);
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, 0xFFFF, &n); !e.empty()) return e + " or none";
       t.devices.ec.battery.words[cmd] = static_cast<uint16_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [cmd, w] : c.devices.ec.battery.words)
         out.emplace_back(fmt::format("battery.word.{}", HexByte(cmd)), fmt::format("0x{:04x}", w));
       for (const auto& [cmd, w] : base.devices.ec.battery.words)
         if (!c.devices.ec.battery.words.count(cmd))
           out.emplace_back(fmt::format("battery.word.{}", HexByte(cmd)), "none");
     },
     nullptr},
    {"battery.block.CMD", "0xBYTES|none",
     "the block (up to 32 bytes) the smart battery answers to read-block command CMD",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFF) return fmt::format("SMBus command {} is above 0xff", HexNumber(a.numbers[0]));
       uint8_t cmd = static_cast<uint8_t>(a.numbers[0]);
       if (v == "none") {
         t.devices.ec.battery.blocks.erase(cmd);
         return {};
       }
       std::vector<uint8_t> b;
       if (std::string e = Bytes(v, &b); !e.empty()) return e;
       if (b.size() > 32) return fmt::format("a battery block holds at most 32 bytes, not {}", b.size());
       t.devices.ec.battery.blocks[cmd] = std::move(b);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [cmd, b] : c.devices.ec.battery.blocks)
         out.emplace_back(fmt::format("battery.block.{}", HexByte(cmd)), b.empty() ? "none" : HexBytes(b));
       for (const auto& [cmd, b] : base.devices.ec.battery.blocks)
         if (!c.devices.ec.battery.blocks.count(cmd))
           out.emplace_back(fmt::format("battery.block.{}", HexByte(cmd)), "none");
     },
     nullptr},

    // --- Processor ---
    {"msr.IDX", "N|none", "the value of model-specific register IDX (none: not implemented, reads 0)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 0xFFFFFFFF) return fmt::format("MSR index {} is above 0xffffffff", HexNumber(a.numbers[0]));
       uint32_t idx = static_cast<uint32_t>(a.numbers[0]);
       if (v == "none") {
         t.devices.msrs.erase(idx);
         return {};
       }
       uint64_t n;
       if (!ParseNumber(v, &n)) return fmt::format("'{}' is not a number or none", v);
       t.devices.msrs[idx] = n;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [idx, val] : c.devices.msrs)
         out.emplace_back(fmt::format("msr.{}", HexNumber(idx)), HexNumber(val));
       for (const auto& [idx, val] : base.devices.msrs)
         if (!c.devices.msrs.count(idx)) out.emplace_back(fmt::format("msr.{}", HexNumber(idx)), "none");
     },
     nullptr},

    // --- PCI ---
    {"pci.B:D.F", "present|absent", "whether PCI function B:D.F exists (a new one starts with all registers 0)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       uint32_t bdf;
       if (std::string e = PciAddress(a, &bdf); !e.empty()) return e;
       if (v == "absent") {
         t.devices.pci.functions.erase(bdf);
       } else if (v == "present") {
         t.devices.pci.functions.try_emplace(bdf);
       } else {
         return fmt::format("'{}' is not present or absent", v);
       }
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [bdf, f] : c.devices.pci.functions)
         if (!base.devices.pci.Find(bdf)) out.emplace_back(PciKey(bdf), "present");
       for (const auto& [bdf, f] : base.devices.pci.functions)
         if (!c.devices.pci.Find(bdf)) out.emplace_back(PciKey(bdf), "absent");
     },
     [](Machine& m, const KnobArgs&, const std::string&) {
       m.RemapAcpiBase();
       m.RemapUsbBlocks();
       m.RemapNetworkBlock();
     }},
    {"pci.B:D.F.REG", "0xBYTES", "PCI configuration registers of B:D.F from REG (the function is created if absent)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       uint32_t bdf;
       if (std::string e = PciAddress(a, &bdf); !e.empty()) return e;
       std::vector<uint8_t> b;
       if (std::string e = BytesAt(v, a.numbers[3], kPciConfigSize, "the configuration space", &b); !e.empty())
         return e;
       PciFunction& f = t.devices.pci.functions[bdf];
       std::copy(b.begin(), b.end(), f.config.begin() + a.numbers[3]);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       static const PciFunction kEmpty{};
       for (const auto& [bdf, f] : c.devices.pci.functions) {
         const PciFunction* def = base.devices.pci.Find(bdf);
         ListByteRuns(PciKey(bdf), f.config.data(), (def ? def : &kEmpty)->config.data(), kPciConfigSize, 0, out);
       }
     },
     [](Machine& m, const KnobArgs&, const std::string&) {
       m.RemapAcpiBase();
       m.RemapUsbBlocks();
       m.RemapNetworkBlock();
     }},

    // --- Chipset ---
    HEX_ROW("pm1-enable", "0xNNNN", "the PM1 enable register of the ACPI PM block", pm.pm1_enable, 0xFFFF),
    {"pm.timer-stuck", "N|off", "the ACPI PM timer reads N forever (off: it counts)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       if (v == "off") {
         t.devices.pm.timer_stuck = false;
         t.devices.pm.timer_stuck_value = 0;
         return {};
       }
       uint64_t n;
       if (std::string e = Number(v, 0xFFFFFF, &n); !e.empty()) return e + " or off";
       t.devices.pm.timer_stuck = true;
       t.devices.pm.timer_stuck_value = static_cast<uint32_t>(n);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       const AcpiPmState& pm = c.devices.pm;
       out.emplace_back("pm.timer-stuck", pm.timer_stuck ? HexNumber(pm.timer_stuck_value) : "off");
     },
     nullptr},
    SWITCH_ROW("sysctl.toggle-stuck", "the refresh toggle (port 0x61 bit 4) never changes", sysctl.toggle_stuck),

    // --- Keyboard controller ---
    SWITCH_ROW("kbc.stuck-ibf", "the keyboard controller never takes a byte: IBF stays set", kbc.faults.stuck_ibf),
    SWITCH_ROW("kbc.obf-never", "the keyboard controller never reports output: OBF stays clear", kbc.faults.obf_never),

    // --- Pointing device behind the keyboard controller ---
    SWITCH_ROW("ps2.present",
               "a pointing device answers behind the keyboard controller (off: no answer at all, so the controller's "
               "waits time out)",
               aux.present),
    NUMBER_ROW("ps2.ack-from-attempt", "N",
               "the device refuses its first N-1 commands, so identification attempt N is the first it acknowledges "
               "(0: it never acknowledges)",
               aux.ack_from_attempt, 0xFFFFFFFF),
    HEX_ROW("ps2.refuse-byte", "0xNN", "the byte the device answers a refused command with", aux.refuse_byte, 0xFF),
    NUMBER_ROW("ps2.resend-on-command", "N",
               "the N-th command the device receives since power-on, refused ones counted, is answered 0xFE (0: none)",
               aux.resend_on_command, 0xFFFFFFFF),
    {"ps2.status", "0xBYTES", "the three bytes the device answers a plain status request (0xE9) with",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       return ThreeBytes(v, &t.devices.aux.status);
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("ps2.status", HexBytes(c.devices.aux.status.data(), 3));
     },
     nullptr},
    {"ps2.knock-status", "0xBYTES",
     "the three status bytes the device answers after three 0xE6 in a row (its identification)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       return ThreeBytes(v, &t.devices.aux.knock_status);
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("ps2.knock-status", HexBytes(c.devices.aux.knock_status.data(), 3));
     },
     nullptr},

    // --- Display adapters and USB controllers ---
    {"graphics.discrete", "amd|nvidia|absent|0xVVVV",
     "the discrete display adapter at 01:00.0: an AMD (0x1002) or NVIDIA (0x10DE) part, another vendor, or none",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       uint64_t vendor;
       if (v == "amd") {
         vendor = kVendorAmd;
       } else if (v == "nvidia") {
         vendor = kVendorNvidia;
       } else if (v == "absent") {
         vendor = 0;
       } else if (!ParseNumber(v, &vendor, 0xFFFE) || vendor == 0) {
         return fmt::format("'{}' is not amd, nvidia, absent or a vendor ID from 0x0001 to 0xfffe", v);
       }
       SetDiscreteAdapter(&t.devices.pci, static_cast<uint16_t>(vendor));
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       uint16_t vendor = DiscreteAdapterVendor(c.devices.pci);
       out.emplace_back("graphics.discrete", vendor == kVendorAmd      ? "amd"
                                             : vendor == kVendorNvidia ? "nvidia"
                                             : vendor == 0xFFFF        ? "absent"
                                                                       : HexNumber(vendor));
     },
     nullptr},
    HEX_ROW("switch-lines.second", "0xVVVVVVVV",
            "the 32-bit register at port 0xAC0; bit 31 is the second switch's line (low when the switch is on)",
            switch_lines.second, 0xFFFFFFFF),
    HEX_ROW("switch-lines.first", "0xVVVVVVVV",
            "the 32-bit register at port 0xAC8; bit 31 is the first switch's line (high when the switch is on)",
            switch_lines.first, 0xFFFFFFFF),
    BYTE_ARRAY_ROW("usb.xhci", "OFF", "register contents of the xHCI controller's block (at its BAR) from offset OFF",
                   usb.xhci.regs, "the xHCI block"),
    BYTE_ARRAY_ROW("usb.ehci", "OFF", "register contents of the EHCI controller's block (at its BAR) from offset OFF",
                   usb.ehci.regs, "the EHCI block"),

    // --- Network controller behind the root port 00:1c.0 ---
    {"network.controller", "atheros|absent|0xVVVV",
     "the network controller at 02:00.0: the expected part (vendor 0x1969), another vendor, or none; its BAR0 is kept",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       uint64_t vendor;
       if (v == "atheros") {
         vendor = kVendorAtheros;
       } else if (v == "absent") {
         vendor = 0;
       } else if (!ParseNumber(v, &vendor, 0xFFFE) || vendor == 0) {
         return fmt::format("'{}' is not atheros, absent or a vendor ID from 0x0001 to 0xfffe", v);
       }
       PciState& pci = t.devices.pci;
       uint32_t bar =
           pci.Find(kNetworkBdf) ? static_cast<uint32_t>(pci.Read(kNetworkBdf, kPciBar0, 4)) : kNetworkDefaultBar;
       SetNetworkController(&pci, static_cast<uint16_t>(vendor), bar);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       uint16_t vendor = NetworkControllerVendor(c.devices.pci);
       out.emplace_back("network.controller", vendor == kVendorAtheros ? "atheros"
                                              : vendor == 0xFFFF       ? "absent"
                                                                       : HexNumber(vendor));
     },
     [](Machine& m, const KnobArgs&, const std::string&) { m.RemapNetworkBlock(); }},
    BYTE_ARRAY_ROW("network.regs", "OFF",
                   "register contents of the network controller's block (at its BAR0) from offset OFF", network.regs,
                   "the network controller's block"),

    // --- Flash ---
    FLASH_FAULT_ROW("flash.fail-erase",
                    "flash-service erases fail: every one (on), none (off), or only the N-th since power-on",
                    fail_erase),
    FLASH_FAULT_ROW("flash.fail-write",
                    "flash-service writes fail: every one (on), none (off), or only the N-th since power-on",
                    fail_write),
    FLASH_FAULT_ROW("flash.erase-ignored",
                    "flash-service erases answer success but leave the blocks as they were (a protected block): every "
                    "one (on), none (off), or only the N-th since power-on",
                    ignore_erase),
    {"flash.power-cut", "N|off",
     "the power fails right after the N-th flash-service erase since power-on: that erase is done (the blocks stay "
     "erased) and every later flash operation is lost until the next power-on",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       if (v == "off") {
         t.devices.flash.power_cut_after_erase = 0;
         return {};
       }
       uint64_t n;
       if (!ParseNumber(v, &n) || n == 0) return fmt::format("'{}' is not off or a number from 1", v);
       t.devices.flash.power_cut_after_erase = n;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       uint64_t n = c.devices.flash.power_cut_after_erase;
       out.emplace_back("flash.power-cut", n == 0 ? "off" : fmt::format("{}", n));
     },
     nullptr},
    {"flash.password", "TEXT|none",
     "the password stored in flash block A (at 0xffb18400): printable ASCII without spaces, at most 63 "
     "characters, or none; it is kept in the flash contents, which list it as bytes",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       std::vector<uint8_t> b;
       if (v != "none") {
         if (v.empty() || v.size() > kFlashPasswordMaxLength)
           return fmt::format("a password is 1 to {} characters", kFlashPasswordMaxLength);
         for (char ch : v)
           if (ch < 0x21 || ch > 0x7E) return "a password is printable ASCII without spaces";
         b.assign(v.begin(), v.end());
       }
       b.push_back(0);
       t.devices.flash.Program(kFlashPasswordAddress, b);
       return {};
     },
     nullptr, nullptr},
    {"flash.ADDR", "0xBYTES", "flash contents from physical address ADDR, as factory programming sets them",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       std::vector<uint8_t> b;
       uint64_t addr = a.numbers[0];
       if (addr < kFlashBase) return fmt::format("address {} is below the flash (0x{:x})", HexNumber(addr), kFlashBase);
       if (std::string e = BytesAt(v, addr - kFlashBase, kFlashSize, "the flash", &b); !e.empty()) return e;
       t.devices.flash.Program(addr, b);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       std::array<uint8_t, kFlashBlockSize> erased;
       erased.fill(0xFF);
       auto list_block = [&](uint64_t block) {
         auto cur = c.devices.flash.blocks.find(block);
         auto def = base.devices.flash.blocks.find(block);
         const uint8_t* cp = cur != c.devices.flash.blocks.end() ? cur->second.data() : erased.data();
         const uint8_t* dp = def != base.devices.flash.blocks.end() ? def->second.data() : erased.data();
         KnobList runs;
         ListByteRuns("flash", cp, dp, kFlashBlockSize, 0xFF, runs);
         for (auto& [k, val] : runs) {
           uint64_t off = 0;
           ParseNumber(k.substr(6), &off);
           out.emplace_back(fmt::format("flash.0x{:08x}", block + off), val);
         }
       };
       for (const auto& [block, bytes] : c.devices.flash.blocks) list_block(block);
       for (const auto& [block, bytes] : base.devices.flash.blocks)
         if (!c.devices.flash.blocks.count(block)) list_block(block);
     },
     nullptr},

    // --- CMOS ---
    {"cmos.BANK.IDX", "0xBYTES", "CMOS contents of bank BANK (0 or 1) from index IDX",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       if (a.numbers[0] > 1) return fmt::format("CMOS bank {} is not 0 or 1", a.numbers[0]);
       std::vector<uint8_t> b;
       if (std::string e = BytesAt(v, a.numbers[1], kCmosBankSize, "the CMOS bank", &b); !e.empty()) return e;
       std::copy(b.begin(), b.end(), t.devices.cmos.bank[a.numbers[0]].begin() + a.numbers[1]);
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (int bank = 0; bank < 2; ++bank)
         ListByteRuns(fmt::format("cmos.{}", bank), c.devices.cmos.bank[bank].data(),
                      base.devices.cmos.bank[bank].data(), kCmosBankSize, 0, out);
     },
     nullptr},

    // --- Memory and variables ---
    {"memory.ADDR", "0xBYTES", "RAM contents at physical address ADDR at power-on",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       std::vector<uint8_t> b;
       if (std::string e = Bytes(v, &b); !e.empty()) return e;
       if (!InRam(t.config, a.numbers[0], b.size()))
         return fmt::format("{} bytes at {} are not all in one RAM region", b.size(), HexNumber(a.numbers[0]));
       for (MemoryInit& m : t.config.memory)
         if (m.address == a.numbers[0] && m.bytes.size() == b.size()) {
           m.bytes = std::move(b);
           return {};
         }
       t.config.memory.push_back({a.numbers[0], std::move(b)});
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       for (const MemoryInit& m : c.memory)
         out.emplace_back(fmt::format("memory.{}", HexNumber(m.address)), HexBytes(m.bytes));
     },
     [](Machine& m, const KnobArgs& a, const std::string& v) {
       std::vector<uint8_t> b;
       std::string e;
       if (ParseByteString(v, &b, &e)) m.WriteBytes(a.numbers[0], b);
     }},
    {"variable.NAME", "0xBYTES|none",
     "the data of UEFI variable NAME of the Setup vendor GUID (Setup is copied to SetupData at power-on)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       for (char ch : a.words[0])
         if (ch < 0x21 || ch > 0x7E) return fmt::format("variable name '{}' is not printable ASCII", a.words[0]);
       std::u16string name = Utf16(a.words[0]);
       if (v == "none") {
         t.config.variables.Set(name, guids::kSetupVariable, 0, 0, nullptr);
         return {};
       }
       std::vector<uint8_t> b;
       if (std::string e = Bytes(v, &b); !e.empty()) return e;
       const Variable* old = t.config.variables.Find(name, guids::kSetupVariable);
       uint32_t attributes = old != nullptr ? old->attributes : 7;
       t.config.variables.Set(name, guids::kSetupVariable, attributes, b.size(), b.data());
       return {};
     },
     [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {
       for (const auto& [key, var] : c.variables.all())
         if (SameGuid(var.vendor, guids::kSetupVariable))
           out.emplace_back("variable." + Utf8(var.name), HexBytes(var.data));
       for (const auto& [key, var] : base.variables.all())
         if (SameGuid(var.vendor, guids::kSetupVariable) && c.variables.Find(var.name, var.vendor) == nullptr)
           out.emplace_back("variable." + Utf8(var.name), "none");
     },
     [](Machine& m, const KnobArgs& a, const std::string&) {
       std::u16string name = Utf16(a.words[0]);
       const Variable* cfg = m.config().variables.Find(name, guids::kSetupVariable);
       if (cfg == nullptr)
         m.variables().Set(name, guids::kSetupVariable, 0, 0, nullptr);
       else
         m.variables().Set(name, guids::kSetupVariable, cfg->attributes, cfg->data.size(), cfg->data.data());
     }},

    // --- Image ---
    PATH_ROW("image.device-path", "device path of the device the image was loaded from (none: null path)", device_path),
    PATH_ROW("image.file-path", "file path of the image (none: null path)", file_path),

    // --- Runaway guard ---
    {"runaway-budget", "N",
     "driver accesses one boot, SMI or mailbox call may make; past them it is stopped and answers "
     "'runaway in CONTEXT' (default 1073741824)",
     [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {
       uint64_t n;
       if (std::string e = Number(v, UINT64_MAX, &n); !e.empty()) return e;
       t.config.runaway_budget = n;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       out.emplace_back("runaway-budget", DecimalNumber(c.runaway_budget));
     },
     nullptr},

    // --- Cost model ---
    {"cost.NAME", "TIME",
     "modeled cost in ns (or 5us, 3ms): lpc-io-ns, chipset-io-ns, pci-mmio-ns, flash-read-ns, lpc-memory-ns, "
     "ram-ns, msr-ns, flash-erase-4k-ns, flash-program-page-ns; smi-budget-ns is the SMM residency budget",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       for (const CostName& c : kCostNames)
         if (a.words[0] == c.name) {
           uint64_t n;
           if (std::string e = Duration(v, kMaxDelayNs, &n); !e.empty()) return e;
           *c.field(t.config.costs) = n;
           return {};
         }
       return fmt::format("unknown cost '{}'", a.words[0]);
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       CostModel costs = c.costs;
       for (const CostName& n : kCostNames)
         out.emplace_back(fmt::format("cost.{}", n.name), fmt::format("{}", *n.field(costs)));
     },
     nullptr},
};

#undef SWITCH_ROW
#undef NUMBER_ROW
#undef HEX_ROW

}  // namespace

const std::vector<KnobRow>& KnobRows() { return kKnobs; }

const KnobRow* FindKnob(const std::string& key, KnobArgs* args) {
  for (const KnobRow& row : kKnobs)
    if (Match(row.pattern, key, args)) return &row;
  return nullptr;
}

std::string SetKnob(MachineConfig& c, const std::string& key, const std::string& value) {
  KnobArgs args;
  const KnobRow* row = FindKnob(key, &args);
  if (row == nullptr) return fmt::format("unknown key '{}'", key);
  std::string e = row->set(KnobTarget{c, c.devices}, args, value);
  return e.empty() ? e : fmt::format("{}: {}", key, e);
}

std::string SetKnob(Machine& m, const std::string& key, const std::string& value) {
  KnobArgs args;
  const KnobRow* row = FindKnob(key, &args);
  if (row == nullptr) return fmt::format("unknown key '{}'", key);
  if (std::string e = row->set(KnobTarget{m.config(), m.config().devices}, args, value); !e.empty())
    return fmt::format("{}: {}", key, e);
  // The value parsed once, so it parses again: the live change cannot fail half-way.
  row->set(KnobTarget{m.config(), m.dev()}, args, value);
  if (row->after_live != nullptr) row->after_live(m, args, value);
  return {};
}

KnobList ListKnobs(const MachineConfig& c) {
  MachineConfig base = DefaultMachineConfig();
  KnobList out;
  for (const KnobRow& row : kKnobs)
    if (row.list != nullptr) row.list(c, base, out);
  return out;
}

void ListByteRuns(const std::string& prefix, const uint8_t* cur, const uint8_t* base, size_t size, uint8_t fill,
                  KnobList& out) {
  // Bytes worth listing, joined into one run across gaps of fewer than 8.
  auto wanted = [&](size_t i) { return cur[i] != fill || cur[i] != base[i]; };
  size_t i = 0;
  while (i < size) {
    if (!wanted(i)) {
      ++i;
      continue;
    }
    size_t start = i, end = i + 1;
    for (size_t j = end; j < size && j - end < 8; ++j)
      if (wanted(j)) end = j + 1;
    out.emplace_back(fmt::format("{}.{}", prefix, HexNumber(start)), HexBytes(cur + start, end - start));
    i = end;
  }
}

}  // namespace sim
