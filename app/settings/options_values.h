#pragma once
// How the options dialog turns what its controls show into setting values
// and back, where the two differ: the target size combo, the quality combo,
// the speed and writer lists. Kept apart from the window so the rules can be
// tested without one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arv {

inline constexpr int32_t kTargetSizeMin = 330;
inline constexpr int32_t kTargetSizeMax = 8500;
inline constexpr int32_t kTargetSizeDvd5 = 4400;
inline constexpr int32_t kTargetSizeDvd9 = 8100;

// The entries of the target size combo: DVD-5, DVD-9 and "Custom".
enum class TTargetSizeEntry : uint8_t { Dvd5, Dvd9, Custom };

// A typed size: its digits from the first digit on (spaces ignored) up to the
// first other character, kept within the range; 4400 when it has no digit.
int32_t TargetSizeFromText(std::string_view text);
// The size an entry of the combo stands for.
int32_t TargetSizeOfEntry(TTargetSizeEntry entry);
// The value kept within range.
int32_t ClampTargetSize(int64_t megabytes);

// The quality combo: entry 0 is qmin 1, entry 2 qmin 3, anything else 2.
int32_t QminOfEntry(int index);
int EntryOfQmin(int32_t qmin);

// The speed list's entry for a stored text: the equal entry (case ignored),
// else the first.
int SpeedEntryOf(std::span<const std::string> entries, std::string_view speed);

// The writer list's entry for a drive letter: the one with that letter (case
// ignored), else the first; -1 when the list is empty.
int WriterEntryOf(std::span<const int32_t> letters, uint8_t letter);

}  // namespace arv
