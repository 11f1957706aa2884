// Processors kept between the image engines of one process. A new engine
// costs a new emulator, its mappings and the translation of every block
// the boot runs, several times the run of a short script: an engine that
// ends without a fault hands its processor here, its firmware memory
// zeroed and its registers back at power-on, and the next engine of the
// same image and link map takes it over. What it keeps is what depends
// only on the image and where it runs: the mappings, the translated code
// and the hooks on the copies' code.
#pragma once

#include <memory>
#include <string>

#include "emu/engine_impl.h"

namespace emu {

// At most this many processors wait for an engine; past it the one idle
// longest is closed.
constexpr size_t kIdleProcessorsKept = 2;

// An idle processor for this image whose copies follow the link map at
// map_source, taken out of the pool; null when none waits.
std::unique_ptr<Impl> TakeIdleProcessor(const PeImage& image, const std::string& map_source);
// Powers impl off and keeps it for a later engine when it can serve one;
// otherwise it is closed.
void KeepIdleProcessor(std::unique_ptr<Impl> impl);

}  // namespace emu
