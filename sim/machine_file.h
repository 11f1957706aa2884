// Machine files: a JSON object whose keys are the knob keys of
// sim/knobs.h, applied in order over the built-in default machine. Values
// are strings in the forms `set` takes, numbers, or true/false; nested
// objects stand for dotted keys ({"ec": {"stuck-ibf": true}} is
// "ec.stuck-ibf").
#pragma once

#include <string>

#include "sim/knobs.h"
#include "sim/machine.h"

namespace sim {

// Applies the file to *c; on any error *c is unchanged and *error names
// the file and the key, or the line and column where the JSON goes wrong.
// hint, when given, adds to the error of an unknown key ("; did you mean ...").
bool LoadMachineFile(const std::string& path, MachineConfig* c, std::string* error,
                     std::string (*hint)(const std::string& key) = nullptr);
// The machine as a machine file (every knob, flat keys).
std::string MachineFileText(const MachineConfig& c);
// Entries of a listing as a machine file.
std::string MachineFileText(const KnobList& entries);

}  // namespace sim
