#pragma once
// What the conversion job's files share: the progress scale, the copy's
// timer, and the call of a window hook that may be unset.

#include <cstdint>
#include <functional>
#include <type_traits>

#include "platform/window_messages.h"

namespace arv::app {

inline constexpr int kProgressScale = 65535;
inline constexpr int64_t kMegabyte = 1'048'576;
inline constexpr platform::UINT_PTR kCopyTimer = 1;
inline constexpr platform::UINT kCopyTickMs = 100;

inline void Call(const std::function<void()>& f) {
    if (f)
        f();
}

template <class Arg>
void Call(const std::function<void(Arg)>& f, const std::type_identity_t<Arg>& arg) {
    if (f)
        f(arg);
}

}  // namespace arv::app
