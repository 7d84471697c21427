#pragma once
// Pictures on disk into 32-bit bitmaps: JPEG (libjpeg), PNG (libpng) and BMP
// (our own reader), chosen by the file's content, not its name.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/bitmap32.h"

namespace arv {

// Reads a picture; on failure returns nothing and says why in *error.
std::optional<TBitmap32> LoadPicture(const std::filesystem::path& path,
                                     std::string* error = nullptr);

// Writes a PNG with alpha; false on failure.
bool SavePng(const std::filesystem::path& path, const TBitmap32& bitmap);

}  // namespace arv
