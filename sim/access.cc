/*
 * Translates access kinds to text names and back through one table indexed by enum value, so its
 * order must match AccessKind.
 */
#include "sim/access.h"

namespace sim {

namespace {
constexpr const char* kKindNames[] = {"io-read", "io-write", "mem-read", "mem-write", "msr-read", "msr-write"};
}

const char* AccessKindName(AccessKind kind) { return kKindNames[static_cast<int>(kind)]; }

// An unknown name returns false and leaves *kind untouched.
bool ParseAccessKind(const std::string& name, AccessKind* kind) {
  for (int i = 0; i < static_cast<int>(AccessKind::Count); ++i)
    if (name == kKindNames[i]) {
      *kind = static_cast<AccessKind>(i);
      return true;
    }
  return false;
}

}  // namespace sim
