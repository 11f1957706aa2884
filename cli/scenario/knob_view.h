// The knobs read back: `get KEY` answers one key as the machine's listing
// gives it (the configuration `set` and machine files change), and
// `machine show --changed` lists only what differs from the default
// machine, down to the bytes of an array.
#pragma once

#include <string>

#include "cli/scenario/answer.h"
#include "sim/knobs.h"

namespace cli {

// The value of key in c: bytes, a number or a word; ERR for an unknown key
// (with the nearest ones) or one outside its array.
Answer GetKnob(const sim::MachineConfig& c, const std::string& key);
// The entries of c's listing that differ from the default machine's; for
// byte arrays only the runs of bytes that differ. Loaded over the default
// machine they give c again.
sim::KnobList ChangedKnobs(const sim::MachineConfig& c);

}  // namespace cli
