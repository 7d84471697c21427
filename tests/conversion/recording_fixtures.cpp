// TV recordings made with the ffmpeg command line, and judges of their discs.

#include "tests/conversion/recording_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string_view>

#include "conversion/dvd/mpeg2_packs.h"
#include "conversion/ts_pmt_changes.h"
#include "core/byte_order.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/ffmpeg/speaker_tones.h"

namespace arv::test {

namespace fs = std::filesystem;

namespace {

// Bits of a picture's number: up to 40 s at 25 pictures a second.
constexpr int kCounterBits = 10;

// "between(t,a,b)+..." of the events of [from, from + seconds), on the part's
// own time, each from its time plus start to its time plus end.
std::string EventTerms(const std::vector<double>& events, double from, double seconds, double start,
                       double end) {
    // Example: events {1.0, 7.0}, from 6, seconds 6, start 0, end 0.08: 1.0 lies before the part
    // and is skipped, and 7.0 gives "between(t,1.000,1.080)". A part with no events gets "0",
    // which never enables its filter.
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
    // The size is read as "WIDTHxHEIGHT"; if it can't be read, w and h stay 0 and the result is
    // 1.0.
    int w = 0, h = 0;
    std::sscanf(p.size.c_str(), "%dx%d", &w, &h);
    int a = 0, b = 0;
    // "16:9" gives 1.778. An aspect that is missing, unreadable or has a zero second number falls
    // back to w / h, so "720x576" gives 1.25.
    if (std::sscanf(p.aspect.c_str(), "%d:%d", &a, &b) == 2 && b > 0)
        return static_cast<double>(a) / b;
    return h > 0 ? static_cast<double>(w) / h : 1.0;
}

}  // namespace

// The pattern of kFlashBeepEvents repeats every 6 s. Events in the last 0.3 s are dropped, which
// leaves room before the end for the longest window, a beep of 0.08 s.
std::vector<double> RecordingEvents(double seconds) {
    std::vector<double> events;
    for (double from = 0; from < seconds; from += 6)
        for (const double e : kFlashBeepEvents)
            if (from + e < seconds - 0.3)
                events.push_back(from + e);
    return events;
}

fs::path RecordingPart(const std::string& name, double from, double clock,
                       const std::vector<TProgramme>& programmes, double seconds, int mux_rate) {
    // Events are laid out from 0 over the whole recording, so consecutive parts continue one 6 s
    // pattern; EventTerms keeps this part's events and moves them to its own time t.
    const std::vector<double> events = RecordingEvents(from + seconds);
    // A flash runs from 5 ms before its event to 30 ms after; a beep runs from the event to 80 ms
    // after it.
    const std::string flashes = EventTerms(events, from, seconds, -0.005, 0.03);
    const std::string beeps = EventTerms(events, from, seconds, 0, 0.08);
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args;
    std::string graph;
    std::vector<std::string> maps;
    std::vector<std::string> codecs;
    // input numbers ffmpeg's inputs across all programmes, one picture and one per track; stream
    // numbers the output streams for the -program lists; sound numbers the sound outputs for their
    // per-stream options.
    int input = 0;
    int stream = 0;  // of the output, in the order mapped
    int sound = 0;   // the output's sound streams
    for (size_t i = 0; i < programmes.size(); ++i) {
        const TProgramme& p = programmes[i];
        std::string listed = "program_num=" + std::to_string(p.service);
        const std::string v = std::to_string(input++);
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "color=c=black:s=" + p.size + ":r=25:d=" + d});
        std::string picture = "[" + v + ":v]";
        if (p.square) {
            // A third of the height high, and as wide on the screen.
            char box[160];
            // The box is ih/3 high and 2*trunc(iw/(3*aspect)/2) wide, an even width that is as
            // wide as it is high on screen. For 720x576 at 16:9: 720 / 5.333 = 135, halved and
            // truncated to 67, giving 134.
            std::snprintf(box, sizeof box,
                          "drawbox=x=(iw-w)/2:y=ih/3:w=2*trunc(iw/%.6f/2):h=ih/3:c=white:t=fill,",
                          6 * DisplayAspect(p) / 2);
            picture += box;
        }
        // Without events the expression is '0', so no picture is flashed white.
        picture += "drawbox=c=white:t=fill:enable='" + (p.events ? flashes : "0") + "'";
        // Ten boxes across the middle sixth of the height show the picture's number in binary. Bit
        // b is lit when floor((n + first) / 2^b) is odd, with first = from * 25, so a part that
        // starts at 6 s counts on from 150.
        for (int bit = 0; p.counter && bit < kCounterBits; ++bit) {
            char box[200];
            std::snprintf(box, sizeof box,
                          ",drawbox=x=%d*iw/%d:y=ih*5/12:w=iw/%d:h=ih/6:c=white:t=fill:"
                          "enable='mod(floor((n+%ld)/%d),2)'",
                          bit, kCounterBits, kCounterBits, std::lround(from * 25), 1 << bit);
            picture += box;
        }
        graph += (graph.empty() ? "" : ";") + picture + "[v" + v + "]";
        maps.insert(maps.end(), {"-map", "[v" + v + "]"});
        const std::string n = std::to_string(i);
        codecs.insert(codecs.end(), {"-c:v:" + n, p.video});
        if (p.video == "mpeg2video")
            codecs.insert(codecs.end(), {"-b:v:" + n, "3M"});
        if (!p.aspect.empty())
            codecs.insert(codecs.end(), {"-aspect:v:" + n, p.aspect});
        if (!p.b_pictures)
            codecs.insert(codecs.end(), {"-bf:v:" + n, "0"});
        // In each programme's listing, the picture stream comes first and its sound streams follow
        // it.
        listed += ":st=" + std::to_string(stream++);
        // A programme without tracks gets one track with its own tone and no language.
        const std::vector<TTrack> tracks =
            p.tracks.empty() ? std::vector<TTrack>{{"", p.tone}} : p.tracks;
        for (const TTrack& track : tracks) {
            const std::string a = std::to_string(input++);
            args.insert(args.end(),
                        {"-f", "lavfi", "-i",
                         "sine=f=" + std::to_string(track.tone > 0 ? track.tone : 1000) +
                             ":sample_rate=48000:samples_per_frame=48:d=" + d});
            // Explicit tracks are always heard; with events, sound is heard only during beeps;
            // otherwise a programme's tone plays throughout, or there is silence when it has none.
            const std::string heard = !p.tracks.empty() ? std::string("anull")
                                      : p.events   ? "volume=enable='not(" + beeps + ")':volume=0"
                                      : p.tone > 0 ? std::string("anull")
                                                   : std::string("volume=0");
            graph += ";[" + a + ":a]" + heard + "[a" + a + "]";
            maps.insert(maps.end(), {"-map", "[a" + a + "]"});
            const std::string k = std::to_string(sound++);
            codecs.insert(codecs.end(), {"-c:a:" + k, p.audio});
            if (!track.language.empty())
                codecs.insert(codecs.end(), {"-metadata:s:a:" + k, "language=" + track.language});
            listed += ":st=" + std::to_string(stream++);
        }
        // -program is used only with more than one programme; a single one is described by the
        // -mpegts options below.
        if (programmes.size() > 1)
            codecs.insert(codecs.end(), {"-program", listed});
    }
    args.insert(args.end(), {"-filter_complex", graph});
    args.insert(args.end(), maps.begin(), maps.end());
    // B pictures, which the decoders hold back to put them in order.
    args.insert(args.end(), {"-preset", "veryfast", "-pix_fmt", "yuv420p"});
    args.insert(args.end(), codecs.begin(), codecs.end());
    if (mux_rate > 0)
        args.insert(args.end(), {"-muxrate", std::to_string(mux_rate)});
    // PIDs and service come from the first programme; -output_ts_offset starts the part's clock at
    // clock seconds.
    args.insert(args.end(), {"-mpegts_service_id", std::to_string(programmes[0].service),
                             "-mpegts_pmt_start_pid", std::to_string(programmes[0].pmt_pid),
                             "-mpegts_start_pid", std::to_string(programmes[0].first_pid),
                             "-output_ts_offset", std::to_string(clock), "-f", "mpegts"});
    return MediaFixture(name, args);
}

fs::path Recording(const fs::path& folder, const std::string& name,
                   const std::vector<fs::path>& parts) {
    // Transport streams join by concatenation, since each is whole 188-byte packets; the parts go
    // in the order given.
    std::string bytes;
    for (const fs::path& part : parts)
        bytes += ReadFile(part);
    fs::create_directories(folder);
    WriteFile(folder / name, bytes);
    return folder / name;
}

fs::path EditedPart(const fs::path& part, const fs::path& folder, const TPartEdit& edit) {
    constexpr size_t kPacket = 188;
    constexpr uint64_t kWrap = uint64_t{1} << 33;
    // The shift in 90 kHz ticks, plus 2^33 so that a negative shift still adds as unsigned.
    // Example: a shift of -1 s adds 2^33 - 90000, and modulo 2^33 that takes 90000 ticks off,
    // wrapping below zero.
    const auto step = static_cast<uint64_t>(std::llround(edit.shift * 90'000) + int64_t{kWrap});
    auto renamed = [&](int pid) {
        for (const auto& [from, to] : edit.pids)
            if (from == pid)
                return to;
        return pid;
    };
    // Two bytes that end in a PID, which they are given.
    auto rename = [&](uint8_t* p) {
        // The PID is the low 5 bits of the first byte and all of the second; the top 3 flag bits
        // are kept.
        const int pid = renamed((p[0] & 0x1F) << 8 | p[1]);
        p[0] = static_cast<uint8_t>((p[0] & 0xE0) | pid >> 8);
        p[1] = static_cast<uint8_t>(pid);
    };
    std::string ts = ReadFile(part);
    int pmts = 0;
    for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
        auto* p = reinterpret_cast<uint8_t*>(ts.data() + at);
        if (p[0] != 0x47)
            continue;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool starts = (p[1] & 0x40) != 0;
        size_t i = 4;
        // The adaptation field's PCR is present when the field is at least 7 bytes long (flags
        // plus 6 PCR bytes) and its PCR flag is set. Only the 33-bit base moves; the extension
        // bits in byte 10 are kept.
        if ((p[3] & 0x20) != 0) {
            // The programme clock reference, in the adaptation field.
            if (edit.shift != 0 && p[4] >= 7 && (p[5] & 0x10) != 0) {
                const uint64_t base = (uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 |
                                       uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 | p[10] >> 7);
                const uint64_t moved = (base + step) % kWrap;
                p[6] = static_cast<uint8_t>(moved >> 25);
                p[7] = static_cast<uint8_t>(moved >> 17);
                p[8] = static_cast<uint8_t>(moved >> 9);
                p[9] = static_cast<uint8_t>(moved >> 1);
                p[10] = static_cast<uint8_t>((p[10] & 0x7F) | (moved & 1) << 7);
            }
            // Skips the adaptation field: its length byte and that many bytes.
            i += 1 + size_t{p[4]};
        }
        // Every packet's PID is renamed, not only the ones that start a payload.
        rename(p + 1);
        if (!starts || i + 9 > kPacket)
            continue;
        if (pid == edit.pmt_pid) {
            // After the pointer field, one section that the muxer fits in the packet.
            i += 1 + size_t{p[i]};
            const size_t length = size_t{p[i + 1] & 0x0Fu} << 8 | p[i + 2];
            // Table id 2 is a PMT. Length 13 covers the 9 fixed bytes after the length and the
            // 4-byte CRC; a section running past the packet is left alone.
            if (p[i] != 0x02 || i + 3 + length > kPacket || length < 13)
                continue;
            uint8_t* section = p + i;
            if (edit.version >= 0)
                section[5] = static_cast<uint8_t>((section[5] & 0xC1) | (edit.version & 0x1F) << 1);
            rename(section + 8);  // the PCR's PID
            // end is where the CRC starts: 3 header bytes plus the section length, less 4.
            const size_t end = 3 + length - 4;
            // Skips the programme info; each stream entry is 5 bytes (type, PID, info length) plus
            // its info, and its PID is at offsets 1 and 2.
            for (size_t e = 12 + (size_t{section[10] & 0x0Fu} << 8 | section[11]); e + 5 <= end;
                 e += 5 + (size_t{section[e + 3] & 0x0Fu} << 8 | section[e + 4]))
                rename(section + e + 1);
            // The CRC is recomputed because the section changed; a stale one would make readers
            // reject the section.
            PutBE32(section + end, SectionCrc(std::span<const uint8_t>(section, end)));
            ++pmts;
            continue;
        }
        // A PES header with its times: start code, stream id, length, flags.
        if (edit.shift == 0 || i + 19 > kPacket)
            continue;
        uint8_t* h = p + i;
        if (h[0] != 0 || h[1] != 0 || h[2] != 1 || (h[6] & 0xC0) != 0x80)
            continue;
        // The flag value 1 is not allowed and, like 0, moves no stamp.
        const int times = h[7] >> 6;  // 2: PTS, 3: PTS and DTS
        for (int t = 0; t < (times == 3 ? 2 : times == 2 ? 1 : 0); ++t) {
            uint8_t* f = h + 9 + 5 * t;
            // Each stamp keeps its 4-bit prefix and moves by step, wrapped to 33 bits.
            EncodeTimeStamp(f, (DecodeTimeStamp(f) + step) % kWrap,
                            static_cast<uint8_t>(f[0] >> 4));
        }
    }
    // When a PMT edit was asked for, at least one PMT must have been found, or the edit would have
    // done nothing unnoticed.
    if (edit.version >= 0 || !edit.pids.empty()) {
        EXPECT_GT(pmts, 0) << part;
    }
    fs::create_directories(folder);
    const fs::path copy = folder / ("edited_" + part.filename().string());
    WriteFile(copy, ts);
    return copy;
}

// The shift that puts part's first picture one frame (0.04 s at 25 per second) after before's
// last. Example: last 5.96, first 100.0 gives 5.96 + 0.04 - 100 = -94.
double ContinuingShift(const fs::path& before, const fs::path& part) {
    const std::vector<double> a = PacketTimes(before, "v");
    const std::vector<double> b = PacketTimes(part, "v");
    if (a.empty() || b.empty()) {
        ADD_FAILURE() << before << " or " << part << " has no pictures";
        return 0;
    }
    return *std::max_element(a.begin(), a.end()) + 0.04 - *std::min_element(b.begin(), b.end());
}

// The second part continues the clock at 6 s but puts its streams from PID 0x300, under PMT
// version 1, so the streams change PIDs in the middle of the recording.
fs::path MovedStreamsRecording(const fs::path& folder) {
    return Recording(folder, "Recording.ts",
                     {RecordingPart("moved_before.ts", 0, 0, {{.audio = "ac3"}}, 6),
                      EditedPart(RecordingPart("moved_after.ts", 6, 6,
                                               {{.first_pid = 0x300, .audio = "ac3"}}, 6),
                                 folder / "parts", {.version = 1})});
}

void ConvertBothWays(
    const fs::path& converter, const fs::path& input, const fs::path& dir,
    const std::function<void(const fs::path& root, const std::string& output)>& judge,
    const std::vector<std::string>& options) {
    // Each way writes to its own folder, so the two conversions don't overwrite each other.
    for (const bool one_decoder : {false, true}) {
        SCOPED_TRACE(one_decoder ? "one decoder" : "spans");
        const fs::path out = dir / (one_decoder ? "one" : "spans");
        const CommandResult r = RunConverter(converter, input, out, one_decoder, options);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // The judge gets the folder named after the input's stem inside the output, and the
        // converter's log.
        judge(out / input.stem(), r.output);
    }
}

void ExpectLogged(const std::string& output, const std::vector<std::string>& patterns) {
    // Each pattern is a regular expression that may match anywhere in the output.
    for (const std::string& line : patterns)
        EXPECT_TRUE(std::regex_search(output, std::regex(line))) << line << "\n" << output;
}

// kind is an ffprobe stream specifier such as "v"; packets without a time print "N/A" and are
// skipped.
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
        // Flashes are compared by their distance from the first, so a shift of the whole title
        // doesn't count; the slack is 0.1 s.
        EXPECT_NEAR(j.flashes[i] - j.flashes[0], events[i] - events[0], 0.1)
            << "flash " << i << ": " << Listed(j.flashes);
        // Only the first beeps events are checked against a beep, to within sync seconds of the
        // flash.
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
    // The height is the grabbed bytes divided by a width of 720, one gray byte per pixel.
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

std::vector<int> PictureNumbers(const fs::path& vob) {
    constexpr int kWidth = 720;
    const CommandResult size =
        Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=height",
             "-of", "csv=p=0", vob.string()});
    // When ffprobe gives no height, atoi yields 0 and no numbers are read.
    const int height = std::atoi(size.output.c_str());
    const fs::path raw = vob.parent_path() / "pictures.gray";
    const CommandResult grab = Run({"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-f",
                                    "rawvideo", "-pix_fmt", "gray", raw.string()});
    EXPECT_EQ(grab.exit_code, 0) << grab.output;
    const std::string pictures = ReadFile(raw);
    std::vector<int> numbers;
    if (height <= 0)
        return numbers;
    const size_t picture = static_cast<size_t>(kWidth) * static_cast<size_t>(height);
    for (size_t at = 0; at + picture <= pictures.size(); at += picture) {
        int n = 0;
        for (int bit = 0; bit < kCounterBits; ++bit) {
            // Samples the middle of each of the ten boxes, from x 36 for bit 0 to x 684 for bit 9,
            // at half height, which lies inside boxes spanning 5/12 to 7/12 of it.
            const size_t x = static_cast<size_t>((2 * bit + 1) * kWidth / (2 * kCounterBits));
            const size_t y = static_cast<size_t>(height / 2);
            if (static_cast<uint8_t>(pictures[at + y * kWidth + x]) > 128)
                n |= 1 << bit;
        }
        // The numbers include the part's starting count of from * 25, so across parts they go on
        // from one another.
        numbers.push_back(n);
    }
    return numbers;
}

double ToneLevel(const fs::path& vob, int stream_id, double t, double hertz) {
    constexpr int kRate = 48000;
    char stream[32];
    // "0:i:0x..." picks the stream by its identifier in the container, not by its index.
    std::snprintf(stream, sizeof stream, "0:i:0x%x", stream_id);
    const fs::path raw = vob.parent_path() / ("tone_" + std::to_string(stream_id) + ".raw");
    // 0.2 s from t, downmixed to mono, resampled to 48 kHz, as 16-bit little-endian samples.
    const CommandResult r = Run({"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-map", stream,
                                 "-ss", std::to_string(t), "-t", "0.2", "-ac", "1", "-ar",
                                 std::to_string(kRate), "-f", "s16le", raw.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string bytes = ReadFile(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return ToneAmplitude(samples, 1, 0, hertz, kRate);
}

}  // namespace arv::test
