/*
 * Makes engines by name from one table, which also feeds the name list and the unknown-name
 * message, so a new row reaches all three. The image row's OpenImageEngine is bound at link time
 * to the definition the program links.
 */
#include "engines/engine_factory.h"

#include <fmt/format.h>

#include "sim/native/native_engine.h"

namespace engines {

namespace {

struct EngineRow {
  EngineName name;
  std::unique_ptr<sim::Engine> (*make)(std::string* error);
};

const EngineRow kEngines[] = {
    {{"native", "the host build of the driver, called directly"},
     [](std::string*) -> std::unique_ptr<sim::Engine> { return std::make_unique<sim::NativeEngine>(); }},
    {{"image", "the built PlatSmm.efi, loaded and run under x86-64 emulation"}, OpenImageEngine},
};

}  // namespace

const std::vector<EngineName>& EngineNames() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<EngineName> names = [] {
    std::vector<EngineName> v;
    for (const EngineRow& row : kEngines) v.push_back(row.name);
    return v;
  }();
  return names;
}

std::unique_ptr<sim::Engine> MakeEngine(const std::string& name, std::string* error) {
  for (const EngineRow& row : kEngines)
    if (name == row.name.name) return row.make(error);
  std::string names;
  // The separator is left out only while names is empty, giving "native, image".
  for (const EngineRow& row : kEngines) names += fmt::format("{}{}", names.empty() ? "" : ", ", row.name.name);
  *error = fmt::format("unknown engine '{}' (engines: {})", name, names);
  return nullptr;
}

}  // namespace engines
