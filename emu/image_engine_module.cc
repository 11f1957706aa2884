/*
 * Hands the opened engine over as a raw pointer from an unmangled entry, its signature checked at
 * compile time.
 */
#include "emu/image_engine_module.h"

#include <type_traits>

#include "emu/image_engine.h"

extern "C" sim::Engine* PlatsmmOpenImageEngine(std::string* error) {
  static_assert(std::is_same_v<decltype(&PlatsmmOpenImageEngine), emu::OpenImageEngineFunction>);
  return emu::ImageEngine::Open(emu::DefaultImagePath(), error).release();
}
