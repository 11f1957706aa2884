// The OS tools' machine runs on between commands, as a notebook does. A
// state directory keeps its persistent parts (CMOS, flash, variables) and,
// beside them, the running machine: the machine it was powered on as, its
// persistent state at that power-on, and every step the tools took since
// (mailbox writes, calls, SMIs, port accesses). A command continues it by
// powering that machine on and taking the steps again: the machine and
// both engines are deterministic, so the driver's state in SMRAM (the
// gate, the key-store staging, the captured request) comes back as it was.
// The steps taken again are held against the state and the modeled clock
// they reached; a machine that does not reach them (a state saved by
// another build) is powered on again from its persistent state, saying so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/knobs.h"
#include "sim/state_dir.h"

namespace cli::tools {

// What a secret the user entered was, as far as the driver's answer
// depends on it. The secret itself is kept nowhere: the step is taken
// again with a stand-in of the same effect.
enum class SecretForm : uint8_t {
  StoredPassword,  // the gate text equal to the password in flash: taken again as that password
  OtherText,       // any other gate text: taken again as one unit no password holds
  KeptCode,        // an erase code a commit stores: taken again as the one the saved record holds
  StoredCode,      // an erase code equal to the record's: taken again as the record's
  OtherCode,       // any other erase code: taken again as one that differs from the record's
};

// One step a tool took on the machine.
struct ToolStep {
  enum class Kind : uint8_t { Write, Secret, Call, Smi, OutPort, InPort };
  Kind kind = Kind::Write;
  uint32_t at = 0;             // mailbox offset, function code, sub-function or port
  uint8_t value = 0;           // outb's byte
  std::vector<uint8_t> bytes;  // the bytes written (not for a secret)
  SecretForm form = SecretForm::OtherText;
  uint32_t size = 0;      // a secret's length in bytes
  uint64_t clock_ns = 0;  // a call's modeled clock after it (a stand-in may take other reads)
};

struct RunningMachine {
  std::string engine;
  sim::KnobList knobs;            // the machine it was powered on as, over the default
  sim::PersistentState power_on;  // its persistent state then
  std::vector<ToolStep> steps;    // since then
  uint64_t clock_ns = 0;          // the modeled clock after the steps
  uint64_t mailbox_hash = 0;      // the mailbox area after the steps
};

// The file of a state generation that holds the running machine.
constexpr const char* kRunningFile = "running.json";

std::string RunningText(const RunningMachine& r);
// False with *error naming where and what: damaged, or written by another
// version of platsmm (its format named).
bool ParseRunning(const std::string& text, const std::string& where, RunningMachine* out, std::string* error);

// FNV-1a over bytes, for the mailbox area after the steps.
uint64_t BytesHash(const std::vector<uint8_t>& bytes);

}  // namespace cli::tools
