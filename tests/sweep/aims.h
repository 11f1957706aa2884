// Caller-controlled addresses aimed at the SMRAM edges.
#pragma once

#include "sweep/sweep_sections.h"

namespace sweep {

void AimSection(SweepMachine& sm, Shard shard);

}  // namespace sweep
