// The datagram that carries a window message between processes.

#include "platform/remote_frame.h"

#include <cstring>

namespace arv::platform {

namespace {

constexpr char kMagic[4] = {'A', 'R', 'V', 'M'};
constexpr uint16_t kVersion = 1;

// memcpy writes at any offset whatever its alignment, in host byte order, as the layout requires.
// The caller must have sized out so that at plus sizeof(T) fits.
template <typename T>
void Put(std::vector<uint8_t>& out, size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Get does no bounds check of its own. DecodeRemoteFrame checks the length of the whole header
// before reading any field.
template <typename T>
T Get(std::span<const uint8_t> in, size_t at) {
    T value;
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// Lets each refusal record its reason and return nullopt in one statement. why may be null.
std::optional<RemoteFrame> Refuse(std::string* why, const char* reason) {
    if (why)
        *why = reason;
    return std::nullopt;
}

}  // namespace

bool IsValidRemoteName(std::string_view name) {
    if (name.empty() || name.size() > kMaxRemoteNameLength)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::optional<std::vector<uint8_t>> EncodeRemoteFrame(const RemoteFrame& frame) {
    // Both limits are checked before sizing. A name of up to 255 characters fits the 16-bit length
    // field, and a payload of up to 32 KiB fits the 32-bit one.
    if (!IsValidRemoteName(frame.name) || frame.payload.size() > kMaxRemotePayload)
        return std::nullopt;
    // A name "Ping" (4) and a 10-byte payload give 44 + 4 + 10 = 58 bytes.
    std::vector<uint8_t> out(kRemoteFrameHeader + frame.name.size() + frame.payload.size());
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    Put<uint16_t>(out, 4, kVersion);
    Put<uint16_t>(out, 6, static_cast<uint16_t>(frame.name.size()));
    Put<uint64_t>(out, 8, frame.wParam);
    Put<int64_t>(out, 16, frame.lParam);
    Put<uint64_t>(out, 24, frame.senderWindow);
    Put<uint64_t>(out, 32, frame.senderModule);
    Put<uint32_t>(out, 40, static_cast<uint32_t>(frame.payload.size()));
    std::memcpy(out.data() + kRemoteFrameHeader, frame.name.data(), frame.name.size());
    // An empty vector's data() may be null, and memcpy from null is not allowed even for zero
    // bytes.
    if (!frame.payload.empty())
        std::memcpy(out.data() + kRemoteFrameHeader + frame.name.size(), frame.payload.data(),
                    frame.payload.size());
    return out;
}

std::optional<RemoteFrame> DecodeRemoteFrame(std::span<const uint8_t> bytes, std::string* why) {
    if (bytes.size() < kRemoteFrameHeader)
        return Refuse(why, "shorter than a frame header");
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return Refuse(why, "no frame marker");
    if (Get<uint16_t>(bytes, 4) != kVersion)
        return Refuse(why, "unknown frame version");
    const size_t name_length = Get<uint16_t>(bytes, 6);
    const size_t payload_length = Get<uint32_t>(bytes, 40);
    // A length of zero or over 255 is refused here, before the total length is compared.
    if (name_length == 0 || name_length > kMaxRemoteNameLength)
        return Refuse(why, "name length out of range");
    if (payload_length > kMaxRemotePayload)
        return Refuse(why, "payload too large");
    // The length must match exactly, so trailing bytes are refused. With N = 4 and P = 10, only 58
    // bytes pass.
    if (bytes.size() != kRemoteFrameHeader + name_length + payload_length)
        return Refuse(why, "length does not match the header");

    RemoteFrame frame;
    frame.name.assign(reinterpret_cast<const char*>(bytes.data() + kRemoteFrameHeader),
                      name_length);
    // The length is already known to be in range, so this checks only that every character is
    // printable ASCII.
    if (!IsValidRemoteName(frame.name))
        return Refuse(why, "name is not printable text");
    frame.wParam = Get<uint64_t>(bytes, 8);
    frame.lParam = Get<int64_t>(bytes, 16);
    frame.senderWindow = Get<uint64_t>(bytes, 24);
    frame.senderModule = Get<uint64_t>(bytes, 32);
    // The subspan runs to the end, which is exactly P bytes because the total length was checked
    // above.
    auto payload = bytes.subspan(kRemoteFrameHeader + name_length);
    frame.payload.assign(payload.begin(), payload.end());
    return frame;
}

}  // namespace arv::platform
