#pragma once
// A flash-and-beep source for judging picture and sound together: a white
// flash with a beep at irregular times, its streams starting apart as asked,
// made with the ffmpeg command line; and the flashes (from the luma) and
// beeps (from the audio level) that ffprobe finds in a file again.

#include <filesystem>
#include <string>
#include <vector>

namespace arv::test {

// Times of the flashes and beeps, on the 25 fps frame grid, irregularly apart
// so that no shift by whole events can pass. A pattern of another rate moves
// them to the nearest time on its frames that the judge of the sound can
// tell apart (a multiple of 5 ms).
inline constexpr double kFlashBeepEvents[] = {0.36, 1.24, 2.12, 2.56, 3.40, 4.12, 4.88, 5.64};

struct AudioTrack {
    double start;       // seconds: the sound before it is cut away
    std::string codec;  // ffmpeg's encoder
};

// How a source is made: its picture is moved on by shift (the events with it)
// and cut before picture_start; each audio track is cut before its start.
struct Pattern {
    double seconds = 6;
    double rate = 25;  // pictures per second; the events lie on its frames
    double shift = 0;
    double picture_start = 0;
    double sound_after = 0;  // seconds the sound goes on after the last picture
    double every = 0;        // seconds after which the events come again (0: once)
    // The sound's times step at sound_step_at seconds by sound_step: a hole
    // whose sound is left out (a dropout), or, when negative, back over the
    // sound just before, which comes again with the same times.
    double sound_step_at = 0;
    double sound_step = 0;
    // No pictures for picture_hole seconds from picture_hole_at on (a screen
    // recording of a still screen), the sound going on.
    double picture_hole_at = 0;
    double picture_hole = 0;
    std::vector<AudioTrack> audio;

    std::vector<double> Events() const;
};

// The source, H.264 in the container the name's extension gives.
std::filesystem::path PatternClip(const std::string& name, const Pattern& p);

// The pieces played one after another, joined by ffmpeg's concat demuxer
// with -c copy into a file of that name (its extension gives the container).
std::filesystem::path JoinedClip(const std::string& name,
                                 const std::vector<std::filesystem::path>& pieces);

struct Judged {
    double first_picture = 0;
    std::vector<double> flashes;
    std::vector<std::vector<double>> beeps;  // per audio stream of the file
};

// The flashes and each audio stream's beeps, in the file's seconds.
Judged JudgeFlashesAndBeeps(const std::filesystem::path& file);

// The files made one title by the command-line converter (converter, with two
// threads unless the options say otherwise) in out; its first VOB. What the
// converter printed goes to log; a failure of it fails the test.
std::filesystem::path ConvertedVob(const std::filesystem::path& converter,
                                   const std::vector<std::filesystem::path>& files,
                                   const std::vector<std::string>& options,
                                   const std::filesystem::path& out, std::string& log);

// The sound of a converted file where the source has it: the same beeps,
// each as far from its flash as in the source (within tolerance seconds).
// With pictures_dropped, flashes of one picture the conversion left out are
// no failure; a flash is matched to the source's by its time.
void ExpectSoundWhereTheSourceHasIt(const Judged& source, const Judged& converted, double tolerance,
                                    bool pictures_dropped = false);

// "0.360000 1.240000 ..." for a failure's message.
std::string Listed(const std::vector<double>& times);

// The times at which a measure ffprobe prints per frame (its TAG:key lines)
// rises above a level after being below it.
std::vector<double> Onsets(const std::string& output, const std::string& key, double level);

}  // namespace arv::test
