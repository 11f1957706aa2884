// The parts of the machine that outlive a power cycle, kept in a directory
// between runs as numbered generations, each a directory of plain files:
//   gen-XXXXXXXX/                      sequence number, 8 hex digits
//     cmos-bank0.bin, cmos-bank1.bin   128 bytes each
//     flash-XXXXXXXX.bin               4096 bytes, one per flash block: the two parameter
//                                      blocks and the default option byte's always, and
//                                      every other block the flash holds
//     variables.json                   the variable store
//     manifest.json                    format, sequence, the machine's power-on count,
//                                      and each file's size and CRC-32
// A save writes the next generation whole, under .gen-XXXXXXXX.partial,
// and switches to it with one rename; then it removes unfinished saves and
// the complete generations older than the one before it (that one stays as
// the fallback). A kill at any point leaves the previous generation and
// the new one either absent or complete, never a mix of the two.
//
// A load takes the newest complete generation (every file present, well
// formed, and as its manifest says) and says so when it passed over a
// newer one, damaged or unfinished. A directory whose generations are all
// damaged is refused naming the file and the fault. A directory of the
// single-generation layout of earlier versions (the files directly in it)
// still loads, checked as before; the next save turns it into a generation.
//
// Test hook: with PLATSMM_STATE_KILL_AFTER=k in the environment, a save
// kills its own process with SIGKILL right after its k-th change to the
// directory (each file written, the switch, each removal while tidying;
// k = 0 before the first), so that a test can stop it at every point
// without relying on timing. PLATSMM_STATE_INTERRUPT_AFTER=k raises SIGINT
// there instead: a save holds Ctrl-C (and SIGTERM, SIGHUP, SIGQUIT) until
// it has finished, so the process stops after a complete save.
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
  uint64_t power_ons = 0;  // the machine's power-ons since it was made (0: not counted)
  // Files the tools keep with the state (the running machine), by name
  // (lower-case letters, digits, '-' and '.'); written, listed in the
  // manifest and checked like the state's own. A save without them drops them.
  std::map<std::string, std::string> extra;
};
// Whether name can be a file of PersistentState::extra.
bool IsExtraStateFile(const std::string& name);

// The flash blocks a state directory keeps in every generation: the two
// parameter blocks and the block of the default option byte (any other
// block the flash holds is kept too, when it holds one).
const std::vector<uint64_t>& KeptFlashBlocks();
// The file names every state has, in the order they are checked.
std::vector<std::string> StateFileNames();

PersistentState CaptureState(Machine& m);
PersistentState CaptureState(const MachineConfig& c);
// Makes the state the machine's power-on contents.
void ApplyState(MachineConfig& c, const PersistentState& s);

// The state as the files of a generation (without the extra files), and
// back from such files (where names them in messages).
std::vector<std::pair<std::string, std::string>> StateFilesOf(const PersistentState& s);
bool StateFromFiles(const std::map<std::string, std::string>& files, const std::string& where, PersistentState* out,
                    std::string* error);

// The name of generation sequence's directory in a state directory.
std::string StateGenerationName(uint64_t sequence);

enum class StateLoad { Loaded, Empty, Refused };
// Loaded: *out holds the state. Empty: the directory is new (created now)
// or holds no state. Refused: *error names the file and the fault. *note,
// when given, says what the load passed over (a newer generation damaged or
// unfinished, the old layout taken); empty when it took the newest as is.
StateLoad LoadStateDir(const std::string& dir, PersistentState* out, std::string* error, std::string* note = nullptr);
// False with *error set when the new generation cannot be written; the
// directory then holds what it held before.
bool SaveStateDir(const std::string& dir, const PersistentState& s, std::string* error);

}  // namespace sim
