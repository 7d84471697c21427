#pragma once
// The image's unit of space.

#include <cstdint>

namespace arv::image {

inline constexpr uint32_t kSectorSize = 2048;

// Bytes rounded up to whole sectors.
inline constexpr uint64_t SectorsOf(uint64_t bytes) {
    return (bytes + kSectorSize - 1) / kSectorSize;
}

}  // namespace arv::image
