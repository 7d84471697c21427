#pragma once
// A closed group of pictures kept to be written again, so a still picture that
// lasts many groups is encoded once. The group's packets are kept in coding
// order; each repeat moves their display numbers and the time code of the
// group's header.

#include <cstdint>
#include <span>
#include <vector>

namespace arv {

class TRepeatedGroup {
  public:
    struct TPacket {
        std::vector<uint8_t> data;
        int64_t picture = 0;  // display number within the group, from 0
    };

    // The group will be the first one the encoder opens at or after display
    // number from; frame_rate is the pictures a second of its time codes.
    TRepeatedGroup(int64_t from, int frame_rate);

    // Takes each packet the encoder gives out, in coding order; keeps those of
    // the group.
    void Keep(std::span<const uint8_t> data, int64_t picture, bool key);
    // True once the encoder has opened the group after it.
    bool Complete() const { return end_ > first_; }
    int64_t First() const { return first_; }
    // The group's pictures (once complete).
    int Length() const { return static_cast<int>(end_ - first_); }
    // True when the group is complete, every picture of it has its packet, and
    // its header's time code can be moved.
    [[nodiscard]] bool Repeatable() const;
    // The group's packets as the group starting at display number first (a
    // repeatable group only).
    [[nodiscard]] std::vector<TPacket> MovedTo(int64_t first) const;

  private:
    int64_t from_;
    int frame_rate_;
    int64_t first_ = -1, end_ = -1;
    std::vector<TPacket> packets_;
};

}  // namespace arv
