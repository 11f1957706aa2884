// Where the built driver image is found.
#pragma once

#include <string>

namespace emu {

// Where the build put the image (beside the program, for a fuzzing
// engine's build that ships them together).
std::string DefaultImagePath();

}  // namespace emu
