// How the C library's allocator serves worker threads that come and go.

#include "platform/memory_arenas.h"

#include <malloc.h>

namespace arv::platform {

bool ShareOneMemoryArena() {
    return mallopt(M_ARENA_MAX, 1) == 1;
}

bool MapLargeBlocksApart() {
    // A fixed threshold also stops the allocator from moving it.
    constexpr int kLargeBlock = 256 << 10;
    return mallopt(M_MMAP_THRESHOLD, kLargeBlock) == 1;
}

}  // namespace arv::platform
