/*
 * Holds one function pointer per FFmpeg entry point the program uses, grouped into one struct per
 * library and joined into a single table that Av() returns. Each list is an X-macro: expanding it
 * with ARV_DECLARE_ENTRY_POINT turns every name into a member of type decltype(&::name),
 * initialised to nullptr, so each member's type is taken from the header's own declaration. A call
 * through the table is therefore type-checked like a direct call, and a signature change in the
 * headers changes the member's type along with it. Because the lists are macros, the same names
 * can be expanded again with another X wherever every entry point has to be visited by name.
 */
#pragma once
// The binding table: one function pointer per FFmpeg entry point the program
// calls, typed from the headers and filled by the loader with dlsym. Code above
// this folder calls FFmpeg only through Av().

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv::ffmpeg {

// Entry points per library. The loader refuses a library that lacks one of
// its names, so callers never test the pointers.
// clang-format off
#define ARV_AVUTIL_ENTRY_POINTS(X) \
    X(avutil_version) X(av_rescale) X(av_rescale_rnd) X(av_rescale_q) X(av_rescale_q_rnd) \
    X(av_reduce) X(av_mul_q) X(av_div_q) X(av_add_q) X(av_sub_q) X(av_d2q) X(av_compare_ts) \
    X(av_log) X(av_vlog) X(av_log_get_level) X(av_log_set_level) X(av_log_set_callback) \
    X(av_log_default_callback) X(av_log_format_line2) X(av_strerror) X(av_malloc) \
    X(av_mallocz) X(av_realloc) X(av_free) X(av_freep) X(av_strdup) X(av_buffer_create) \
    X(av_buffer_ref) X(av_buffer_unref) X(av_buffer_alloc) X(av_buffer_pool_init) \
    X(av_buffer_pool_get) X(av_buffer_pool_uninit) X(av_frame_alloc) \
    X(av_frame_free) X(av_frame_unref) X(av_frame_ref) X(av_frame_get_buffer) \
    X(av_frame_make_writable) X(av_frame_copy) X(av_frame_copy_props) X(av_frame_get_side_data) \
    X(av_dict_get) X(av_dict_set) X(av_dict_count) X(av_dict_free) \
    X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_channel_layout_copy) \
    X(av_channel_layout_compare) X(av_channel_layout_channel_from_index) \
    X(av_channel_layout_index_from_channel) X(av_channel_layout_describe) \
    X(av_channel_layout_check) X(av_audio_fifo_alloc) X(av_audio_fifo_free) \
    X(av_audio_fifo_write) X(av_audio_fifo_read) X(av_audio_fifo_size) \
    X(av_audio_fifo_drain) X(av_fifo_alloc2) X(av_fifo_freep2) X(av_fifo_write) \
    X(av_fifo_read) X(av_fifo_can_read) X(av_fifo_can_write) X(av_samples_get_buffer_size) \
    X(av_samples_set_silence) X(av_get_bytes_per_sample) X(av_get_sample_fmt_name) \
    X(av_sample_fmt_is_planar) X(av_image_alloc) X(av_image_fill_arrays) \
    X(av_image_fill_linesizes) X(av_image_get_buffer_size) X(av_image_copy) \
    X(av_image_copy_plane) X(av_pix_fmt_desc_get) X(av_get_pix_fmt_name) X(av_get_pix_fmt) \
    X(av_pix_fmt_get_chroma_sub_sample) X(av_get_picture_type_char) \
    X(av_get_media_type_string) X(av_opt_set) X(av_opt_set_int) X(av_opt_set_double) \
    X(av_opt_set_q) X(av_opt_set_sample_fmt) X(av_opt_set_chlayout) X(av_display_rotation_get)

// Because ARV_DECLARE_ENTRY_POINT takes &::name, every name listed here must be a real global
// function declared by the included headers; a name that is missing, or that the headers define
// only as a macro, stops compilation instead of failing at load time.
#define ARV_AVCODEC_ENTRY_POINTS(X) \
    X(avcodec_version) X(avcodec_configuration) X(avcodec_find_decoder) \
    X(avcodec_find_decoder_by_name) X(avcodec_find_encoder) X(avcodec_find_encoder_by_name) \
    X(av_codec_iterate) X(avcodec_get_name) X(avcodec_descriptor_get) X(avcodec_get_type) \
    X(av_codec_is_encoder) X(av_codec_is_decoder) X(avcodec_alloc_context3) \
    X(avcodec_free_context) X(avcodec_open2) X(avcodec_close) X(avcodec_parameters_alloc) \
    X(avcodec_parameters_free) X(avcodec_parameters_copy) X(avcodec_parameters_to_context) \
    X(avcodec_parameters_from_context) X(avcodec_send_packet) X(avcodec_receive_frame) \
    X(avcodec_send_frame) X(avcodec_receive_packet) X(avcodec_flush_buffers) \
    X(avcodec_decode_subtitle2) X(avcodec_encode_subtitle) X(avsubtitle_free) \
    X(avcodec_string) X(avcodec_align_dimensions2) X(av_get_bits_per_sample) \
    X(av_get_exact_bits_per_sample) X(av_get_audio_frame_duration2) X(av_xiphlacing) \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_ref) X(av_packet_move_ref) \
    X(av_packet_clone) X(av_packet_make_refcounted) X(av_packet_copy_props) \
    X(av_packet_rescale_ts) X(av_new_packet) X(av_grow_packet) X(av_shrink_packet) \
    X(av_packet_get_side_data) X(av_packet_new_side_data) X(av_parser_init) \
    X(av_parser_parse2) X(av_parser_close) X(av_parser_iterate)

// The avformat names cover both the demuxing side (open, probe, read, seek) and the muxing side
// (new stream, header, interleaved write, trailer), plus the avio calls that a custom I/O context
// needs.
#define ARV_AVFORMAT_ENTRY_POINTS(X) \
    X(avformat_version) X(avformat_alloc_context) X(avformat_free_context) \
    X(avformat_open_input) X(avformat_find_stream_info) X(avformat_close_input) \
    X(av_read_frame) X(av_seek_frame) X(avformat_seek_file) X(avformat_flush) \
    X(av_find_best_stream) X(av_find_default_stream_index) X(av_index_search_timestamp) \
    X(av_add_index_entry) X(av_read_play) X(av_read_pause) X(av_find_input_format) \
    X(av_probe_input_format) X(av_probe_input_format2) X(av_probe_input_buffer2) \
    X(av_demuxer_iterate) X(av_muxer_iterate) X(avformat_new_stream) \
    X(avformat_alloc_output_context2) X(av_guess_format) X(av_guess_codec) \
    X(avformat_query_codec) X(avformat_write_header) X(av_write_frame) \
    X(av_interleaved_write_frame) X(av_write_trailer) X(av_dump_format) X(av_codec_get_id) \
    X(av_codec_get_tag) X(av_filename_number_test) X(av_get_frame_filename) X(av_hex_dump) \
    X(av_pkt_dump2) X(avio_alloc_context) X(avio_context_free) X(avio_flush) X(avio_open) \
    X(avio_closep) X(avio_read) X(avio_write) X(avio_seek) X(avio_size) X(avio_feof) \
    X(av_stream_get_side_data)

// sws_getCoefficients and sws_setColorspaceDetails are the two calls the matrix-aware picture
// conversion uses to set the source matrix and range on a cached context.
#define ARV_SWSCALE_ENTRY_POINTS(X) \
    X(swscale_version) X(sws_getContext) X(sws_getCachedContext) X(sws_scale) \
    X(sws_scale_frame) X(sws_freeContext) X(sws_setColorspaceDetails) X(sws_getCoefficients)

#define ARV_SWRESAMPLE_ENTRY_POINTS(X) \
    X(swresample_version) X(swr_alloc) X(swr_alloc_set_opts2) X(swr_init) X(swr_free) \
    X(swr_is_initialized) X(swr_convert) X(swr_convert_frame) X(swr_get_delay) \
    X(swr_get_out_samples)

// Postproc is kept in its own list and its own struct, so its pointers can stay empty while the
// other libraries are bound; the table's comment below says PostProcLoaded() is the check for pp_*
// calls.
#define ARV_POSTPROC_ENTRY_POINTS(X) \
    X(postproc_version) X(pp_postprocess) X(pp_get_mode_by_name_and_quality) X(pp_free_mode) \
    X(pp_get_context) X(pp_free_context)

// clang-format on

#define ARV_DECLARE_ENTRY_POINT(name) decltype(&::name) name = nullptr;

// Each struct only holds pointers named after the functions they bind. Until they are filled,
// every member is nullptr, so a call made before loading dereferences a null pointer.
struct TAvUtilApi {
    ARV_AVUTIL_ENTRY_POINTS(ARV_DECLARE_ENTRY_POINT)
};
struct TAvCodecApi {
    ARV_AVCODEC_ENTRY_POINTS(ARV_DECLARE_ENTRY_POINT)
};
struct TAvFormatApi {
    ARV_AVFORMAT_ENTRY_POINTS(ARV_DECLARE_ENTRY_POINT)
};
struct TSwScaleApi {
    ARV_SWSCALE_ENTRY_POINTS(ARV_DECLARE_ENTRY_POINT)
};
struct TSwResampleApi {
    ARV_SWRESAMPLE_ENTRY_POINTS(ARV_DECLARE_ENTRY_POINT)
};
// TFFmpegApi inherits from all six structs, so member names must stay unique across every list; a
// name repeated in two lists would make Av().name ambiguous.
struct TPostProcApi {
    ARV_POSTPROC_ENTRY_POINTS(ARV_DECLARE_ENTRY_POINT)
};

// All bound entry points in one table: Av().avcodec_open2(...).
struct TFFmpegApi : TAvUtilApi,
                    TAvCodecApi,
                    TAvFormatApi,
                    TSwScaleApi,
                    TSwResampleApi,
                    TPostProcApi {};

// The process's table. Its pointers are empty until the libraries are loaded;
// check FFmpegLoaded() (or PostProcLoaded() for pp_*) before the first call.
const TFFmpegApi& Av();

}  // namespace arv::ffmpeg
