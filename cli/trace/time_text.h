// Modeled times as people read them, scaled to the unit that fits:
// "850ns", "1.330us", "65.532ms", "3.700s"; and durations as scripts write
// them ("150us", "3ms", "2s", "400ns", or plain nanoseconds).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

std::string ScaledTime(uint64_t ns);
// A count with its thousands grouped: "16,777,215".
std::string Grouped(uint64_t n);
// A number (as ParseNumber takes it) with an optional unit ns, us, ms or s;
// false on anything else or on a value past 2^64 ns.
bool ParseDuration(std::string_view text, uint64_t* ns);

}  // namespace cli
