#pragma once
// In place of the debugger output: lines go to standard error when the
// environment variable ARV_DEBUG_OUTPUT is set, and nowhere otherwise.

#include <string_view>

namespace arv::platform {

void OutputDebugString(std::string_view text);
// A failure whose caller has nothing else to learn it from: the line goes to standard
// error whatever the environment says (where the debugger output goes when it is on).
void OutputErrorString(std::string_view text);

}  // namespace arv::platform
