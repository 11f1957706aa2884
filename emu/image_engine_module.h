// The image engine built as a module of its own (platsmm_image_engine),
// which the platsmm command loads only when a run asks for the image
// engine: its one entry, found by name.
#pragma once

#include <string>

namespace sim {
class Engine;
}

namespace emu {

// Opens the image at DefaultImagePath, as ImageEngine::Open does: the
// caller owns the engine, null with *error set when the image is refused.
using OpenImageEngineFunction = sim::Engine* (*)(std::string* error);
constexpr const char* kOpenImageEngineSymbol = "PlatsmmOpenImageEngine";

}  // namespace emu
