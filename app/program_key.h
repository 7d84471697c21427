#pragma once
// The program's registry key (current user): its settings, window layout,
// language choice and job state live under it.

#include <string_view>

namespace arv {

inline constexpr std::string_view kProgramKey = "Software\\Arv\\VidmorphToDVD";

}  // namespace arv
