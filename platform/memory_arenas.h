#pragma once
// How the C library's allocator serves a program whose worker threads come and
// go: by default each thread may take an arena of its own, and what a finished
// worker freed stays in its arena, out of reach of the next one. A program
// that starts workers for each piece of its work keeps its memory in one arena.

namespace arv::platform {

// Call before the first worker thread starts; false when the allocator refused.
[[nodiscard]] bool ShareOneMemoryArena();

// Blocks of a decoded picture's plane and more are mapped on their own and go
// back to the system when freed. Left to itself the allocator raises that size
// to the largest block freed so far, and then the pictures of a long
// conversion, freed on other threads than took them, come from the arena and
// leave it holding more the longer the title runs. Call with the above.
[[nodiscard]] bool MapLargeBlocksApart();

}  // namespace arv::platform
