// The machine the sweep runs on: the default notebook on either engine,
// with RAM placed against every SMRAM edge and the machine's check set
// (sim/checks/check_set.h) installed with canaries in every byte of RAM
// that no shared block or table holds: every boot, SMI and call is judged
// for SMRAM, unmapped memory and writes outside the writable map, changed
// canaries, double fetches, the password gate, wait bounds and residency,
// flash, ACPI and CMOS checksums, boot services after exit, engine faults
// and runaways.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/checks/check_set.h"
#include "sim/checks/writable_map.h"
#include "sim/fetch_oracle.h"
#include "sim/machine.h"

namespace sweep {

using Region = sim::checks::Region;

// RAM the sweep adds on both sides of the legacy segment and of the SMRR
// range, where the aimed structures are placed.
constexpr uint64_t kEdgeRamSize = 0x10000;

class SweepMachine {
 public:
  // engine: "native" or "image".
  explicit SweepMachine(const std::string& engine);
  ~SweepMachine();

  // Power-on, boot, mailbox registration, canaries over the free RAM; made
  // once, then the machine as the first boot left it, restored.
  void Boot();

  // The requests, each followed by the per-request checks.
  void Smi(uint8_t sub);
  uint8_t Call(uint8_t code);

  sim::Machine& m() { return *machine_; }
  void Write(uint64_t address, const std::vector<uint8_t>& bytes) { machine_->WriteBytes(address, bytes); }
  void Write8(uint64_t address, uint8_t v) { machine_->ExternalMemWrite(address, v, 1); }
  void Write32(uint64_t address, uint32_t v) { machine_->ExternalMemWrite(address, v, 4); }
  void Mbox(uint32_t offset, uint8_t v) { Write8(machine_->mailbox_base() + offset, v); }
  void Setup32(uint32_t offset, uint32_t v) { Write32(machine_->setup_base() + offset, v); }

  // A structure the sweep places for the driver to follow (an aimed table,
  // say): the bytes that fall in RAM outside SMRAM are written and may be
  // written by the driver; the rest is SMRAM or unmapped and stays as it
  // is. Dropped by Boot.
  void Place(uint64_t address, const std::vector<uint8_t>& bytes, const std::string& name);

  // Two processors: after each read of RAM the driver makes, the other
  // processor rewrites the bytes it read, as the operating system may
  // while one processor is in SMM: complemented, aimed at SMRAM (a 32-bit
  // field reads as an address 16 bytes into the SMRR range), all ones or
  // zero, the pattern changing from request to request. The bytes are
  // restored after the request, those the driver wrote since aside.
  void set_race(bool on);
  bool racing() const { return race_; }
  uint64_t raced() const { return raced_; }

  // Judges what changed since the last request (a canary changed behind
  // every access's back, say).
  void CheckCanaries();

  // The SMRAM ranges of this machine, as its MSRs and services report them.
  const std::vector<Region>& smram() const { return smram_; }

  // Findings so far: what was found (the same text for the same fault
  // wherever it shows), and the request it showed in. The label of the
  // request in progress is set by the sections.
  struct Finding {
    std::string what, where;
  };
  const std::vector<Finding>& findings() const { return findings_; }
  void set_label(std::string label) { label_ = std::move(label); }
  // A finding of the section's own (a check of the sweep itself).
  void Note(std::string what) { Find(std::move(what), "the sweep"); }
  uint64_t requests() const { return requests_; }
  // How often each listed re-read was excused.
  const std::vector<uint64_t>& excused() const;
  // Prints each double fetch's run around its two reads.
  void ExplainDoubleFetches();

 private:
  // The other processor's patterns, taken in turn by request.
  static constexpr uint64_t kRacePatterns = 4;

  void Find(std::string what, std::string context = {});
  void TakeFindings();
  void Check();
  void Race(const sim::DriverAccess& a);
  void EndRace();

  std::string engine_name_;
  std::unique_ptr<sim::Engine> engines_[kRacePatterns];  // by race pattern: each holds its boot's driver
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::checks::CheckSet> checks_;
  // The machine as the first clean boot left it, by the race pattern it ran under.
  std::shared_ptr<const sim::MachineSnapshot> booted_[kRacePatterns];
  std::vector<Region> smram_;
  std::vector<Finding> findings_;
  std::string label_;
  uint64_t requests_ = 0;
  bool race_ = false;
  std::vector<int> race_hooks_;            // the other processor's watch on the driver's RAM accesses
  uint64_t raced_ = 0;                     // bytes rewritten so far
  std::map<uint64_t, uint8_t> rewritten_;  // by the other processor in this request: address, the byte before
};

}  // namespace sweep
