// The driver's re-reads of memory the operating system can write that are
// sound, each with its reason: the one list the double-fetch oracle is
// given, by the checks (sim/checks/double_fetch.cc) and by the tests.
#pragma once

#include <vector>

#include "sim/fetch_oracle.h"

namespace sim::checks {

// For the machine whose mailbox area the exceptions name.
std::vector<RefetchException> RefetchExceptions(const Machine& m);

}  // namespace sim::checks
