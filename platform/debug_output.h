#pragma once
// In place of the debugger output: lines go to standard error when the
// environment variable ARV_DEBUG_OUTPUT is set, and nowhere otherwise.

#include <string_view>

namespace arv::platform {

void OutputDebugString(std::string_view text);

}  // namespace arv::platform
