#pragma once
// What an input stream says of itself: the library's one-line codec
// description, the container's language tag and the role of a track.

#include <string>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

// avcodec_string of the stream's parameters, at most 1024 characters.
std::string DescribeStream(const AVStream& stream);

// The stream's "language" tag, or empty.
std::string StreamLanguageTag(const AVStream& stream);

// The disposition flags that tell tracks of one language apart (a commentary,
// a track for the hard of hearing or of sight, clean effects); 0: a plain one.
int StreamRole(const AVStream& stream);

}  // namespace arv
