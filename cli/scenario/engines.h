// The engines that run the driver on the simulated machine, by name: one
// table, so that `--engine` and the help list the same rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/engine.h"

namespace cli {

struct EngineRow {
  const char* name;
  const char* help;
  // Null with *error set when the engine cannot be made (missing image, ...).
  std::unique_ptr<sim::Engine> (*make)(std::string* error);
};

const std::vector<EngineRow>& EngineRows();
// Null with *error set for an unknown name or an engine that cannot start.
std::unique_ptr<sim::Engine> MakeEngine(const std::string& name, std::string* error);

}  // namespace cli
