#pragma once
// Whether the system and this process are 64-bit, in the terms the engine's
// system report uses: the native processor architecture with Windows'
// numbering, and whether a 32-bit process runs on a 64-bit system.

#include <cstdint>
#include <string>
#include <string_view>

namespace arv::platform {

inline constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// The kernel's machine name (uname -m), e.g. "x86_64".
std::string MachineName();
// "x86_64" -> AMD64, "i686" -> INTEL, "aarch64" -> ARM64 ...
uint16_t ArchitectureOfMachine(std::string_view machine);
uint16_t NativeProcessorArchitecture();
bool IsArchitecture64Bit(uint16_t architecture);

bool IsProcess64Bit();
// A 32-bit process on a 64-bit system (what WOW64 means on Windows).
bool IsWow64Process();
// The operating system is 64-bit.
bool IsSystem64Bit();

}  // namespace arv::platform
