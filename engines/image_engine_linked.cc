/*
 * Opens the image engine at the default image path by direct call.
 */
#include "emu/image_engine.h"
#include "engines/engine_factory.h"

namespace engines {

std::unique_ptr<sim::Engine> OpenImageEngine(std::string* error) {
  return emu::ImageEngine::Open(emu::DefaultImagePath(), error);
}

}  // namespace engines
