// Knobs of the firmware services: which are present, absent, failing or
// late, where the interfaces the handlers call are placed, the SMRAM map
// the SMM access service reports, what the SMM pool answers; the UEFI
// variables; where the image was loaded from.
#include <fmt/format.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/guids.h"
#include "sim/firmware_memory.h"
#include "sim/firmware_placement.h"
#include "sim/fw/interface_placement.h"
#include "sim/knob_rows.h"
#include "sim/knob_tables.h"

namespace sim {

namespace {

using namespace knob;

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

// A structure that can be placed, by the name its knobs give it.
std::string PlaceableService(const std::string& name, const PlaceableInterface** out) {
  *out = PlaceableInterfaceNamed(name);
  if (*out != nullptr) return {};
  std::string names;
  for (const PlaceableInterface& p : kPlaceableInterfaces)
    names += fmt::format("{}{}", names.empty() ? "" : ", ", p.name);
  ServiceId id;
  if (!ParseServiceName(name, &id)) return fmt::format("unknown service '{}' (these can be placed: {})", name, names);
  return fmt::format("the {} service's interface cannot be placed (these can: {})", name, names);
}

// A placement of size bytes: 0, or an address whose bytes do not wrap and
// stay out of the default machine's firmware memory (its SMM part, and the
// space past the physical space), which an engine keeps for itself.
std::string Placement(const std::string& v, uint64_t size, uint64_t* at) {
  if (std::string e = Number(v, UINT64_MAX, at); !e.empty()) return e;
  if (*at == 0) return {};
  if (*at + (size - 1) < *at) return fmt::format("{} bytes at {} wrap the address space", size, v);
  for (const Span& own : {Span{kDefaultSmmPartBase, kDefaultSmmPartBase + kSmmPartSize - 1},
                          Span{kOutsideMemoryBase, kOutsideMemoryEnd - 1}})
    if (*at <= own.second && own.first < *at + size)
      return fmt::format("{} lies in the firmware's own memory 0x{:08x}..0x{:08x}", v, own.first, own.second);
  return {};
}

// By PoolAnswer.
constexpr const char* kPoolAnswerNames[] = {"works", "fails", "null"};

// Service modes, the SMM access map, the SMM pool.
constexpr KnobRow kFirmwareServiceKnobs[] = {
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
    {"service.NAME.at", "ADDR",
     "where the firmware puts a structure whose operations the driver's handlers call: the interface of the thunk, "
     "the mailbox-call, variable or flash service, of the SMRAM instance of the runtime locator (smram-locator), or "
     "the SMM system table that SMM base GetSmstLocation hands over (smm-system-table): 0 for its own memory in "
     "SMRAM, or another address (outside SMRAM, memory the OS can write: the driver then treats it as absent)",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       const PlaceableInterface* p = nullptr;
       if (std::string e = PlaceableService(a.words[0], &p); !e.empty()) return e;
       uint64_t at;
       if (std::string e = Placement(v, p->size, &at); !e.empty()) return e;
       t.config.placements[static_cast<int>(p->object)].structure = at;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       for (const PlaceableInterface& p : kPlaceableInterfaces)
         out.emplace_back(fmt::format("service.{}.at", p.name),
                          HexNumber(c.placements[static_cast<int>(p.object)].structure));
     },
     nullptr},
    {"service.NAME.NAME.at", "ADDR",
     "where the firmware puts the code of an operation the driver's handlers call (thunk.video-int, "
     "mailbox-call.configure, mailbox-call.register-callback, variable.get-variable, variable.set-variable, "
     "flash.write, flash.erase, smram-locator.locate, smm-system-table.io-write, smm-system-table.allocate-pool, "
     "smm-system-table.free-pool): 0 for its own memory in SMRAM, or another address",
     [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {
       const PlaceableInterface* p = nullptr;
       if (std::string e = PlaceableService(a.words[0], &p); !e.empty()) return e;
       unsigned op = p->operation_count;
       std::string names;
       for (unsigned i = 0; i < p->operation_count; ++i) {
         if (a.words[1] == p->operations[i].name) op = i;
         names += fmt::format("{}{}", i ? ", " : "", p->operations[i].name);
       }
       if (op == p->operation_count)
         return fmt::format("{} has no operation '{}' (it has {})", a.words[0], a.words[1], names);
       uint64_t at;
       if (std::string e = Placement(v, 1, &at); !e.empty()) return e;
       t.config.placements[static_cast<int>(p->object)].operations[op] = at;
       return {};
     },
     [](const MachineConfig& c, const MachineConfig&, KnobList& out) {
       for (const PlaceableInterface& p : kPlaceableInterfaces)
         for (unsigned i = 0; i < p.operation_count; ++i)
           out.emplace_back(fmt::format("service.{}.{}.at", p.name, p.operations[i].name),
                            HexNumber(c.placements[static_cast<int>(p.object)].operations[i]));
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
};

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t ch : s) out += ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The variables of the Setup vendor GUID.
constexpr KnobRow kVariableKnobs[] = {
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
};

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

// Where the image was loaded from.
constexpr KnobRow kImageKnobs[] = {
    PATH_ROW("image.device-path", "device path of the device the image was loaded from (none: null path)", device_path),
    PATH_ROW("image.file-path", "file path of the image (none: null path)", file_path),
};

}  // namespace

KnobTable FirmwareServiceKnobs() { return {kFirmwareServiceKnobs, std::size(kFirmwareServiceKnobs)}; }
KnobTable VariableKnobs() { return {kVariableKnobs, std::size(kVariableKnobs)}; }
KnobTable ImageKnobs() { return {kImageKnobs, std::size(kImageKnobs)}; }

}  // namespace sim
