#pragma once
// Texts about an input stream: the library's one-line codec description and
// the container's language tag.

#include <string>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

// avcodec_string of the stream's parameters, at most 1024 characters.
std::string DescribeStream(const AVStream& stream);

// The stream's "language" tag, or empty.
std::string StreamLanguageTag(const AVStream& stream);

}  // namespace arv
