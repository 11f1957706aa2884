// The sections of the sweep: each runs one family of requests over every
// code and sub-operation on a SweepMachine, which checks every request.
#pragma once

#include <vector>

#include "sweep/sweep_machine.h"

namespace sweep {

// Which part of a section's outer loop this run takes: value i runs when
// i % count == index.
struct Shard {
  int index = 0, count = 1;
  bool Mine(unsigned i) const { return static_cast<int>(i % static_cast<unsigned>(count)) == index; }
};

struct Section {
  const char* name;
  const char* what;
  void (*run)(SweepMachine& sm, Shard shard);
};

const std::vector<Section>& Sections();

// A short pass over every entry point, for a machine in some set-up (an
// aimed address, say): every sub-function, every function code, every
// command in both phases and every service command, with a few values of
// the first data byte.
void GenericPass(SweepMachine& sm);

}  // namespace sweep
