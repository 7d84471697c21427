#pragma once
// Media made by the ffmpeg command line for the conversion tests, cached in the
// test output folder so that parallel test processes generate each file once.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "conversion/ffmpeg/av_codec.h"

namespace arv::test {

// Runs "ffmpeg -v error -y <args> <file>" unless a file of that name and
// arguments exists already; returns its path. Fails the test when ffmpeg fails.
std::filesystem::path MediaFixture(const std::string& name, const std::vector<std::string>& args);

// A still picture (colour bars, 320 x 240) with a tone, 8 seconds unless
// told, copied into folder as "Bars.mkv": every converted picture is the
// same, so a window's preview can be compared with ffmpeg's picture of the
// source.
std::filesystem::path BarsClip(const std::filesystem::path& folder, int seconds = 8);

// A 2-second MP4 as a phone makes it: its pictures are stored 320 x 240 and
// its display matrix turns them clockwise by degrees (90, 180 or 270; ffprobe
// reports the rotation as minus that, a phone held upright as -90). Upright, the picture is black
// with a white band over its top eighth; stored, the band lies on the side the turn brings to the
// top.
std::filesystem::path TurnedPhoneClip(int degrees);

// A 20-second clip (320 x 240 with a tone) in the container the extension
// gives; an MP4 has its index in front, as a download that plays while it
// comes.
std::filesystem::path TwentySecondClip(const std::string& extension);

// Keeps the first head bytes of the file and turns the rest into noise (the
// same noise each time): a file damaged after its header.
void NoiseAfter(const std::filesystem::path& file, size_t head);

// ffmpeg arguments of a quickly made H.264 picture stream in 4:2:0.
std::vector<std::string> FastH264();

// Groups of command-line arguments, one after another.
std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> groups);

// Loads the FFmpeg libraries through the program's loader (fatal when missing).
void LoadFFmpegForTest();

// ffprobe's "key=value" lines for one section entry, e.g. ("-show_frames").
std::vector<std::string> ProbeValues(const std::filesystem::path& file,
                                     const std::vector<std::string>& args, const std::string& key);

// Decodes the first stream of file through the program's registry and hands
// every frame, in order, to onFrame.
void DecodeFrames(const std::filesystem::path& file, const std::function<void(AVFrame&)>& onFrame);

// Sends frame (null: the end) to the encoder and hands each packet it gives
// back to onPacket.
void EncodeFrame(ffmpeg::TFFmpegEncoder& encoder, const AVFrame* frame,
                 const std::function<void(AVPacket&)>& onPacket);

// Size, 4:2:0 pictures and the frame rate (time base one frame) of a video encoder.
void SetVideoEncoding(AVCodecContext& context, int width, int height, AVRational frameRate);

// "ffmpeg -v error" decodes the file without a word.
void ExpectCleanDecode(const std::filesystem::path& file);

}  // namespace arv::test
