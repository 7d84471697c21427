#pragma once
// Where the write engine and its writer send their log lines. The writer calls
// it on the transfer's writer thread; the receiver moves lines to its own thread.

#include <functional>
#include <string_view>

#include "core/log_consts.h"

namespace arv::engine {

using TWriteLog = std::function<void(TSeverity severity, std::string_view text)>;

}  // namespace arv::engine
