// Machine files: a JSON object whose keys are the knob keys of
// sim/knobs.h, applied in order over the built-in default machine. Values
// are strings in the forms `set` takes, numbers, or true/false; nested
// objects stand for dotted keys ({"ec": {"stuck-ibf": true}} is
// "ec.stuck-ibf").
#pragma once

#include <string>

#include "sim/machine.h"

namespace sim {

// Applies the file to *c; on any error *c is unchanged and *error names
// the file and the key.
bool LoadMachineFile(const std::string& path, MachineConfig* c, std::string* error);
// The machine as a machine file (every knob, flat keys).
std::string MachineFileText(const MachineConfig& c);

}  // namespace sim
