// The parts of the machine that outlive a power cycle, kept in a directory
// of plain files between runs:
//   cmos-bank0.bin, cmos-bank1.bin     128 bytes each
//   flash-XXXXXXXX.bin                 4096 bytes, one per kept flash block
//   variables.json                     the variable store
// Loading checks every file before anything is used; a directory with a
// file missing, unreadable, wrongly sized or malformed is refused. Saving
// writes every file to a temporary name first, then renames them into
// place, so a run killed at any point leaves each file whole.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct PersistentState {
  std::array<std::array<uint8_t, 128>, 2> cmos{};
  std::map<uint64_t, std::array<uint8_t, kFlashBlockSize>> flash;  // every kept block
  VariableStore variables;
};

// The flash blocks a state directory keeps: the two parameter blocks and
// the block of the default option byte.
const std::vector<uint64_t>& KeptFlashBlocks();
// The file names of a state directory, in the order they are checked.
std::vector<std::string> StateFileNames();

PersistentState CaptureState(Machine& m);
PersistentState CaptureState(const MachineConfig& c);
// Makes the state the machine's power-on contents.
void ApplyState(MachineConfig& c, const PersistentState& s);

enum class StateLoad { Loaded, Empty, Refused };
// Loaded: *out holds the files. Empty: the directory is new (created now)
// or holds none of the files. Refused: *error names the file and the fault.
StateLoad LoadStateDir(const std::string& dir, PersistentState* out, std::string* error);
// False with *error set when a file cannot be written; files already
// renamed into place stay, the others keep their previous contents.
bool SaveStateDir(const std::string& dir, const PersistentState& s, std::string* error);

}  // namespace sim
