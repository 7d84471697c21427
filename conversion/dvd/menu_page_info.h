#pragma once
// What the multiplexer needs of a menu page to write the highlight information
// of its navigation packs. The menu pages implement it.

#include <array>
#include <cstdint>

namespace arv {

struct TMenuButtonInfo {
    int color_number = 1;
    bool auto_action = false;
    int x_start = 0, x_end = 0, y_start = 0, y_end = 0;
    int up = 1, down = 1, left = 1, right = 1;  // 1-based button numbers
    std::array<uint8_t, 8> command{};
};

class TMenuPageInfo {
  public:
    virtual ~TMenuPageInfo() = default;
    virtual int ButtonCount() const = 0;
    virtual std::array<uint8_t, 24> ButtonColours() const = 0;
    virtual TMenuButtonInfo Button(int index) const = 0;
};

}  // namespace arv
