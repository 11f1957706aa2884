// What the simulated machine records about an access: its kind, where it
// went, and which SMI or mailbox call it belongs to.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

enum class AccessKind : uint8_t { IoRead, IoWrite, MemRead, MemWrite, MsrRead, MsrWrite, Count };

const char* AccessKindName(AccessKind kind);  // "io-read", "mem-write", ...
bool ParseAccessKind(const std::string& name, AccessKind* kind);

// Who made an access: the driver (through its CPU primitives or a firmware
// service acting for it) or the outside world (a script, a test, a tool).
enum class Origin : uint8_t { Driver, External };

struct TraceEvent {
  uint64_t seq;
  uint64_t time_ns;  // modeled time when the access completed
  uint64_t cost_ns;  // modeled time the access took
  AccessKind kind;
  uint8_t size;      // bytes
  uint64_t address;  // port, physical address or MSR index
  uint64_t value;
  const char* device;     // short device name ("cmos1", "ec", "pci", ...)
  std::string detail;     // decoded meaning ("index 0x05", "ecram[0x41]")
  const char* context;    // "boot", "smi 0xe4", "call 0x02", ...
  bool redacted = false;  // a secret: value is 0 and detail "<redacted>"
};

class Machine;

// Tells the machine which of the driver's memory accesses touch a secret,
// so that its trace shows them as <redacted>. It is asked about every
// driver memory access in order, traced or not, so that it can follow a
// secret the driver copies.
class Redactor {
 public:
  virtual ~Redactor() = default;
  // Whether the access, just made or about to be made, touches a secret.
  virtual bool Secret(Machine& m, AccessKind kind, uint64_t address, unsigned size, uint64_t value) = 0;
};

}  // namespace sim
