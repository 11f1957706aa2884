/*
 * Loads the image engine's module on first use, looks up its opening function and calls it. The
 * function pointer is kept in a static, so later calls skip the load; after a failure it is still
 * null and the next call tries again.
 */
#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>

#include "emu/image_engine_module.h"
#include "engines/engine_factory.h"

#ifndef PLATSMM_MODULE_DIR_FROM_BIN
#error "PLATSMM_MODULE_DIR_FROM_BIN names where the installed module lies from the installed program"
#endif

namespace engines {

namespace {

constexpr const char* kModuleName = "platsmm_image_engine.so";

// The module lies beside the program in the build tree, and in lib/platsmm
// from an installed bin/platsmm. Null with *error set when neither loads.
void* LoadModule(std::string* error) {
  std::error_code ec;
  // The link gives the running program's own file, whatever the working directory.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    *error = fmt::format("the image engine cannot be loaded: the program's own path is unknown ({})", ec.message());
    return nullptr;
  }
  const std::filesystem::path places[] = {self.parent_path() / kModuleName,
                                          self.parent_path() / PLATSMM_MODULE_DIR_FROM_BIN / kModuleName};
  for (const std::filesystem::path& place : places) {
    if (!std::filesystem::exists(place, ec)) continue;
    // RTLD_NOW resolves the module's functions here, so a missing one is reported now and not in
    // the middle of a run.
    void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) return module;
    *error = fmt::format("the image engine cannot be loaded: {}", ::dlerror());
    // A module that exists but does not load ends the search; the second place is not tried.
    return nullptr;
  }
  *error = fmt::format("the image engine cannot be loaded: {} is neither at {} nor at {}", kModuleName,
                       places[0].parent_path().string(), places[1].parent_path().lexically_normal().string());
  return nullptr;
}

}  // namespace

std::unique_ptr<sim::Engine> OpenImageEngine(std::string* error) {
  static emu::OpenImageEngineFunction open = nullptr;  // the module stays loaded once it is
  if (open == nullptr) {
    void* module = LoadModule(error);
    if (module == nullptr) return nullptr;
    open = reinterpret_cast<emu::OpenImageEngineFunction>(::dlsym(module, emu::kOpenImageEngineSymbol));
    if (open == nullptr) {
      *error = fmt::format("the image engine cannot be loaded: the module has no {}", emu::kOpenImageEngineSymbol);
      ::dlclose(module);
      return nullptr;
    }
  }
  // The module hands back a raw pointer, owned from here on by the unique_ptr.
  return std::unique_ptr<sim::Engine>(open(error));
}

}  // namespace engines
