// What the knob tables of the devices, the firmware services and the
// machine are built from: value parsers that say what they expected, and
// rows for the common kinds of member (a switch, a number, a byte array).
// Each table lives beside what it sets (sim/devices/*_knobs.cc,
// sim/fw/firmware_knobs.cc, sim/machine_knobs.cc); sim/knobs.cc joins them.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/knobs.h"
#include "sim/value_text.h"

namespace sim::knob {

// The longest modeled delay a knob takes: 1000 s.
constexpr uint64_t kMaxDelayNs = 1'000'000'000'000ULL;

// Keys ending in -ns take modeled times.
constexpr bool IsTimeKey(std::string_view key) { return key.size() > 3 && key.substr(key.size() - 3) == "-ns"; }

// Each parser answers "" and sets *out, or says what is wrong with v.
std::string Number(const std::string& v, uint64_t max, uint64_t* out);
// A modeled time: ns, or a number with ns, us, ms or s.
std::string Duration(const std::string& v, uint64_t max, uint64_t* out);
std::string Switch(const std::string& v, bool* out);
std::string Bytes(const std::string& v, std::vector<uint8_t>* out);
// A byte string that must fit [offset, offset + size) of an array of limit
// bytes; what names the array.
std::string BytesAt(const std::string& v, uint64_t offset, uint64_t limit, const char* what, std::vector<uint8_t>* out);

std::string OnOffText(bool b);
std::string DecimalNumber(uint64_t n);

}  // namespace sim::knob

// A boolean member of the devices.
#define KNOB_SWITCH_ROW(key, help, member)                                              \
  {                                                                                     \
    key, "on|off", help,                                                                \
        [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string { \
          bool b;                                                                       \
          if (std::string e = knob::Switch(v, &b); !e.empty()) return e;                \
          t.devices.member = b;                                                         \
          return {};                                                                    \
        },                                                                              \
        [](const MachineConfig& c, const MachineConfig&, KnobList& out) {               \
          out.emplace_back(key, knob::OnOffText(c.devices.member));                     \
        },                                                                              \
        nullptr                                                                         \
  }

// A numeric member of the devices, listed by show (decimal or hex); a time
// when its key ends in -ns.
#define KNOB_NUMERIC_ROW(key, value_help, help, member, max, show)                                          \
  {                                                                                                         \
    key, value_help, help,                                                                                  \
        [](const KnobTarget& t, const KnobArgs&, const std::string& v) -> std::string {                     \
          uint64_t n;                                                                                       \
          if (std::string e = knob::IsTimeKey(key) ? knob::Duration(v, max, &n) : knob::Number(v, max, &n); \
              !e.empty())                                                                                   \
            return e;                                                                                       \
          t.devices.member = static_cast<decltype(t.devices.member)>(n);                                    \
          return {};                                                                                        \
        },                                                                                                  \
        [](const MachineConfig& c, const MachineConfig&, KnobList& out) {                                   \
          out.emplace_back(key, show(c.devices.member));                                                    \
        },                                                                                                  \
        nullptr                                                                                             \
  }

#define KNOB_NUMBER_ROW(key, value_help, help, member, max) \
  KNOB_NUMERIC_ROW(key, value_help, help, member, max, knob::DecimalNumber)
#define KNOB_HEX_ROW(key, value_help, help, member, max) KNOB_NUMERIC_ROW(key, value_help, help, member, max, HexNumber)

// A byte array member of the devices, set from an offset and listed as runs
// of bytes that differ from the base machine. The array's size bounds it.
#define KNOB_BYTE_ARRAY_ROW(prefix, param, help, member, what)                                                         \
  {                                                                                                                    \
    prefix "." param, "0xBYTES", help,                                                                                 \
        [](const KnobTarget& t, const KnobArgs& a, const std::string& v) -> std::string {                              \
          std::vector<uint8_t> b;                                                                                      \
          if (std::string e = knob::BytesAt(v, a.numbers[0], t.devices.member.size(), what, &b); !e.empty()) return e; \
          std::copy(b.begin(), b.end(), t.devices.member.begin() + a.numbers[0]);                                      \
          return {};                                                                                                   \
        },                                                                                                             \
        [](const MachineConfig& c, const MachineConfig& base, KnobList& out) {                                         \
          ListByteRuns(prefix, c.devices.member.data(), base.devices.member.data(), c.devices.member.size(), 0, out);  \
        },                                                                                                             \
        nullptr                                                                                                        \
  }
