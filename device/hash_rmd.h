#pragma once
// RIPEMD-128 and RIPEMD-160. Medium fingerprints and the statistics digest
// were stored with a buffering that keeps block bytes from earlier input: a
// message of 56 bytes or more (or one fed in pieces across a block boundary)
// hashes differently from the published algorithm. That buffering is the
// default, because stored digests are compared against it; the published
// buffering is kept for callers that exchange digests with other programs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/stream.h"

namespace arv::device {

class ERipeMdError : public Exception {
  public:
    using Exception::Exception;
};

// The abstract hash component.
class Thash {
  public:
    virtual ~Thash() = default;

    int HashSize() const { return hashSize_; }
    virtual void SetHashSize(int bits) = 0;
    virtual void Init() = 0;
    virtual void Done() = 0;
    virtual void Update(std::span<const uint8_t> data) = 0;
    // Writes HashSize() / 8 bytes.
    virtual void Final(std::span<uint8_t> digest) = 0;

    void UpdateStr(std::string_view text) {
        Update({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }

  protected:
    int hashSize_ = 160;
};

class THash_RMD final : public Thash {
  public:
    enum class Buffering {
        Stored,     // the engine's own: stale block bytes stay in later blocks
        Published,  // the algorithm as published
    };

    explicit THash_RMD(Buffering buffering = Buffering::Stored);
    ~THash_RMD() override;

    // Above 128 gives 160, anything else 128.
    void SetHashSize(int bits) override;
    void Init() override;
    void Done() override;
    // Throws ERipeMdError "RipeMD : not initialized" before Init or after Final.
    void Update(std::span<const uint8_t> data) override;
    void Final(std::span<uint8_t> digest) override;

    bool Initialized() const { return initialized_; }

  private:
    void Compress();

    Buffering buffering_;
    std::array<uint32_t, 5> chain_{};
    std::array<uint8_t, 64> block_{};
    size_t count_ = 0;
    uint32_t bitsLow_ = 0;
    uint32_t bitsHigh_ = 0;
    bool initialized_ = false;
};

// One-call digests: 16 bytes for 128 bits, 20 for 160.
std::array<uint8_t, 16> RipeMd128(std::span<const uint8_t> data,
                                  THash_RMD::Buffering buffering = THash_RMD::Buffering::Stored);
std::array<uint8_t, 20> RipeMd160(std::span<const uint8_t> data,
                                  THash_RMD::Buffering buffering = THash_RMD::Buffering::Stored);

}  // namespace arv::device
