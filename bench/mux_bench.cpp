// Multiplexer benchmarks (never run as tests).
//   mux_bench throughput SRC.mpg OUT_DIR   multiplexes an MPEG-2/AC3 program stream
//                                          into a VIDEO_TS folder and prints MB/s;
//   mux_bench memory HOURS                 feeds a synthetic title of that length, with
//                                          the audio ten minutes behind the video, and
//                                          prints the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "conversion/dvd/dvd_mux.h"
#include "tests/conversion/dvd/mux_harness.h"

namespace {

namespace fs = std::filesystem;

// Counts what is written and keeps none of it.
class TNullStream : public arv::TStream {
  public:
    size_t Read(std::span<uint8_t>) override { return 0; }
    // Each write grows the count by its length wherever the position stands, so a range written
    // again after a seek is counted again, and the position then sits at the new end.
    size_t Write(std::span<const uint8_t> data) override {
        size_ += static_cast<int64_t>(data.size());
        pos_ = size_;
        return data.size();
    }
    // Only pos_ moves, with no bounds check: End counts from the size so far, Begin from zero, and
    // any other origin from the current position.
    int64_t Seek(int64_t offset, arv::SeekOrigin origin) override {
        pos_ = origin == arv::SeekOrigin::End     ? size_ + offset
               : origin == arv::SeekOrigin::Begin ? offset
                                                  : pos_ + offset;
        return pos_;
    }
    // The count is replaced, so Written reports the size last set plus whatever was written after
    // it.
    bool SetSize(int64_t size) override {
        size_ = size;
        return true;
    }
    int64_t Written() const { return size_; }

  private:
    int64_t size_ = 0;
    int64_t pos_ = 0;
};

// ru_maxrss is the peak resident set of this process, in kilobytes on Linux, hence the division by
// 1024 when it is printed.
long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int Throughput(const fs::path& src, const fs::path& out) {
    arv::test::MuxFolderSpec spec;
    spec.titles[0].sources = {src};
    // The output folder is cleared first so files from an earlier run neither remain nor count.
    fs::remove_all(out);
    // The timing spans the whole MakeMuxedFolder call, not just the packet writing.
    auto start = std::chrono::steady_clock::now();
    auto r = arv::test::MakeMuxedFolder(out, spec);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An empty error string means the folder was made.
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    // The rate is the source size in decimal megabytes over wall time, e.g. a 900 000 000-byte
    // source muxed in 12 s prints 75.0 MB/s.
    double mb = static_cast<double>(fs::file_size(src)) / 1e6;
    std::printf("ours: %.2f s, %.1f MB/s\n", seconds, mb / seconds);
    return 0;
}

int Memory(double hours) {
    arv::TVobuCollection collection;
    TNullStream out;
    fs::path spill_dir = fs::temp_directory_path() / "arv-mux-bench";
    fs::create_directories(spill_dir);
    arv::TDvdMux mux;
    mux.SetParameters("pal", &collection);
    mux.WriteHeader(out, spill_dir / "VTS_01_1.VOB",
                    {arv::TMuxStreamInfo{}, arv::TMuxStreamInfo{arv::TMuxCodec::Ac3}});
    std::vector<uint8_t> i_frame(60000, 0x11), p_frame(20000, 0x22), ac3(768, 0x33);
    // At 25 frames a second one hour is 90 000 frames, and the lag of 15 000 frames is ten
    // minutes.
    const int64_t frames = static_cast<int64_t>(hours * 3600 * 25);
    const int64_t lag = 10 * 60 * 25;  // audio delivered ten minutes late
    int64_t audio_t = 0;
    // Sends audio packets of 2880 ticks each until the audio clock reaches t; at 3600 ticks per
    // frame and 25 frames a second the clock runs at 90 000 ticks a second, so a packet spans 32
    // ms. audio_t persists across calls, so no packet goes out twice.
    auto feed_audio_until = [&](int64_t t) {
        for (; audio_t < t; audio_t += 2880) {
            arv::TMuxPacket a;
            a.stream_index = 1;
            a.pts = a.dts = audio_t + 7200;
            a.duration = 2880;
            a.data = ac3;
            a.side.kind = arv::TPacketKind::Audio;
            a.side.stream_id = 0x80;
            a.side.vob_id = a.side.cell_id = 1;
            mux.WritePacket(a);
        }
    };
    // DTS steps one frame of 3600 ticks each time and PTS trails it by one more frame.
    for (int64_t f = 0; f < frames; ++f) {
        arv::TMuxPacket v;
        // Every twelfth frame, starting with the first, is a key frame carrying the larger buffer.
        const bool key = f % 12 == 0;
        v.dts = 3600 + f * 3600;
        v.pts = v.dts + 3600;
        v.duration = 3600;
        v.data = key ? i_frame : p_frame;
        v.side.kind = arv::TPacketKind::Video;
        v.side.picture_type = key ? 1 : 2;
        // From the second key frame on, each key frame carries the length of the group just ended,
        // 12 × 3600 = 43200 ticks; the first carries none.
        v.side.gop_duration = key && f ? 43200 : 0;
        v.side.vob_id = v.side.cell_id = 1;
        mux.WritePacket(v);
        // Audio is fed only up to the video time ten minutes back, e.g. at f = 15001 up to 3600
        // ticks, two packets at 0 and 2880, so the muxer has to hold the video that runs ahead.
        if (f >= lag)
            feed_audio_until((f - lag) * 3600);
    }
    // The audio still owed, up to the video's end, goes in before the trailer.
    feed_audio_until(frames * 3600);
    mux.WriteTrailer();
    fs::remove_all(spill_dir);
    std::printf("title %.1f h: %.1f GB written, peak resident memory %ld MB\n", hours,
                out.Written() / 1e9, PeakRssKb() / 1024);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "throughput" && argc == 4)
        return Throughput(argv[2], argv[3]);
    if (mode == "memory" && argc == 3)
        return Memory(std::atof(argv[2]));
    // Any other mode or argument count gets the usage text and exit code 2.
    std::fprintf(stderr, "usage: mux_bench throughput SRC.mpg OUT_DIR | mux_bench memory HOURS\n");
    return 2;
}
