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

// The image engine as the program has it: linked in (tests, fuzz targets,
// the sweep, benchmarks: image_engine_linked.cc) or loaded as a module
// when a run first asks for it (the platsmm command:
// image_engine_loaded.cc), so that a native run never loads the
// emulator's libraries. Null with *error set when it cannot start.
std::unique_ptr<sim::Engine> OpenImageEngine(std::string* error);

}  // namespace engines
