// The checks a fuzz input must pass after every operation, each written
// from the machine's side: what the buses saw, what the devices and memory
// hold, and models of the rules the driver must keep. None of them reads
// the driver's state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"

namespace fuzz {

struct Range {
  uint64_t base, size;
  bool Overlaps(uint64_t a, uint64_t n) const { return a < base + size && base < a + n; }
  bool Holds(uint64_t a) const { return a - base < size; }
};

// --- Addresses: SMRAM and unmapped memory ---

// Every range the driver can know as SMRAM: the SMRR pair, the SMM access
// service's map and the legacy segment.
std::vector<Range> SmramRanges(const sim::Machine& m);

// The memory the outside world aims the driver at: 64 KB (or the length
// given beside it) from every address in SetupData's table fields, the BARs
// (the xHCI one both as the 32 bits the driver reads and as the whole 64-bit
// address) and the graphics operation region register, the RSDP's lists and
// their entries (an XSDT entry also by its low 32 bits, which the driver
// follows) and the FADT's DSDT fields. The driver follows these
// wherever they point once its SMRAM check admits them, mapped or not.
std::vector<Range> AimedRanges(sim::Machine& m);
// The same with the tables a walk of them found just now.
std::vector<Range> AimedRanges(sim::Machine& m, const std::vector<sim::AcpiTableView>& tables);

// Memory accesses the driver made into SMRAM, at any width and address,
// or where nothing is mapped other than where the outside world aimed it.
// Where it was aimed counts from the input's start on: the driver may keep
// an address it was given (at boot, say) after the outside world moved it.
class AddressWatch {
 public:
  void Arm(const sim::Machine& m) { smram_ = SmramRanges(m); }
  void Add(const Range& r) { smram_.push_back(r); }
  // A new input (or a power cycle): nothing aimed yet.
  void Forget() { aimed_.clear(); }
  // Before a run: where the outside world aims the driver now.
  void StartRun(sim::Machine& m) { Aim(AimedRanges(m)); }
  void StartRun(sim::Machine& m, const std::vector<sim::AcpiTableView>& tables) { Aim(AimedRanges(m, tables)); }
  void Note(sim::Machine& m, sim::AccessKind kind, uint64_t address, unsigned size);
  // The first bad access since the last Take, described; empty when none.
  std::string Take() { return std::exchange(finding_, std::string()); }

 private:
  void Aim(const std::vector<Range>& ranges);
  bool Aimed(uint64_t address, unsigned size) const;
  std::vector<Range> smram_;
  std::vector<Range> aimed_;
  mutable size_t last_aimed_ = 0;
  std::string finding_;
};

// --- Residency ---

// The modeled SMM time one SMI or call may take, beside the long waits the
// driver is built to sit out.
constexpr uint64_t kResidencyBoundNs = 1'000'000'000;

// The driver's specified long waits, each with its bound.
enum class Wait : uint8_t { EcAnswer, KbcAttempts, SmbusPolls, Flash, Count };
struct WaitRow {
  Wait wait;
  const char* name;
  uint64_t max_polls;  // status reads (or delay reads) one wait may make; 0: not counted in reads
};
extern const WaitRow kWaits[static_cast<int>(Wait::Count)];

// What the specified waits took in one SMI or call: their time, the
// longest run of each, and a run past its bound.
class WaitWatch {
 public:
  void Start(const sim::Machine& m);
  void Note(const sim::Machine& m, sim::AccessKind kind, uint64_t address, uint64_t value, uint64_t cost_ns,
            uint64_t count);
  // The flash service's erases and programs since Start, at their modeled cost.
  void AddFlash(const sim::Machine& m, size_t log_from);
  uint64_t known_ns() const;
  // known_ns with the flash service's erases and programs logged from
  // log_from on so far, before AddFlash.
  uint64_t KnownSoFar(const sim::Machine& m, size_t log_from) const;
  Wait longest() const;
  const std::string& finding() const { return finding_; }

 private:
  void Poll(Wait w, uint64_t cost_ns, uint64_t count);
  std::array<uint64_t, static_cast<int>(Wait::Count)> ns_{};
  std::array<uint64_t, static_cast<int>(Wait::Count)> run_{};
  int current_ = -1;  // the wait whose run is going on
  bool in_kbc_wait_ = false;
  bool stall_ended_ = false;  // the stall in progress read what no 24-bit timer gives
  std::string finding_;
};

// Calls past the bound that the known waits explain, by wait: reported,
// not failed.
struct ResidencyReport {
  uint64_t calls = 0;
  uint64_t over_budget = 0;  // past the 150 us SMI budget
  std::array<uint64_t, static_cast<int>(Wait::Count)> long_waits{};
  uint64_t longest_ns = 0;
};

// --- Authorisation: the password gate as its rules say it stands ---

class GateModel {
 public:
  void Reset() { *this = GateModel(); }
  // Before a gate call (service command 0x42): the answer its rules give,
  // and the state they leave. Reads the request, the text, the OS level
  // year and the stored password from the machine.
  uint32_t Apply(sim::Machine& m);
  bool unlocked() const { return unlocked_; }
  uint8_t failures() const { return failures_; }
  uint8_t captured = 0;  // M[32] at the last request-phase command call

 private:
  bool unlocked_ = false;
  uint8_t failures_ = 0;
};

// --- Memory contents ---

// Whether a table of a walk before a run is out of every list of the walk
// now, or named by fewer entries of the RSDT or the XSDT than before: the
// run took it out (of one entry of two, it may be), and may have wiped it.
bool TakenOut(const sim::AcpiTableView& before, const std::vector<sim::AcpiTableView>& now);
// The tables of before (a walk before a run) that checksummed and still
// stand in every list they stood in checksum now, unless the alternative
// DSDT image was copied over them or they are the key table listed nowhere
// (hidden): empty, or the first one that does not.
std::string CheckAcpiTables(sim::Machine& m, const std::vector<sim::AcpiTableView>& before,
                            const std::vector<sim::AcpiTableView>& now, const std::vector<uint8_t>& image_head,
                            const Range& image_destination);
// The first 64 bytes (at most) of the alternative DSDT image as they are
// now, before a run: empty when none is offered.
std::vector<uint8_t> ImageHead(sim::Machine& m);
// Where the table switch would copy the alternative image now: the DSDT
// named by the FADT that the RSDT's first entry names, whatever their
// checksums, for the image's length or the DSDT's, the longer; empty when
// no image is offered.
Range ImageDestination(sim::Machine& m);

// Both option checksums of CMOS bank 1 valid.
bool CmosSumsValid(const sim::CmosState& c);

// Flash bytes that changed outside the flash service's erases and writes
// logged from log_from on; empty when none.
using FlashBlocks = decltype(sim::FlashState::blocks);
std::string CheckFlash(const FlashBlocks& before, const sim::FlashState& after, size_t log_from);

}  // namespace fuzz
