// Whether the system and this process are 64-bit, as the system report says it.

#include "platform/system_arch.h"

#include <sys/utsname.h>

namespace arv::platform {

std::string MachineName() {
    utsname u{};
    if (uname(&u) != 0)
        return {};
    return u.machine;
}

uint16_t ArchitectureOfMachine(std::string_view m) {
    if (m == "x86_64" || m == "amd64")
        return PROCESSOR_ARCHITECTURE_AMD64;
    if (m == "i386" || m == "i486" || m == "i586" || m == "i686" || m == "x86")
        return PROCESSOR_ARCHITECTURE_INTEL;
    if (m == "aarch64" || m == "arm64" || m == "aarch64_be")
        return PROCESSOR_ARCHITECTURE_ARM64;
    if (m.starts_with("arm"))
        return PROCESSOR_ARCHITECTURE_ARM;
    if (m == "ia64")
        return PROCESSOR_ARCHITECTURE_IA64;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

uint16_t NativeProcessorArchitecture() {
    return ArchitectureOfMachine(MachineName());
}

bool IsArchitecture64Bit(uint16_t a) {
    return a == PROCESSOR_ARCHITECTURE_AMD64 || a == PROCESSOR_ARCHITECTURE_ARM64 ||
           a == PROCESSOR_ARCHITECTURE_IA64;
}

bool IsProcess64Bit() {
    return sizeof(void*) == 8;
}

bool IsSystem64Bit() {
    // A 64-bit process proves it; otherwise the kernel's machine tells.
    return IsProcess64Bit() || IsArchitecture64Bit(NativeProcessorArchitecture());
}

bool IsWow64Process() {
    return !IsProcess64Bit() && IsSystem64Bit();
}

}  // namespace arv::platform
