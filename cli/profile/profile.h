// `platsmm profile`: every software-SMI sub-function and mailbox call the
// driver serves, each run from a defined state, with its modeled SMM
// residency against the budget, its accesses by device, and on the image
// engine the stack it used. Also the access counts file that CI holds the
// profile to: a call that makes more accesses to a device than recorded
// fails the guard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace cli {

struct ProfileCase {
  // A software SMI starts on a booted machine; a mailbox call on one whose
  // mailbox is registered (sub-function 0xE3) too.
  enum class Kind : uint8_t { SwSmi, Mailbox };
  Kind kind;
  std::string name;   // the call's name in the profile and the counts file: "smi 0xfe", "call 1: 0x3b commit"
  const char* what;   // what the call does from its state, one line
  std::string setup;  // scenario-language lines that make the state, one a line
  const char* call;   // the command measured: "smi 0xFE", "call 2"
  const char* bound;  // why the I/O the operation is built to do cannot fit the budget; null when it can
};
const std::vector<ProfileCase>& ProfileCases();

// The accesses of one call to one device of one kind.
struct DeviceUse {
  // "port:ec", "memory:mailbox", "msr", "flash:read", "flash:erase",
  // "flash:write", "service:variable" (firmware service calls).
  std::string key;
  uint64_t count = 0;
  uint64_t ns = 0;  // the modeled time they took
};

// One access kind and address, or one kind of flash-service operation.
struct HotSpot {
  std::string what;  // "io-read 0x66 (ec-status)"
  uint64_t count = 0;
  uint64_t ns = 0;
};

struct ProfileResult {
  const ProfileCase* c = nullptr;
  std::string error;  // the ERR of the setup or the call, naming the line
  uint64_t residency_ns = 0;
  uint64_t accesses = 0;
  std::vector<DeviceUse> devices;  // most time first
  std::vector<HotSpot> dominant;   // the accesses that took most of the time, most first
  bool has_stack = false;          // image engine only
  uint64_t stack_bytes = 0;
  bool within_budget = true;
};

struct Profile {
  std::string engine;
  uint64_t budget_ns = 0;
  std::vector<ProfileResult> results;
  uint64_t deepest_stack() const;
};

// Runs every case whose name contains only (all with only empty) on the
// machine config describes; false with *error set when the engine cannot
// be made.
bool RunProfile(const sim::MachineConfig& config, const std::string& engine, const std::string& only, Profile* out,
                std::string* error);

std::string ProfileTable(const Profile& p);     // for the terminal
std::string ProfileJson(const Profile& p);      // one JSON document
std::string ProfileMarkdown(const Profile& p);  // the page in docs/

// The counts file: one line per call and device key with its count.
std::string AccessCountsText(const Profile& p);
// Compares p with a counts file: *failures holds one line per call that
// made more accesses of a device than recorded (naming the device), per
// call not recorded, and per call over budget without a stated bound;
// *notes one line per call that now makes fewer accesses. False on a
// malformed file.
bool CompareAccessCounts(const Profile& p, const std::string& recorded, std::vector<std::string>* failures,
                         std::vector<std::string>* notes);

}  // namespace cli
