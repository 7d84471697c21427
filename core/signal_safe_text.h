#pragma once
// A fixed-size text buffer that builds lines without allocating, so code that
// runs inside a signal handler can format numbers and words.

#include <cstddef>
#include <cstdint>

namespace arv {

template <size_t N>
class FixedText {
  public:
    FixedText& Append(const char* s) {
        while (s && *s)
            Put(*s++);
        return *this;
    }
    FixedText& Append(const char* s, size_t n) {
        for (size_t i = 0; s && i < n; ++i)
            Put(s[i]);
        return *this;
    }
    // Upper-case hexadecimal, zero-padded to at least min_digits.
    FixedText& AppendHex(uint64_t v, int min_digits) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        } while (v && n < 16);
        for (int i = n; i < min_digits; ++i)
            Put('0');
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    // Decimal, zero-padded to at least min_digits.
    FixedText& AppendDec(int64_t v, int min_digits = 1) {
        uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (v < 0)
            Put('-');
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        for (int i = n; i < min_digits; ++i)
            Put('0');
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    void Clear() { len_ = 0, buf_[0] = 0; }
    const char* c_str() const { return buf_; }
    size_t size() const { return len_; }

  private:
    void Put(char c) {
        if (len_ + 1 < N) {
            buf_[len_++] = c;
            buf_[len_] = 0;
        }
    }
    char buf_[N] = {};
    size_t len_ = 0;
};

}  // namespace arv
