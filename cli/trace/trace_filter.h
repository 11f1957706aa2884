// Which accesses a trace keeps: `--trace-filter TERM[,TERM...]`, each term
// an access kind (io-read ... msr-write, or io, mem, msr for both
// directions), a device name (ec, kbc, acpi-pm, cmos1, ...) or an address
// range (0x60-0x6f, 0x60..0x6f, or one address: a port, a physical address
// or an MSR index). An access is kept when it matches one of the kinds
// given, one of the devices given and one of the ranges given; a sort of
// term not given keeps everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/access.h"

namespace cli {

class TraceFilter {
 public:
  // Adds the terms of spec; false with *error naming the bad term.
  // devices: the device names a term may name.
  bool Parse(const std::string& spec, const std::vector<std::string>& devices, std::string* error);
  bool Keeps(const sim::TraceEvent& e) const;
  bool empty() const { return kinds_ == 0 && devices_.empty() && ranges_.empty(); }

 private:
  unsigned kinds_ = 0;  // bit per AccessKind
  std::vector<std::string> devices_;
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;  // inclusive
};

}  // namespace cli
