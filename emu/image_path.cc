#include "emu/image_path.h"

#include <filesystem>

#ifndef PLATSMM_EFI_PATH
#define PLATSMM_EFI_PATH "PlatSmm.efi"
#endif

namespace emu {

#ifdef PLATSMM_IMAGE_BESIDE_PROGRAM
// A fuzzing engine's build ships the image beside its targets.
std::string DefaultImagePath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && std::filesystem::exists(self.parent_path() / "PlatSmm.efi")) return self.parent_path() / "PlatSmm.efi";
  return PLATSMM_EFI_PATH;
}
#else
std::string DefaultImagePath() { return PLATSMM_EFI_PATH; }
#endif

}  // namespace emu
