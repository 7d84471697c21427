#pragma once
// Run-time loading of the FFmpeg libraries and start-up of the binding.

#include <functional>
#include <string>

namespace arv::ffmpeg {

class TFormatRegistry;

// File names the loader opens; tests put a wrong name here to see a missing
// library handled.
struct TFFmpegSonames {
    std::string avutil = "libavutil.so.57";
    std::string avcodec = "libavcodec.so.59";
    std::string avformat = "libavformat.so.59";
    std::string swscale = "libswscale.so.6";
    std::string swresample = "libswresample.so.4";
    std::string postproc = "libpostproc.so.56";
};

// Loads avutil, avcodec, avformat, swscale and swresample in that order and binds
// every entry point; true with text "All DLL Loaded". On the first failure the
// later libraries are not tried, the earlier ones stay loaded, and text says
// what failed. A library that lacks an entry point or has another major version
// than the headers counts as not loaded. libpostproc is optional: its failure
// only leaves PostProcLoaded() false. A second call loads only what is missing.
bool LoadFFmpegDlls(std::string& text);
bool LoadFFmpegDlls(std::string& text, const TFFmpegSonames& names);

// Frees every loaded library in reverse order; true when none is left loaded.
bool UnloadFFmpegDlls();

// True when the five required libraries are loaded and bound.
bool FFmpegLoaded();
// Raises arv::Exception "FFmpeg is not available" when FFmpegLoaded() is
// false: the check at each entry into the binding's objects, so that a missing
// library ends an operation with an error instead of a call through an empty
// pointer.
void RequireFFmpeg();

// True when libpostproc (deinterlacing) is loaded and bound.
bool PostProcLoaded();

// Start-up: loads the libraries and, when they load, lets registerOwnParts add
// the program's own input formats, parsers and decoders to the registry, then
// sets the ready flag. Nothing is shown to the user: a missing library shows
// when a conversion or preview fails; the text goes to the debugger output.
void InitFFmpeg(const std::function<void(TFormatRegistry&)>& registerOwnParts = {});
// Shut-down: unloads the libraries, clears the ready flag and the text.
void ShutdownFFmpeg();

bool FFmpegReady();
std::string FFmpegLoadText();

}  // namespace arv::ffmpeg
