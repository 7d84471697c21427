#pragma once
// The program's registry key (current user): its settings, window layout,
// language choice and job state live under it.

#include <string>
#include <string_view>

namespace arv {

inline constexpr std::string_view kProgramKey = "Software\\Arv\\VidmorphToDVD";

// The update check's key below it: when the last check ran (current user) and
// where whoever ships the program puts the update addresses (local machine).
inline std::string NetUpdateKey() {
    return std::string(kProgramKey) + "\\NetUpdate";
}

}  // namespace arv
