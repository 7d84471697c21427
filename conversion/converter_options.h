#pragma once
// The encoder options and job settings of a conversion run: the program sets
// them before a run, the run copies them when it starts and fills in the rest
// of the options per titleset on its own copy.

#include <array>
#include <cstdint>
#include <string>

#include "conversion/conversion_decisions.h"
#include "conversion/dvd/ifo_parameters.h"
#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

// The encoder options the run sets per titleset.
struct TConverterOptions {
    int width = 0, height = 0;
    float frame_aspect = 0;
    AVRational frame_rate{25, 1};
    int64_t video_bit_rate = 6'000'000;
    int64_t bit_rate_tolerance = 3'000'000;
    int qmin = 1, qmax = 31;
    // Lambda floors and ceilings (quantizer x 118); the floors follow qmin.
    int lmin = 118, mb_lmin = 118;
    int lmax = 3658, mb_lmax = 3658;
    int max_qdiff = 3;
    float qblur = 0.5f, qcompress = 0.5f;
    int rc_buffer_size = 0x1C0000;
    int64_t rc_max_rate = 9'000'000;
    int64_t rc_min_rate = 0;
    float b_quant_factor = 1.25f, b_quant_offset = 1.25f;
    float i_quant_factor = -0.8f, i_quant_offset = 0;
    int top_field_first = -1;
    int64_t mux_preload_us = 500'000;
    int thread_count = 1;
    // Video encoded in parallel spans on several encoders when there are the
    // threads for them; off, one encoder takes the whole title.
    bool parallel_spans = true;
    std::string standard = "ntsc";
    TAudioFormat audio_format = TAudioFormat::Automatic;
    std::array<uint8_t, 3> pad_colour{16, 128, 128};
};

// What a run works from: the options and job settings as they stood when it
// started. The program's setters change them for the next run only, so the run
// never reads a field that another thread is writing.
struct TConversionJob {
    TConverterOptions options;
    int64_t target_size = 0;
    bool include_originals = false;
    bool preview_pictures = false;
    bool no_gap_fix = false;
    int video_standard = 0;  // 0 auto, 1 PAL, 2 NTSC
    int tv_screen = 0;       // 0 auto, 1 4:3, 2 16:9
    TIfoParametersContext ifo_parameters;
    std::string output_folder;  // the VIDEO_TS folder, with its final '/'
};

}  // namespace arv
