#pragma once
// Rewriting a file whole: the new contents go to a file beside the target that
// is then renamed over it, so a crash or a full disc half-way through leaves
// the previous file intact.

#include <filesystem>
#include <string_view>

namespace arv {

// Throws EFCreateError when the file cannot be written or renamed.
void ReplaceFileContents(const std::filesystem::path& file, std::string_view contents);
// The file beside it that a rewrite goes through.
std::filesystem::path ReplacementFileFor(const std::filesystem::path& file);

}  // namespace arv
