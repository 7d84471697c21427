// TV recordings made with the ffmpeg command line, and judges of their discs.

#include "tests/conversion/recording_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string_view>

#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv::test {

namespace fs = std::filesystem;

namespace {

// "between(t,a,b)+..." of the events of [from, from + seconds), on the part's
// own time, each from its time plus start to its time plus end.
std::string EventTerms(const std::vector<double>& events, double from, double seconds, double start,
                       double end) {
    std::string terms;
    for (const double e : events) {
        if (e < from || e >= from + seconds)
            continue;
        char term[96];
        std::snprintf(term, sizeof term, "between(t,%.3f,%.3f)", e - from + start, e - from + end);
        terms += (terms.empty() ? "" : "+") + std::string(term);
    }
    return terms.empty() ? "0" : terms;
}

// The display aspect of pictures of this size: the one asked for, else that
// of square samples.
double DisplayAspect(const TProgramme& p) {
    int w = 0, h = 0;
    std::sscanf(p.size.c_str(), "%dx%d", &w, &h);
    int a = 0, b = 0;
    if (std::sscanf(p.aspect.c_str(), "%d:%d", &a, &b) == 2 && b > 0)
        return static_cast<double>(a) / b;
    return h > 0 ? static_cast<double>(w) / h : 1.0;
}

// The CRC of an MPEG-2 section: polynomial 0x04C11DB7, from all ones, not
// reflected.
uint32_t SectionCrc(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) != 0 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// A copy of part in folder whose programme's PMT carries version, as a
// recorder writes the part after its programme's PMT changed.
fs::path WithPmtVersion(const fs::path& part, const fs::path& folder, int version) {
    constexpr size_t kPacket = 188;
    const int pmt_pid = TProgramme{}.pmt_pid;
    std::string ts = ReadFile(part);
    int changed = 0;
    for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(ts[at + i]); };
        const bool starts = (byte(1) & 0x40) != 0;
        if (byte(0) != 0x47 || !starts || ((byte(1) & 0x1F) << 8 | byte(2)) != pmt_pid)
            continue;
        // After the header, the adaptation field and the pointer field, one
        // section that the muxer fits in the packet.
        size_t i = 4;
        if ((byte(3) & 0x20) != 0)
            i += 1 + byte(4);
        if (i >= kPacket)
            continue;
        i += 1 + byte(i);
        if (i + 3 > kPacket)
            continue;
        const size_t length = static_cast<size_t>(byte(i + 1) & 0x0F) << 8 | byte(i + 2);
        if (byte(i) != 0x02 || i + 3 + length > kPacket || length < 9)
            continue;
        ts[at + i + 5] = static_cast<char>((byte(i + 5) & 0xC1) | (version & 0x1F) << 1);
        const uint32_t crc = SectionCrc(std::string_view(ts).substr(at + i, 3 + length - 4));
        for (int k = 0; k < 4; ++k)
            ts[at + i + 3 + length - 4 + static_cast<size_t>(k)] =
                static_cast<char>(crc >> (24 - 8 * k));
        ++changed;
    }
    EXPECT_GT(changed, 0) << part;
    fs::create_directories(folder);
    const fs::path copy =
        folder / (part.stem().string() + "_pmt" + std::to_string(version) + ".ts");
    WriteFile(copy, ts);
    return copy;
}

}  // namespace

std::vector<double> RecordingEvents(double seconds) {
    std::vector<double> events;
    for (double from = 0; from < seconds; from += 6)
        for (const double e : kFlashBeepEvents)
            if (from + e < seconds - 0.3)
                events.push_back(from + e);
    return events;
}

fs::path RecordingPart(const std::string& name, double from, double clock,
                       const std::vector<TProgramme>& programmes, double seconds) {
    const std::vector<double> events = RecordingEvents(from + seconds);
    const std::string flashes = EventTerms(events, from, seconds, -0.005, 0.03);
    const std::string beeps = EventTerms(events, from, seconds, 0, 0.08);
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args;
    std::string graph;
    std::vector<std::string> maps;
    for (size_t i = 0; i < programmes.size(); ++i) {
        const TProgramme& p = programmes[i];
        args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=black:s=" + p.size + ":r=25:d=" + d,
                                 "-f", "lavfi", "-i",
                                 "sine=f=" + std::to_string(p.tone > 0 ? p.tone : 1000) +
                                     ":sample_rate=48000:samples_per_frame=48:d=" + d});
        const std::string v = std::to_string(2 * i), a = std::to_string(2 * i + 1);
        std::string square;
        if (p.square) {
            // A third of the height high, and as wide on the screen.
            char box[160];
            std::snprintf(box, sizeof box,
                          "drawbox=x=(iw-w)/2:y=ih/3:w=2*trunc(iw/%.6f/2):h=ih/3:c=white:t=fill,",
                          6 * DisplayAspect(p) / 2);
            square = box;
        }
        const std::string sound = p.events     ? "volume=enable='not(" + beeps + ")':volume=0"
                                  : p.tone > 0 ? std::string("anull")
                                               : std::string("volume=0");
        graph +=
            (graph.empty() ? "" : ";") +
            ("[" + v + ":v]" + square + "drawbox=c=white:t=fill:enable='" +
             (p.events ? flashes : "0") + "'[v" + v + "];[" + a + ":a]" + sound + "[a" + a + "]");
        maps.insert(maps.end(), {"-map", "[v" + v + "]", "-map", "[a" + a + "]"});
    }
    args.insert(args.end(), {"-filter_complex", graph});
    args.insert(args.end(), maps.begin(), maps.end());
    // B pictures, which the decoders hold back to put them in order.
    args.insert(args.end(), {"-preset", "veryfast", "-pix_fmt", "yuv420p"});
    for (size_t i = 0; i < programmes.size(); ++i) {
        const TProgramme& p = programmes[i];
        const std::string n = std::to_string(i);
        args.insert(args.end(), {"-c:v:" + n, p.video, "-c:a:" + n, p.audio});
        if (p.video == "mpeg2video")
            args.insert(args.end(), {"-b:v:" + n, "3M"});
        if (!p.aspect.empty())
            args.insert(args.end(), {"-aspect:v:" + n, p.aspect});
        if (programmes.size() > 1)
            args.insert(args.end(), {"-program", "program_num=" + std::to_string(p.service) +
                                                     ":st=" + std::to_string(2 * i) +
                                                     ":st=" + std::to_string(2 * i + 1)});
    }
    args.insert(args.end(), {"-mpegts_service_id", std::to_string(programmes[0].service),
                             "-mpegts_pmt_start_pid", std::to_string(programmes[0].pmt_pid),
                             "-mpegts_start_pid", std::to_string(programmes[0].first_pid),
                             "-output_ts_offset", std::to_string(clock), "-f", "mpegts"});
    return MediaFixture(name, args);
}

fs::path Recording(const fs::path& folder, const std::string& name,
                   const std::vector<fs::path>& parts) {
    std::string bytes;
    for (const fs::path& part : parts)
        bytes += ReadFile(part);
    fs::create_directories(folder);
    WriteFile(folder / name, bytes);
    return folder / name;
}

fs::path MovedStreamsRecording(const fs::path& folder) {
    return Recording(folder, "Recording.ts",
                     {RecordingPart("moved_before.ts", 0, 0, {{.audio = "ac3"}}, 6),
                      WithPmtVersion(RecordingPart("moved_after.ts", 6, 6,
                                                   {{.first_pid = 0x300, .audio = "ac3"}}, 6),
                                     folder / "parts", 1)});
}

void ConvertBothWays(
    const fs::path& converter, const fs::path& input, const fs::path& dir,
    const std::function<void(const fs::path& root, const std::string& output)>& judge) {
    for (const bool one_decoder : {false, true}) {
        SCOPED_TRACE(one_decoder ? "one decoder" : "spans");
        const fs::path out = dir / (one_decoder ? "one" : "spans");
        const CommandResult r = RunConverter(converter, input, out, one_decoder);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        judge(out / input.stem(), r.output);
    }
}

void ExpectLogged(const std::string& output, const std::vector<std::string>& patterns) {
    for (const std::string& line : patterns)
        EXPECT_TRUE(std::regex_search(output, std::regex(line))) << line << "\n" << output;
}

std::vector<double> PacketTimes(const fs::path& vob, const std::string& kind) {
    auto p = Run({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries",
                  "packet=pts_time", "-of", "csv=p=0", vob.string()});
    std::vector<double> times;
    std::istringstream in(p.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "N/A")
            times.push_back(std::stod(line));
    return times;
}

void ExpectEvents(const Judged& j, const std::vector<double>& events, size_t beeps, double sync) {
    ASSERT_EQ(j.flashes.size(), events.size()) << Listed(j.flashes);
    ASSERT_EQ(j.beeps.size(), 1u);
    ASSERT_EQ(j.beeps[0].size(), beeps) << Listed(j.beeps[0]);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_NEAR(j.flashes[i] - j.flashes[0], events[i] - events[0], 0.1)
            << "flash " << i << ": " << Listed(j.flashes);
        if (i < beeps) {
            EXPECT_NEAR(j.beeps[0][i], j.flashes[i], sync)
                << "event " << i << ": " << Listed(j.flashes) << "/ " << Listed(j.beeps[0]);
        }
    }
}

double SquareShape(const fs::path& vob, double t, bool wide) {
    constexpr int kWidth = 720;
    const fs::path raw = vob.parent_path() / ("square_" + std::to_string(t) + ".gray");
    const CommandResult grab =
        Run({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(t), "-i", vob.string(),
             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
    EXPECT_EQ(grab.exit_code, 0) << grab.output;
    const std::string picture = ReadFile(raw);
    const int height = static_cast<int>(picture.size() / kWidth);
    int left = kWidth, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (static_cast<uint8_t>(picture[static_cast<size_t>(y) * kWidth + x]) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < left || bottom < top) {
        ADD_FAILURE() << "no square at " << t << " s of " << vob;
        return 0;
    }
    // The screen's width of one sample.
    const double sample = (wide ? 16.0 / 9 : 4.0 / 3) * height / kWidth;
    return (right - left + 1) * sample / (bottom - top + 1);
}

}  // namespace arv::test
