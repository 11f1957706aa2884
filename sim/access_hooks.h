// Hooks on the driver's accesses: code that runs when the driver makes a
// chosen access (every read of a range, say, or only its Nth), on either
// engine, before or after the access takes effect. A hook may change the
// machine through its External* entry points, as another processor would
// between two of the driver's accesses: rewrite the mailbox after the
// driver's first read of it, for instance.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/access.h"

namespace sim {

// One access the driver makes. For a read run before it, value is 0; after
// it, the value read. For a write, the value written.
struct DriverAccess {
  AccessKind kind;
  uint64_t address;  // port, physical address or MSR index
  unsigned size;     // bytes
  uint64_t value;
  uint64_t run;  // which boot, SMI or call it belongs to (Machine::run_serial)
};

enum class HookTime : uint8_t { Before, After };

struct AccessHook {
  AccessKind kind;
  uint64_t first, last;  // an access matches when one of its bytes lies in [first, last]
  HookTime when = HookTime::After;
  uint64_t nth = 0;  // 0: every matching access; n: only the nth since the hook was added
  std::function<void(const DriverAccess&)> fn;
};

class AccessHooks {
 public:
  // Returns an id for Remove.
  int Add(AccessHook hook);
  void Remove(int id);
  void Clear();
  bool active() const { return live_ != 0; }
  // Runs the hooks due for an access; a hook may add or remove hooks.
  void Run(HookTime when, const DriverAccess& access);

 private:
  struct Entry {
    int id;
    AccessHook hook;
    uint64_t seen = 0;
  };
  std::vector<Entry> entries_;
  int next_id_ = 1;
  int live_ = 0;
  int depth_ = 0;  // Run in progress: removed entries are erased afterwards
};

}  // namespace sim
