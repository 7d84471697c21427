#pragma once
// TV recordings as recorders write them, made with the ffmpeg command line:
// transport streams of one programme or several, in parts joined end to end
// whose programmes, clocks or picture shapes differ; and what the tests of
// their discs judge them by.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/conversion/ffmpeg/flash_beep.h"
#include "tests/support/test_support.h"

namespace arv::test {

// A sound track of a steady tone in a language.
struct TTrack {
    std::string language;  // ISO 639-2; empty: none
    int tone = 440;
};

// One programme of a recording part: its service and PMT, the first id of its
// streams, and what its picture and sound carry.
struct TProgramme {
    int service = 100;
    int pmt_pid = 0x100;
    int first_pid = 0x200;
    std::string audio = "mp2";  // the sound's encoder
    // The flashes and beeps of the pattern; else a black picture and silence,
    // or a steady tone of this frequency.
    bool events = true;
    int tone = 0;
    std::string video = "libx264";  // the picture's encoder
    std::string size = "320x240";
    std::string aspect;   // the display aspect ("16:9"); empty: square samples
    bool square = false;  // a white square in the middle, a third of the height
    // Each picture's number, counted on from the part's first second, in ten
    // boxes across the middle (the lowest bit on the left), white for a 1;
    // without the flashes, which would hide it.
    bool counter = false;
    bool b_pictures = true;  // the picture's encoder reorders pictures
    // The sound as these tracks, in this order, in place of the one above.
    std::vector<TTrack> tracks;
};

// The events of a recording of this many seconds: the pattern's, again every
// 6 seconds.
std::vector<double> RecordingEvents(double seconds);

// seconds of a recording from second from of the events (which it carries
// where a programme does), its clock at clock seconds then; at a mux rate of
// that many bits a second when above 0 (the rest filled with null packets,
// as broadcasts are), else packed tight.
std::filesystem::path RecordingPart(const std::string& name, double from, double clock,
                                    const std::vector<TProgramme>& programmes, double seconds = 3,
                                    int mux_rate = 0);

// How a part is edited before it joins a recording, as a recorder writes it
// after its programme's PMT changed: that PMT at a new version, PIDs renamed
// (in its packets and in the PMT), its times moved.
struct TPartEdit {
    int pmt_pid = 0x100;
    int version = -1;                       // -1: as made
    std::vector<std::pair<int, int>> pids;  // from, to
    double shift = 0;                       // seconds added to every PTS, DTS and PCR
};

// A copy of part in folder so edited.
std::filesystem::path EditedPart(const std::filesystem::path& part,
                                 const std::filesystem::path& folder, const TPartEdit& edit);

// The seconds that move part's first picture to one frame (at 25 a second)
// after the last picture of before: the clock goes on from one to the other.
double ContinuingShift(const std::filesystem::path& before, const std::filesystem::path& part);

// The parts one after another in folder / name, as a recorder writes them
// across a change.
std::filesystem::path Recording(const std::filesystem::path& folder, const std::string& name,
                                const std::vector<std::filesystem::path>& parts);

// A 12-second recording in folder of one programme (the same service and PMT)
// whose PMT goes from version 0 to 1 at 6 s and moves its picture and AC3
// sound to new PIDs there; its pictures are of one size before and after.
std::filesystem::path MovedStreamsRecording(const std::filesystem::path& folder);

// Converts input with the command-line converter (with its options) into
// folders of dir, once in spans and once with one decoder, each run that
// succeeds judged by judge (the disc's folder and the run's output).
void ConvertBothWays(
    const std::filesystem::path& converter, const std::filesystem::path& input,
    const std::filesystem::path& dir,
    const std::function<void(const std::filesystem::path& root, const std::string& output)>& judge,
    const std::vector<std::string>& options = {});

// Each pattern is found in the output.
void ExpectLogged(const std::string& output, const std::vector<std::string>& patterns);

// The times of a file's packets of one kind ("v", "a"), in file order.
std::vector<double> PacketTimes(const std::filesystem::path& file, const std::string& kind);

// Every flash of events where the pattern puts it, give or take the few
// hundredths by which a new part's clock starts before the old one ends, and
// a beep on each of the first beeps flashes (one audio stream on the disc).
void ExpectEvents(const Judged& judged, const std::vector<double>& events, size_t beeps,
                  double sync);

// The width over the height of the white square shown at second t of a VOB of
// a 4:3 or 16:9 title (wide), from the disc's decoded picture.
double SquareShape(const std::filesystem::path& vob, double t, bool wide);

// The number each picture of a VOB of a 4:3 title shows (TProgramme::counter),
// in the order shown.
std::vector<int> PictureNumbers(const std::filesystem::path& vob);

// How loud a tone of hertz is (full scale 32768) in the audio stream of a VOB
// with that stream id, at second t.
double ToneLevel(const std::filesystem::path& vob, int stream_id, double t, double hertz);

}  // namespace arv::test
