// The driver's re-reads of memory the operating system can write that are
// sound, each with its reason: the one list the double-fetch oracle is
// given, by the sweep and by the tests.
#pragma once

#include <vector>

#include "sim/fetch_oracle.h"

namespace sweep {

// For the machine whose mailbox area the exceptions name.
std::vector<sim::RefetchException> RefetchExceptions(const sim::Machine& m);

}  // namespace sweep
