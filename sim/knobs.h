// Machine and device knobs: one table of keys shared by the `set` verb and
// machine files, joined from the tables each device, the firmware services
// and the machine declare beside their models (sim/knob_tables.h). A key names one setting of the machine
// ("ec.ibf-delay-ns", "battery.word.0x17", "service.flash"); its value is text in the forms of sim/value_text.h.
//
// In a row's pattern, upper-case tokens are parameters: NAME matches any
// word, every other one (N, IDX, CMD, B, D, F, REG, OFF, ADDR, ...) a number
// in decimal or 0x-hex. Other tokens match themselves.
//
// A row's set function parses the value completely before it changes
// anything, and only assigns (setting a key twice equals setting it once).
// It is run on the configuration (the power-on state, kept across reboots)
// and, for `set` on a running machine, once more on the live devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine.h"

namespace sim {

// The parameters a key supplied, in pattern order.
struct KnobArgs {
  std::vector<uint64_t> numbers;
  std::vector<std::string> words;
};

// What a knob writes: the configuration with its devices, or the
// configuration with the live devices of a running machine.
struct KnobTarget {
  MachineConfig& config;
  Devices& devices;
};

using KnobList = std::vector<std::pair<std::string, std::string>>;  // key, value

struct KnobRow {
  const char* pattern;
  const char* value_help;  // "N (ns)", "on|off", "0xBYTES|none"
  const char* help;
  // Empty on success, else what is wrong with the value or the parameters.
  std::string (*set)(const KnobTarget& t, const KnobArgs& a, const std::string& value);
  // Appends this row's current entries; base is the built-in default, so
  // that a listing loaded over the default gives the same machine. May be null.
  void (*list)(const MachineConfig& c, const MachineConfig& base, KnobList& out);
  // Extra work after a live change (remapping, ...). May be null.
  void (*after_live)(Machine& m, const KnobArgs& a, const std::string& value);
};

// A run of rows, as one device or service declares them.
struct KnobTable {
  const KnobRow* rows;
  size_t count;
};

// The joined table, for help listings.
const std::vector<KnobRow>& KnobRows();
const KnobRow* FindKnob(const std::string& key, KnobArgs* args);

// Changes the configuration only (machine files, before power-on).
std::string SetKnob(MachineConfig& c, const std::string& key, const std::string& value);
// Changes the configuration and the live machine.
std::string SetKnob(Machine& m, const std::string& key, const std::string& value);
// The effective machine as key/value pairs, in table order.
KnobList ListKnobs(const MachineConfig& c);

// Helpers for rows that list arrays: the runs of bytes that are not fill or
// differ from the base, as "prefix.0xOFF" = 0xBYTES entries.
void ListByteRuns(const std::string& prefix, const uint8_t* cur, const uint8_t* base, size_t size, uint8_t fill,
                  KnobList& out);

}  // namespace sim
