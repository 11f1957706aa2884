#include "cli/scenario/engines.h"

#include <fmt/format.h>

#include "emu/image_engine.h"
#include "sim/native/native_engine.h"

namespace cli {

namespace {

const std::vector<EngineRow> kEngines = {
    {"native", "the host build of the driver, called directly",
     [](std::string*) -> std::unique_ptr<sim::Engine> { return std::make_unique<sim::NativeEngine>(); }},
    {"image", "the built PlatSmm.efi, loaded and run under x86-64 emulation",
     [](std::string* error) -> std::unique_ptr<sim::Engine> {
       return emu::ImageEngine::Open(emu::DefaultImagePath(), error);
     }},
};

}  // namespace

const std::vector<EngineRow>& EngineRows() { return kEngines; }

std::unique_ptr<sim::Engine> MakeEngine(const std::string& name, std::string* error) {
  for (const EngineRow& row : kEngines)
    if (name == row.name) return row.make(error);
  std::string names;
  for (const EngineRow& row : kEngines) names += fmt::format("{}{}", names.empty() ? "" : ", ", row.name);
  *error = fmt::format("unknown engine '{}' (engines: {})", name, names);
  return nullptr;
}

}  // namespace cli
