#pragma once
// Optical drives as drive letters, the way the engine names its drives:
// /dev/srN is the pseudo letter 'D' + N (up to 'Z'), found under /sys/block.
// Virtual drives, when the device layer enables them, add the letters it
// configures.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace arv::platform {

// The letters C..Z, in order and each once, of the optical drives found under
// sys_block plus the virtual letters given; letters outside C..Z are ignored.
std::string CdDriveLettersIn(const std::filesystem::path& sys_block,
                             std::string_view virtual_letters);

// The letters of this machine's optical drives (/sys/block) and of the
// virtual drives set with SetVirtualCdDriveLetters; empty when there are none.
std::string GetCdDriveLetters();

// The letters the virtual drives take while they are enabled; empty disables them.
void SetVirtualCdDriveLetters(std::string_view letters);
std::string VirtualCdDriveLetters();

// /dev/srN for the letter 'D' + N; nullopt for letters outside D..Z.
std::optional<std::filesystem::path> CdDevicePathForLetter(char letter);

}  // namespace arv::platform
