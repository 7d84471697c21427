/*
 * Builds a DVD folder for tests: for each title spec it takes MPEG-TS source files, given or
 * encoded by the ffmpeg command line from generated test video and sine tones, demuxes them with
 * libavformat and feeds every packet into a TDvdMux writing VOBs over nine part files. FeedFile
 * rebases each file's time stamps to 90 kHz so that each file continues where the previous one
 * ended, and tags packets with VOB id, chapter cell, picture type and GOP length. Errors come back
 * as text in MuxResult.error; IFO files are written from the collected VOBU data when the spec
 * asks.
 */
#include "tests/conversion/dvd/mux_harness.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

#include "conversion/dvd/dvd_mux.h"
#include "conversion/dvd/ifo_writer.h"
#include "core/file_cluster.h"
#include "core/file_cluster_stream.h"
#include "tests/support/test_support.h"

namespace arv::test {

namespace {

namespace fs = std::filesystem;

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

// The picture type from the MPEG-2 picture header (1 I, 2 P, 3 B), 0 when none.
int PictureType(const uint8_t* data, int size) {
    // The picture start code 00 00 01 00 is followed by a 10-bit temporal reference, so the coding
    // type is bits 3 to 5 of the second byte after it; i + 5 < size keeps that byte inside the
    // data.
    for (int i = 0; i + 5 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0)
            return (data[i + 5] >> 3) & 7;
    return 0;
}

// Returns an empty string on success, else ffmpeg's output.
std::string Encode(const fs::path& file, const MuxTitleSpec& t, int index) {
    const std::string size = t.ntsc ? "720x480" : "720x576";
    const std::string rate = t.ntsc ? "30000/1001" : "25";
    std::vector<std::string> argv = {
        "ffmpeg", "-v",
        "error",  "-y",
        "-f",     "lavfi",
        "-i",     "testsrc2=s=" + size + ":r=" + rate + ":d=" + std::to_string(t.seconds)};
    // Each track and file gets its own tone: track 1 of file 2 is 440 + 110 + 2 x 55 = 660 Hz.
    for (int a = 0; a < t.audio_tracks; ++a) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 "sine=f=" + std::to_string(440 + 110 * a + 55 * index) +
                                     ":sample_rate=48000:d=" + std::to_string(t.seconds)});
    }
    argv.insert(argv.end(), {"-map", "0:v"});
    for (int a = 0; a < t.audio_tracks; ++a)
        argv.insert(argv.end(), {"-map", std::to_string(a + 1) + ":a"});
    // GOPs of 15 frames for NTSC and 12 for PAL, with two B-frames.
    argv.insert(argv.end(), {"-c:v",       "mpeg2video",
                             "-b:v",       "4M",
                             "-maxrate",   "8M",
                             "-bufsize",   "1835008",
                             "-g",         t.ntsc ? "15" : "12",
                             "-bf",        "2",
                             "-aspect",    t.wide ? "16:9" : "4:3",
                             "-c:a",       "ac3",
                             "-b:a",       "192k",
                             "-ac",        "2",
                             "-f",         "mpegts",
                             file.string()});
    auto r = Run(argv);
    return r.exit_code == 0 ? std::string() : r.output;
}

std::string FeedFile(const fs::path& src, TDvdMux& mux, const MuxTitleSpec& title, int vob_id,
                     int64_t frame, int64_t& file_start, int64_t& last_key_dts) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, src.c_str(), nullptr, nullptr) < 0) {
        return "cannot open " + src.string();
    }
    std::unique_ptr<AVFormatContext, InputCloser> in(raw);
    avformat_find_stream_info(in.get(), nullptr);
    AVPacket* pkt = av_packet_alloc();
    int64_t base = AV_NOPTS_VALUE, end = 0;
    // Maps each input stream to its audio track number in stream order, -1 for other streams; only
    // the first 16 streams get an entry.
    int audio_of_stream[16];
    int next_audio = 0;
    for (unsigned s = 0; s < in->nb_streams && s < 16; ++s)
        audio_of_stream[s] =
            in->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? next_audio++ : -1;
    while (av_read_frame(in.get(), pkt) >= 0) {
        AVStream* s = in->streams[pkt->stream_index];
        // All times become 90 kHz ticks; a packet without a DTS uses its PTS.
        const int64_t pts = av_rescale_q(pkt->pts, s->time_base, {1, 90000});
        const int64_t dts = av_rescale_q(pkt->dts == AV_NOPTS_VALUE ? pkt->pts : pkt->dts,
                                         s->time_base, {1, 90000});
        // The first packet's DTS becomes the file's zero, which is then shifted to file_start.
        if (base == AV_NOPTS_VALUE)
            base = dts;
        TMuxPacket p;
        p.pts = pts - base + file_start;
        p.dts = dts - base + file_start;
        p.duration = av_rescale_q(pkt->duration, s->time_base, {1, 90000});
        p.data = std::span<const uint8_t>(pkt->data, static_cast<size_t>(pkt->size));
        p.side.vob_id = static_cast<uint16_t>(vob_id);
        // Chapters start every chapter_every seconds of the file: with 10 and a DTS 25 s past
        // file_start, 25 / 10 = 2 gives cell 3.
        int chapter = 1;
        if (title.chapter_every > 0)
            chapter = 1 + static_cast<int>((p.dts - file_start) / (title.chapter_every * 90000));
        p.side.cell_id = static_cast<uint16_t>(chapter);
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            p.stream_index = 0;
            p.side.kind = TPacketKind::Video;
            p.side.stream_id = 0xE0;
            p.side.picture_type = static_cast<uint8_t>(PictureType(pkt->data, pkt->size));
            if (p.side.picture_type == 1) {
                p.side.gop_duration = last_key_dts < 0 ? 0 : p.dts - last_key_dts;
                last_key_dts = p.dts;
            }
            // end tracks the last video PTS plus one frame.
            end = std::max(end, p.pts + frame);
        } else {
            int a = audio_of_stream[pkt->stream_index];
            // Audio streams beyond the title's track count are dropped.
            if (a < 0 || a >= title.audio_tracks) {
                av_packet_unref(pkt);
                continue;
            }
            p.stream_index = 1 + a;
            p.side.kind = TPacketKind::Audio;
            // Audio track a goes out as stream id 0x80 + a.
            p.side.stream_id = static_cast<uint8_t>(0x80 + a);
        }
        mux.WritePacket(p);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // The next file starts after this file's last video frame.
    file_start = end;
    return {};
}

}  // namespace

MuxResult MakeMuxedFolder(const fs::path& root, const MuxFolderSpec& spec) {
    MuxResult result;
    result.video_ts = root / "VIDEO_TS";
    fs::create_directories(result.video_ts);
    fs::create_directories(root / "AUDIO_TS");
    result.collections.resize(spec.titles.size());

    for (size_t t = 0; t < spec.titles.size(); ++t) {
        const MuxTitleSpec& title = spec.titles[t];
        TVobuCollection& collection = result.collections[t];
        collection.wide = title.wide;

        TFileCluster cluster;
        cluster.SetPath(result.video_ts.string() + "/");
        // Reserves nine part files named by title and part, each given part_size.
        for (int part = 1; part <= 9; ++part) {
            char name[32];
            std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", static_cast<int>(t + 1), part);
            cluster.AddFile(result.video_ts / name, spec.part_size);
        }
        auto output = cluster.OpenWriteStream();

        TDvdMux mux;
        // Only error messages are kept, one per line.
        mux.SetOnLog([&](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
            if (s == EVT_ERROR)
                result.error += SafeFormat(fmt, args) + "\n";
        });
        mux.SetParameters(title.ntsc ? "ntsc" : "pal", &collection);
        std::vector<TMuxStreamInfo> streams(1 + title.audio_tracks);
        for (int a = 0; a < title.audio_tracks; ++a) {
            streams[1 + a].codec = TMuxCodec::Ac3;
            streams[1 + a].language =
                a < static_cast<int>(title.languages.size()) ? title.languages[a] : "";
        }
        mux.WriteHeader(*output, result.video_ts / "VTS_01_1.VOB", streams);

        // One frame in 90 kHz ticks: 90000 x 1001 / 30000 = 3003 for NTSC, 90000 / 25 = 3600 for
        // PAL.
        const int64_t frame = title.ntsc ? 3003 : 3600;
        int64_t file_start = 2 * frame;  // title clock: each file follows the previous one
        int64_t last_key_dts = -1;       // key frames count their GOP across files
        for (int f = 0; f < title.files; ++f) {
            fs::path src = root / ("src_" + std::to_string(t) + "_" + std::to_string(f) + ".ts");
            // Given sources take the place of encoding; the rest are encoded into src_t_f.ts under
            // root.
            if (f < static_cast<int>(title.sources.size())) {
                src = title.sources[f];
            } else if (std::string err = Encode(src, title, f); !err.empty()) {
                result.error = "ffmpeg: " + err;
                // Returns at once with the folder as far as it got.
                return result;
            }
            // VOB ids count files from 1.
            if (std::string err = FeedFile(src, mux, title, f + 1, frame, file_start, last_key_dts);
                !err.empty()) {
                result.error = err;
                return result;
            }
        }
        // The trailer follows all files of the title.
        mux.WriteTrailer();
    }
    if (spec.write_ifo) {
        std::vector<const TVobuCollection*> sets;
        for (const auto& c : result.collections)
            sets.push_back(&c);
        // Any result other than 1 throws.
        if (WriteIfoFiles(result.video_ts, sets, nullptr, &spec.parameters) != 1)
            throw Exception("no IFO files written");
    }
    return result;
}

}  // namespace arv::test
