#pragma once
// Marks a function a shared library shows to its users. Our shared libraries
// are built with hidden visibility (arv_add_shared_library), so only marked
// names that the library's version script also lists are visible.

#define ARV_EXPORT __attribute__((visibility("default")))
