#pragma once
// How the C library's allocator serves a program whose worker threads come and
// go: by default each thread may take an arena of its own, and what a finished
// worker freed stays in its arena, out of reach of the next one. A program
// that starts workers for each piece of its work keeps its memory in one arena.

namespace arv::platform {

// Call before the first worker thread starts; false when the allocator refused.
[[nodiscard]] bool ShareOneMemoryArena();

}  // namespace arv::platform
