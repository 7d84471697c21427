#pragma once
// The "Auto target" line of a source: the standard and frame-rate treatment
// an automatic conversion will choose, worded for the user. It follows the
// converter's own decisions, so what the line promises is what the run does.

#include <cstdint>
#include <string>
#include <vector>

#include "core/text_storage.h"

namespace arv {

// rate_num / rate_den is the source's frame rate; a zero denominator takes
// frame_rate (the estimated rate) alone. The words are the table's (English
// without one).
std::string AutoTargetText(float frame_rate, int32_t rate_num = 0, int32_t rate_den = 0,
                           const TTextStorage* texts = nullptr);
// The line's English texts, for the table that holds them.
const std::vector<std::string>& AutoTargetTextsEnglish();

}  // namespace arv
