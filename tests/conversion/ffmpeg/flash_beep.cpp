// A flash-and-beep source and the judge that finds its events again.

#include "tests/conversion/ffmpeg/flash_beep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::test {

namespace fs = std::filesystem;

namespace {

// Joins one between(t, e+from, e+to) term per event with "+", giving an ffmpeg expression that is
// non-zero inside any window. For example, event 1.0 with -0.005 and 0.03 gives
// "between(t,0.9950,1.0300)". No events give an empty string.
std::string Between(const std::vector<double>& events, double from, double to) {
    std::string any;
    for (double e : events) {
        char term[64];
        std::snprintf(term, sizeof term, "between(t,%.4f,%.4f)", e + from, e + to);
        any += (any.empty() ? "" : "+") + std::string(term);
    }
    return any;
}

// The filters that step the sound's times (labels made from n): the sound
// up to the step, then the sound from where the times go on, on them.
std::string SteppedTimes(const Pattern& p, const std::string& n) {
    // The returned text starts by closing the caller's chain into the label [s n]. It splits that
    // sound into a head ending at sound_step_at and a tail resumed sound_step later, joins them,
    // and pushes the times from sound_step_at onward by sound_step. With at 2 and step 0.5, the
    // source's sound from 2.5 s lands at time 2.5 and the times jump from 2 to 2.5. The caller's
    // ",atrim" then continues after the final asetpts.
    if (p.sound_step == 0)
        return "";
    const std::string at = std::to_string(p.sound_step_at);
    const std::string step = std::to_string(p.sound_step);
    const std::string head = "[h" + n + "]", tail = "[t" + n + "]";
    return "[s" + n + "];[s" + n + "]asplit" + head + tail + ";" + head + "atrim=end=" + at + head +
           ";" + tail + "atrim=start=" + std::to_string(p.sound_step_at + p.sound_step) +
           ",asetpts=PTS-STARTPTS" + tail + ";" + head + tail +
           "concat=n=2:v=0:a=1,asetpts='if(gte(T," + at + "),PTS+" + step + "/TB,PTS)'";
}

// The filter that leaves out the pictures of the pattern's hole, with its comma.
std::string PictureHole(const Pattern& p) {
    if (p.picture_hole <= 0)
        return "";
    // Keeps the pictures before picture_hole_at and from picture_hole_at + picture_hole onward.
    // The trailing comma lets the next filter follow.
    return "select='lt(t," + std::to_string(p.picture_hole_at) + ")+gte(t," +
           std::to_string(p.picture_hole_at + p.picture_hole) + ")',";
}

// Each flash, and how long after it the beep nearest to it comes (seconds).
std::vector<double> BeepOffsets(const Judged& j) {
    // Only the first audio track is used. The signed offset is kept, so a beep before its flash
    // comes out negative, and with no beeps every offset is 1e9.
    std::vector<double> offsets;
    for (double flash : j.flashes) {
        double nearest = 1e9;
        for (double beep : j.beeps.at(0))
            if (std::abs(beep - flash) < std::abs(nearest))
                nearest = beep - flash;
        offsets.push_back(nearest);
    }
    return offsets;
}

}  // namespace

// Each period of `every` seconds repeats kFlashBeepEvents. Each event time is snapped to the grid
// and moved by shift, and only events more than 0.3 s before the end are kept. For a whole rate
// the grid is gcd(rate, 200) steps per second: 25 gives 40 ms and 30 gives 0.1 s. A rate such as
// 29.97 snaps to its own frames.
std::vector<double> Pattern::Events() const {
    // Frames of a whole rate and the judge's 5 ms steps meet every 1/gcd
    // seconds; other rates keep their own frames.
    const auto whole = static_cast<int>(std::lround(rate));
    const double grid = std::abs(rate - whole) < 1e-9 && whole > 0 ? std::gcd(whole, 200) : rate;
    std::vector<double> events;
    for (double from = 0;; from += every) {
        for (double e : kFlashBeepEvents) {
            const double at = std::nearbyint((from + e) * grid) / grid + shift;
            if (at < seconds - 0.3)
                events.push_back(at);
        }
        // A single pass is made when every is not positive (NaN included). Otherwise the loop
        // stops once the next period would start at or after the clip's end.
        if (!(every > 0) || from + every + shift >= seconds)
            return events;
    }
}

// Builds the clip: a black 320x240 picture at the given rate, plus one 1 kHz tone per audio track,
// long enough to cover shift and sound_after. The picture is moved by shift and turns white from 5
// ms before to 30 ms after each event. Each tone is muted except for 80 ms from each event. All of
// it is encoded and cached by name as a media fixture.
fs::path PatternClip(const std::string& name, const Pattern& p) {
    const std::vector<double> events = p.Events();
    const std::string d = std::to_string(p.seconds);
    char r[32];
    // %g leaves out trailing zeros, so 25 gives "25" and 29.97 gives "29.97".
    std::snprintf(r, sizeof r, "%g", p.rate);
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  "color=c=black:s=320x240:r=" + std::string(r) + ":d=" + d};
    // Beeps start within a millisecond: the tone comes in frames of 48 samples.
    for (size_t i = 0; i < p.audio.size(); ++i)
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=f=1000:sample_rate=48000:samples_per_frame=48:d=" +
                                     std::to_string(p.seconds + p.shift + p.sound_after)});
    // With a millisecond time base, PTS + shift/TB adds shift seconds to every picture's time.
    std::string graph = "[0:v]settb=1/1000,setpts=PTS+" + std::to_string(p.shift) +
                        "/TB,drawbox=c=white:t=fill:enable='" + Between(events, -0.005, 0.03) +
                        "'," + PictureHole(p) + "trim=start=" + std::to_string(p.picture_start) +
                        "[v]";
    std::vector<std::string> maps{"-map", "[v]"};
    for (size_t i = 0; i < p.audio.size(); ++i) {
        const std::string n = std::to_string(i);
        graph += ";[" + std::to_string(i + 1) + ":a]volume=enable='not(" +
                 Between(events, 0, 0.08) + ")':volume=0" + SteppedTimes(p, n) +
                 ",atrim=start=" + std::to_string(p.audio[i].start) + "[a" + n + "]";
        maps.insert(maps.end(), {"-map", "[a" + n + "]"});
    }
    args.insert(args.end(), {"-filter_complex", graph});
    args.insert(args.end(), maps.begin(), maps.end());
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // The picture keeps its own times, not those of a frame grid from 0.
    // Other rates keep exact times, as cameras write them.
    args.insert(args.end(), {"-fps_mode:v", "passthrough", "-enc_time_base:v",
                             p.rate == 25 ? "1/1000" : "1/90000"});
    for (size_t i = 0; i < p.audio.size(); ++i)
        args.insert(args.end(), {"-c:a:" + std::to_string(i), p.audio[i].codec});
    return MediaFixture(name, args);
}

// Flashes are where a frame's average luma rises above 100. The first pts_time seen is the first
// picture's time. Beeps are measured per audio stream on 240-sample windows, 5 ms at 48 kHz, which
// matches the 5 ms steps of Events. An onset is where the RMS level rises above -30 dB.
Judged JudgeFlashesAndBeeps(const fs::path& file) {
    Judged j;
    auto video = Run({"ffprobe", "-v", "error", "-f", "lavfi", "-i",
                      "movie=" + file.string() + ",signalstats", "-show_entries",
                      "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "default=nw=1"});
    j.flashes = Onsets(video.output, "lavfi.signalstats.YAVG", 100);
    std::smatch m;
    if (std::regex_search(video.output, m, std::regex("pts_time=([0-9.]+)")))
        j.first_picture = std::stod(m[1]);
    auto streams = Run({"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type", "-of",
                        "csv=p=0", file.string()});
    std::istringstream lines(streams.output);
    std::string line;
    // A transport stream's streams are listed again under their programme.
    std::set<std::string> judged;
    while (std::getline(lines, line)) {
        if (line.find("audio") == std::string::npos)
            continue;
        const std::string index = line.substr(0, line.find(','));
        // An index already judged is skipped, so each audio stream gets exactly one entry in
        // beeps, in the order of its first listing.
        if (!judged.insert(index).second)
            continue;
        auto audio =
            Run({"ffprobe", "-v", "error", "-f", "lavfi", "-i",
                 "amovie=" + file.string() + ":si=" + index +
                     ",asetnsamples=240,astats=metadata=1:reset=1",
                 "-show_entries", "frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level", "-of",
                 "default=nw=1"});
        j.beeps.push_back(Onsets(audio.output, "lavfi.astats.Overall.RMS_level", -30));
    }
    return j;
}

// The concat list is named by the hash of its text, so the same pieces reuse one list. It is
// written under a process-specific .part name and then renamed, so another process never reads a
// half-written list. The pieces are joined with stream copy.
fs::path JoinedClip(const std::string& name, const std::vector<fs::path>& pieces) {
    std::string list;
    for (const auto& piece : pieces)
        list += "file '" + piece.string() + "'\n";
    // Named by what it lists, so that a list of other pieces is another file.
    const fs::path folder = OutputDir("media-fixtures") / "joined";
    fs::create_directories(folder);
    const fs::path file = folder / (std::to_string(std::hash<std::string>{}(list)) + ".txt");
    if (!fs::exists(file)) {
        const fs::path part = folder / (std::to_string(getpid()) + ".part");
        std::ofstream(part) << list;
        fs::rename(part, file);
    }
    return MediaFixture(name, {"-f", "concat", "-safe", "0", "-i", file.string(), "-c", "copy"});
}

fs::path ConvertedVob(const fs::path& converter, const std::vector<fs::path>& files,
                      const std::vector<std::string>& options, const fs::path& out,
                      std::string& log) {
    // Runs the converter with two threads and the output folder, then the options, then the input
    // files in order.
    std::vector<std::string> argv{converter.string(), "--threads", "2", "--out", out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const auto& f : files)
        argv.push_back(f.string());
    auto r = Run(argv);
    log = r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The path is returned even when the run failed, because the exit-code check above does not
    // stop the test. The title is expected in a folder named after the first input's stem, and
    // at(0) throws if files is empty.
    return out / files.at(0).stem() / "VIDEO_TS" / "VTS_01_1.VOB";
}

void ExpectSoundWhereTheSourceHasIt(const Judged& source, const Judged& converted, double tolerance,
                                    bool pictures_dropped) {
    // Each side must have exactly one audio track and the same number of beeps. Flashes must match
    // in count, or, when pictures were dropped, more than half must survive.
    ASSERT_EQ(source.beeps.size(), 1u);
    ASSERT_EQ(converted.beeps.size(), 1u);
    ASSERT_FALSE(source.flashes.empty());
    ASSERT_EQ(converted.beeps[0].size(), source.beeps[0].size()) << Listed(converted.beeps[0]);
    if (pictures_dropped)
        ASSERT_GT(converted.flashes.size(), source.flashes.size() / 2) << Listed(converted.flashes);
    else
        ASSERT_EQ(converted.flashes.size(), source.flashes.size()) << Listed(converted.flashes);
    const std::vector<double> was = BeepOffsets(source);
    const std::vector<double> is = BeepOffsets(converted);
    // Each converted flash is paired with the source flash nearest the same time after the first
    // picture. For example, a converted flash at 1.5 s with a first picture at 0.5 s, against a
    // source whose first picture is at 0, is paired with the source flash nearest 1.0 s. The two
    // flashes' beep offsets must then agree within tolerance.
    for (size_t i = 0; i < converted.flashes.size(); ++i) {
        // The source's flash at the same time from the first picture.
        const double at = converted.flashes[i] - converted.first_picture + source.first_picture;
        const auto k =
            static_cast<size_t>(std::min_element(source.flashes.begin(), source.flashes.end(),
                                                 [&](double x, double y) {
                                                     return std::abs(x - at) < std::abs(y - at);
                                                 }) -
                                source.flashes.begin());
        EXPECT_NEAR(is[i], was[k], tolerance)
            << "flash " << i << " at " << converted.flashes[i] << " s, in the source at "
            << source.flashes[k] << " s";
    }
}

std::string Listed(const std::vector<double>& times) {
    // Each time at six decimals followed by a space, for use in failure messages.
    std::string s;
    for (double t : times)
        s += std::to_string(t) + " ";
    return s;
}

// Where a measure rises above a level after being below it.
std::vector<double> Onsets(const std::string& output, const std::string& key, double level) {
    // A time line sets the time for the tag lines after it. "-inf", which is what silence gives,
    // counts as -1000. Only a rise from at or below the level to above it counts, and since
    // `above` starts false, a first value already above the level is an onset too.
    std::vector<double> onsets;
    std::istringstream in(output);
    std::string line;
    double time = 0;
    bool above = false;
    while (std::getline(in, line)) {
        if (line.rfind("pts_time=", 0) == 0 || line.rfind("pkt_pts_time=", 0) == 0) {
            time = std::stod(line.substr(line.find('=') + 1));
        } else if (line.rfind("TAG:" + key + "=", 0) == 0) {
            const std::string v = line.substr(line.find('=') + 1);
            const double value = v == "-inf" ? -1000 : std::stod(v);
            if (value > level && !above)
                onsets.push_back(time);
            above = value > level;
        }
    }
    return onsets;
}

}  // namespace arv::test
