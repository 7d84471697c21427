#pragma once
// The datagram that carries a window message between processes of one user.
// Ids from RegisterWindowMessage differ between processes, so a frame names
// its message; the receiver maps the name to its own id.
//
// Layout, in the machine's byte order (both ends run on this machine):
//   0  4  magic "ARVM"
//   4  2  version (1)
//   6  2  name length N (1..kMaxRemoteNameLength)
//   8  8  wParam
//  16  8  lParam
//  24  8  the sender's window (0 when it has none), for replies
//  32  8  the sender's module (the copy of this layer that owns the window)
//  40  4  payload length P (0..kMaxRemotePayload)
//  44  N  name, printable ASCII
//  44+N P payload
// Nothing may follow the payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_messages.h"

namespace arv::platform {

inline constexpr size_t kRemoteFrameHeader = 44;
inline constexpr size_t kMaxRemoteNameLength = 255;
inline constexpr size_t kMaxRemotePayload = 32 * 1024;
inline constexpr size_t kMaxRemoteFrame =
    kRemoteFrameHeader + kMaxRemoteNameLength + kMaxRemotePayload;

struct RemoteFrame {
    std::string name;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    HWND senderWindow = 0;
    uint64_t senderModule = 0;
    std::vector<uint8_t> payload;
};

// The frame's bytes; nullopt when the name or payload break the limits above.
[[nodiscard]] std::optional<std::vector<uint8_t>> EncodeRemoteFrame(const RemoteFrame& frame);

// The frame in the bytes, or nullopt with *why saying what is wrong.
[[nodiscard]] std::optional<RemoteFrame> DecodeRemoteFrame(std::span<const uint8_t> bytes,
                                                           std::string* why = nullptr);

// True for a name a frame may carry: 1..255 printable ASCII characters.
[[nodiscard]] bool IsValidRemoteName(std::string_view name);

}  // namespace arv::platform
