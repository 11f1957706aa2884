// The engines that run the driver on the simulated machine, made by name:
// the one place an engine is made, so that every program (the platsmm
// command, the fuzz targets, the sweep, the benchmarks) offers the same
// engines under the same names, and how an engine is built stays here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/engine.h"

namespace engines {

struct EngineName {
  const char* name;
  const char* help;
};

// Every engine, in the order help lists them.
const std::vector<EngineName>& EngineNames();

// The engine called name; null with *error set for an unknown name or an
// engine that cannot start (the image missing, say).
std::unique_ptr<sim::Engine> MakeEngine(const std::string& name, std::string* error);

}  // namespace engines
