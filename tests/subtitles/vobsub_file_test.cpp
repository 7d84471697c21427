/*
 * Builds VobSub .sub program streams in memory with PsWriter, from subpicture units that MakeUnit
 * encodes with TSPUH. Each test writes an .idx/.sub pair and loads it through the fixture, or
 * calls ReadUnit directly on a memory stream. The tests cover parsing of index lines and the
 * palette, joining one unit from packs that are interleaved with other substreams, refusing
 * damaged packs, and clamping the frame size and stream index. They also cover building packets
 * that are either borrowed or re-laid for another line count. A round trip through ffmpeg and
 * ffprobe checks the reader against files made by another muxer.
 */
#include "subtitles/vobsub_file.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "core/format.h"
#include "subtitles/spu_unit.h"
#include "tests/subtitles/subtitle_fixtures.h"

namespace arv {
namespace {

// Writes subpicture units as a program stream the way VobSub files hold them:
// 2048-byte packs, one private-stream PES packet each, padded.
class PsWriter {
  public:
    // Appends the unit for substream (0x20 + stream) → the position of its first pack.
    int64_t AddUnit(const std::vector<uint8_t>& unit, int stream, int64_t pts90k) {
        // Each pack holds 2048 bytes: a 14-byte pack header, 9 fixed PES bytes, 5 PTS bytes only
        // in the first pack, and 1 substream byte. That leaves 2019 payload bytes for the first
        // pack of a unit and 2024 for each later one, the sizes UnitsFollowTheirOwnSubstream uses
        // by hand.
        int64_t first = static_cast<int64_t>(data_.size());
        size_t done = 0;
        bool head = true;
        while (done < unit.size()) {
            size_t header = head ? 5 : 0;
            size_t room = 2048 - 14 - 9 - header - 1;
            size_t n = std::min(room, unit.size() - done);
            // Only the first pack carries the PTS. A value of -1 tells AddPack to write no
            // timestamp.
            AddPack(std::span(unit).subspan(done, n), stream, head ? pts90k : -1);
            done += n;
            head = false;
        }
        return first;
    }
    // A pack of substream (0x20 + stream) holding bytes.
    void AddPack(std::span<const uint8_t> payload, int stream, int64_t pts90k) {
        // This is the 14-byte pack header starting with the pack start code. Byte 4 is the one
        // DamagedPacksAreRefused changes to make an MPEG-1 pack.
        std::vector<uint8_t> p = {0,    0,    1,    0xBA, 0x44, 0x00, 0x04,
                                  0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
        size_t header = pts90k >= 0 ? 5 : 0;
        size_t used = 14 + 9 + header + 1 + payload.size();
        size_t left = 2048 - used;
        // Fewer than 6 bytes left cannot hold a padding packet: stuff the header.
        size_t stuffing = left < 6 ? left : 0;
        // The PES length counts everything after the length field: 2 flag bytes, the header-length
        // byte, the PTS, any stuffing, the substream byte and the payload.
        size_t pes_len = 3 + header + stuffing + 1 + payload.size();
        p.insert(p.end(),
                 {0, 0, 1, 0xBD, static_cast<uint8_t>(pes_len >> 8), static_cast<uint8_t>(pes_len),
                  0x81, static_cast<uint8_t>(pts90k >= 0 ? 0x80 : 0x00),
                  static_cast<uint8_t>(header + stuffing)});
        if (pts90k >= 0) {
            // The 33-bit 90 kHz time is split into 3, 15 and 15 bits, each followed by a marker
            // bit of 1, across five bytes.
            uint64_t t = static_cast<uint64_t>(pts90k);
            p.push_back(static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E)));
            p.push_back(static_cast<uint8_t>(t >> 22));
            p.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
            p.push_back(static_cast<uint8_t>(t >> 7));
            p.push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
        }
        p.insert(p.end(), stuffing, 0xFF);
        p.push_back(static_cast<uint8_t>(0x20 + stream));
        p.insert(p.end(), payload.begin(), payload.end());
        // When 6 or more bytes are left, a padding packet (stream 0xBE, 6-byte header) fills the
        // pack to exactly 2048 bytes. With fewer left, stuffing has already made the pack full, so
        // this branch is skipped.
        if (p.size() < 2048) {
            size_t pad = 2048 - p.size() - 6;
            p.insert(p.end(),
                     {0, 0, 1, 0xBE, static_cast<uint8_t>(pad >> 8), static_cast<uint8_t>(pad)});
            p.insert(p.end(), pad, 0xFF);
        }
        data_.insert(data_.end(), p.begin(), p.end());
    }
    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }

  private:
    std::vector<uint8_t> data_;
};

// A unit of w x h pixels of varied codes, shown from start for duration ms.
std::vector<uint8_t> MakeUnit(uint16_t w, uint16_t h, int64_t duration, unsigned seed) {
    // The pixels are runs of 1 to 20 of the codes 0..3, drawn from a seeded generator. The same
    // seed always gives the same unit bytes.
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size();) {
        size_t run = 1 + rng() % 20;
        uint8_t c = static_cast<uint8_t>(rng() % 4);
        for (size_t k = 0; k < run && i < px.size(); ++k)
            px[i++] = c;
    }
    // There is one rectangle at (100, 400). The four palette colours equal the rectangle's
    // colours, so the encoder can map every code. DetachData hands the encoded bytes to the
    // caller.
    TSubPImage img;
    img.End = duration;
    TSubPRect r;
    r.X = 100;
    r.Y = 400;
    r.Width = w;
    r.Height = h;
    r.Stride = w;
    r.ColourMode = SPCM_STYLE;
    r.Colours = {0x00000000, 0x00FFFFFF, 0x00808080, 0x00FF0000};
    r.Pixels = px;
    img.Rects.push_back(r);
    TDVDPalette palette;
    for (uint32_t c : {0x000000u, 0xFFFFFFu, 0x808080u, 0xFF0000u})
        palette.AddColor(c);
    TSPUH spu;
    spu.SetPalette(&palette);
    EXPECT_GT(spu.Encode(img), 0u);
    return spu.DetachData();
}

// Prints an idx timestamp line, for example 62345 ms at position 0x800 → "timestamp: 00:01:02:345,
// filepos: 000000800".
std::string Timestamp(int64_t ms, int64_t pos) {
    return Format("timestamp: %.2d:%.2d:%.2d:%.3d, filepos: %.9x\n",
                  {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000, pos});
}

const std::string kPaletteLine =
    "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, 00ffff, ff00ff, 102030, "
    "405060, 708090, a0b0c0, d0e0f0, 336699, 996633\n";

class VobSub : public ::testing::Test {
  protected:
    void Write(const std::string& idx, const std::vector<uint8_t>& sub) {
        test::WriteFile(dir_ / "movie.idx", idx);
        test::WriteFile(dir_ / "movie.sub",
                        std::string(reinterpret_cast<const char*>(sub.data()), sub.size()));
    }
    // Each call makes a new file object and frame list, so a test can load again after rewriting
    // the pair. Log output goes to log_.
    bool Load() {
        file_ = std::make_unique<TSubIdxSubtitleFile>();
        file_->SetOnLog(log_.Sink());
        file_->SetFileName(dir_ / "movie.sub");
        frames_ = std::make_unique<TSubtitleFrameList>();
        return file_->FillFrames(frames_.get());
    }
    TSubIdxSubtitleFrame& Frame(int i) {
        return dynamic_cast<TSubIdxSubtitleFrame&>(frames_->GetFrame(i));
    }

    test::TempDir dir_;
    test::LogCapture log_;
    std::unique_ptr<TSubIdxSubtitleFile> file_;
    std::unique_ptr<TSubtitleFrameList> frames_;
};

// Either name of the pair yields the same two paths, .idx first.
TEST_F(VobSub, FileNamesArePairs) {
    TSubIdxSubtitleFile f;
    f.SetFileName("/d/movie.sub");
    EXPECT_EQ(f.FileNames(), (std::vector<std::filesystem::path>{"/d/movie.idx", "/d/movie.sub"}));
    f.SetFileName("/d/movie.idx");
    EXPECT_EQ(f.FileNames(), (std::vector<std::filesystem::path>{"/d/movie.idx", "/d/movie.sub"}));
}

// Stream 1's unit comes first in the .sub but both are listed per id. The last two timestamp
// lines, one with no filepos and one with an unreadable filepos, add no frames.
TEST_F(VobSub, IndexLines) {
    PsWriter ps;
    auto u1 = MakeUnit(40, 10, 1000, 1);
    auto u2 = MakeUnit(30, 8, 500, 2);
    int64_t p1 = ps.AddUnit(u1, 1, 62345 * 90);
    int64_t p2 = ps.AddUnit(u2, 0, 70000 * 90);
    Write("# VobSub index file, v7\nsize: 720x480\n" + kPaletteLine + "id: en, index: 1\n" +
              Timestamp(62345, p1) + "id: de, index: 0\n" + Timestamp(70000, p2) +
              "timestamp: 00:00:01:000\n" + "timestamp: 00:00:02:000, filepos: zz\n",
          ps.Data());
    ASSERT_TRUE(Load());
    EXPECT_EQ(file_->Width(), 720);
    EXPECT_EQ(file_->Height(), 480);
    EXPECT_EQ(file_->GetStreamLanguage(1), "en");
    EXPECT_EQ(file_->GetStreamLanguage(0), "de");
    EXPECT_EQ(file_->GetStreamFrameCount(1), 1u);
    EXPECT_EQ(file_->GetStreamFrameCount(0), 1u);  // lines without a position are skipped
    ASSERT_EQ(frames_->Count(), 2);
    EXPECT_EQ(Frame(0).Start, 62345);
    EXPECT_EQ(Frame(0).SourceStream, 1);
    EXPECT_EQ(Frame(0).Unit, u1);
    EXPECT_EQ(Frame(0).Position, p1);
    EXPECT_EQ(Frame(1).Unit, u2);
    EXPECT_EQ(Frame(1).Duration, 0);

    // SetPalette replaces the given palette with the 16 idx colours and adds an opaque alpha byte:
    // ff0000 becomes 0xFFFF0000.
    TDVDPalette palette;
    palette.AddColor(0x123456);
    file_->SetPalette(&palette);
    EXPECT_EQ(palette.Count(), 16);
    EXPECT_EQ(palette.GetColor(3), 0xFFFF0000u);
    EXPECT_EQ(palette.GetColor(15), 0xFF996633u);
}

// Without a palette line in the .idx, the caller's palette stays untouched, one colour long.
TEST_F(VobSub, NoPaletteLineLeavesThePalette) {
    PsWriter ps;
    int64_t p = ps.AddUnit(MakeUnit(8, 8, 100, 3), 0, 0);
    Write("size: 720x576\nid: fr, index: 0\n" + Timestamp(1000, p), ps.Data());
    ASSERT_TRUE(Load());
    TDVDPalette palette;
    palette.AddColor(0x123456);
    file_->SetPalette(&palette);
    EXPECT_EQ(palette.Count(), 1);
}

// ReadIdxTime reads h:m:s:ms and ignores text after it. A bare number counts as milliseconds, and
// unreadable text gives 0.
TEST_F(VobSub, Times) {
    EXPECT_EQ(TSubIdxSubtitleFile::ReadIdxTime("00:01:02:345, filepos: 000000000"), 62345);
    EXPECT_EQ(TSubIdxSubtitleFile::ReadIdxTime("01:00:00:000"), 3600000);
    EXPECT_EQ(TSubIdxSubtitleFile::ReadIdxTime("1234"), 1234);
    EXPECT_EQ(TSubIdxSubtitleFile::ReadIdxTime("nonsense"), 0);
}

// The big unit is split by hand into a 2019-byte first pack with a PTS and 2024-byte packs after
// it, with a substream 1 pack in between. ReadUnit has to skip the foreign pack and stop once the
// unit's own size is reached.
TEST_F(VobSub, UnitsFollowTheirOwnSubstream) {
    PsWriter ps;
    auto big = MakeUnit(600, 60, 2000, 4);  // several packs
    ASSERT_GT(big.size(), 2100u);
    ps.AddPack(std::span(big).subspan(0, 2019), 0, 90000);
    int64_t first = 0;
    auto other = MakeUnit(10, 4, 100, 5);
    ps.AddPack(other, 1, 90000);  // another stream's pack in between
    for (size_t done = 2019; done < big.size(); done += 2024)
        ps.AddPack(std::span(big).subspan(done, std::min<size_t>(2024, big.size() - done)), 0, -1);
    TMemoryStream sub(ps.Data());
    auto unit = TSubIdxSubtitleFile::ReadUnit(sub, first);
    ASSERT_TRUE(unit);
    EXPECT_EQ(*unit, big);
}

// Offsets in the one-pack stream: 3 ends the pack start code, 17 is the PES stream id, 18 is the
// high length byte, and 22 is the header-data length. 29–30 are the unit's own size, right after
// the substream byte at 28. Setting them to 0x0002 makes the size smaller than 4.
TEST_F(VobSub, DamagedPacksAreRefused) {
    PsWriter ps;
    auto unit = MakeUnit(20, 10, 500, 6);
    ps.AddUnit(unit, 0, 0);
    const auto good = ps.Data();
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"pack start code", 3, 0xBB},           {"MPEG-1 pack", 4, 0x21},
        {"PES start code", 17, 0xE0},           {"PES longer than the pack", 18, 0x09},
        {"header data past the PES", 22, 0xF0}, {"unit size below 4", 30, 0x02},
    };
    for (const auto& c : cases) {
        auto bad = good;
        if (c.at == 30)
            bad[29] = 0;
        bad[c.at] = c.value;
        TMemoryStream sub(bad);
        EXPECT_FALSE(TSubIdxSubtitleFile::ReadUnit(sub, 0)) << c.what;
    }
    // A unit whose size needs more packs than the file has.
    auto big = MakeUnit(600, 60, 2000, 7);
    PsWriter cut;
    cut.AddPack(std::span(big).subspan(0, 2019), 0, 0);
    TMemoryStream sub(cut.Data());
    EXPECT_FALSE(TSubIdxSubtitleFile::ReadUnit(sub, 0));
    // Positions outside the file.
    TMemoryStream whole(good);
    EXPECT_FALSE(TSubIdxSubtitleFile::ReadUnit(whole, 2048));
    EXPECT_FALSE(TSubIdxSubtitleFile::ReadUnit(whole, -1));
    EXPECT_TRUE(TSubIdxSubtitleFile::ReadUnit(whole, 0));
}

// The index asks for 9999x9999, and a position of 4096 lies past the .sub's end. Stream 99 lands
// on 31. The broken entry still counts for stream 0 but adds no frame, which leaves one frame for
// stream 0 and one for stream 31.
TEST_F(VobSub, BrokenUnitsAreCountedButDropped) {
    PsWriter ps;
    int64_t p = ps.AddUnit(MakeUnit(8, 8, 100, 8), 0, 0);
    Write("size: 9999x9999\nid: en, index: 0\n" + Timestamp(1000, p) + Timestamp(2000, 4096) +
              "id: xx, index: 99\n" + Timestamp(3000, p),
          ps.Data());
    ASSERT_TRUE(Load());
    EXPECT_EQ(file_->Width(), 720);  // kept within a DVD frame
    EXPECT_EQ(file_->Height(), 576);
    EXPECT_EQ(file_->GetStreamFrameCount(0), 2u);
    EXPECT_EQ(file_->GetStreamFrameCount(31), 1u);  // index kept to 0..31
    EXPECT_EQ(frames_->Count(), 2);
}

// Only the .idx exists, so loading fails and the log names the missing pair.
TEST_F(VobSub, MissingSubFile) {
    test::WriteFile(dir_ / "movie.idx", "size: 720x576\n");
    EXPECT_FALSE(Load());
    EXPECT_TRUE(log_.Contains("subtitle file (movie.sub or .idx) is missing"));
}

using VobSubPacket = VobSub;

// For the 476-line style, the unit of the 480-line file is handed out without copying. For the
// default 572-line style, the packet owns a re-encoded unit scaled by 576/480 = 1.2: Y 400 → 480
// and height 10 → 12. After the two built packets, ProvidedCount reads 2.
TEST_F(VobSubPacket, UnitsAreReLaidAcrossStandards) {
    PsWriter ps;
    auto unit = MakeUnit(40, 10, 1000, 30);
    int64_t p = ps.AddUnit(unit, 0, 90000);
    Write("size: 720x480\nid: en, index: 0\n" + Timestamp(1000, p), ps.Data());
    ASSERT_TRUE(Load());
    TTypeSettingEntry ntsc;
    ntsc.SetRenderResY(476);
    TTypeSettingEntry pal;  // 572 lines

    TSpuPacket packet;
    ASSERT_EQ(Frame(0).BuildPacket(packet, ntsc), static_cast<int>(unit.size()));
    EXPECT_EQ(packet.Data().data(), Frame(0).Unit.data());  // borrowed as it is
    EXPECT_FALSE(packet.OwnsData());
    EXPECT_EQ(packet.pts, 90000);
    EXPECT_EQ(packet.position, p);
    EXPECT_TRUE(packet.key);

    TSpuPacket relaid;
    ASSERT_GT(Frame(0).BuildPacket(relaid, pal), 0);
    EXPECT_TRUE(relaid.OwnsData());
    TSPUH spu;
    ASSERT_GT(spu.Parse(relaid.Data()), 0u);
    TSubPImage img;
    spu.Decode(img);
    ASSERT_EQ(img.Rects.size(), 1u);
    EXPECT_EQ(img.Rects[0].Y, 480);  // 400 x 1.2
    EXPECT_EQ(img.Rects[0].Height, 12);
    EXPECT_EQ(file_->ProvidedCount(), 2u);
}

// A .sub made by ffmpeg (its DVD subtitle encoder and program-stream muxer)
// and an index written from ffprobe's packets: our reader finds the same
// times, sizes and languages.
TEST_F(VobSub, FfmpegMadeFilesReadBack) {
    // The test is skipped when either tool cannot be found.
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("ffprobe");
    // The source: our own units as a VobSub pair, two languages.
    PsWriter ps;
    std::string idx = "size: 720x576\n" + kPaletteLine + "id: en, index: 0\n";
    const int64_t en_times[] = {1000, 3500, 7250};
    const int64_t fr_times[] = {2000, 5000};
    for (size_t i = 0; i < std::size(en_times); ++i)
        idx += Timestamp(en_times[i],
                         ps.AddUnit(MakeUnit(200, 40, 1500, 10 + i), 0, en_times[i] * 90));
    idx += "id: fr, index: 1\n";
    for (size_t i = 0; i < std::size(fr_times); ++i)
        idx += Timestamp(fr_times[i],
                         ps.AddUnit(MakeUnit(100, 30, 1000, 20 + i), 1, fr_times[i] * 90));
    test::WriteFile(dir_ / "source.idx", idx);
    test::WriteFile(dir_ / "source.sub",
                    std::string(reinterpret_cast<const char*>(ps.Data().data()), ps.Data().size()));

    // ffmpeg reads the source pair and writes both subtitle streams with its own DVD subtitle
    // encoder into a VOB program stream.
    auto made =
        test::Run({"ffmpeg", "-v", "error", "-y", "-i", (dir_ / "source.idx").string(), "-map", "0",
                   "-c:s", "dvdsub", "-f", "vob", (dir_ / "movie.sub").string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;

    // Languages as ffprobe reads them from the source index.
    auto streams =
        test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=index:stream_tags=language",
                   "-of", "csv=p=0", (dir_ / "source.idx").string()});
    ASSERT_EQ(streams.exit_code, 0) << streams.output;
    std::map<int, std::string> languages;
    std::istringstream sl(streams.output);
    // Each line is "index,language", and only the first two characters of the language are kept.
    for (std::string line; std::getline(sl, line);) {
        auto comma = line.find(',');
        if (comma != std::string::npos)
            languages[std::stoi(line.substr(0, comma))] = line.substr(comma + 1, 2);
    }
    ASSERT_EQ(languages.size(), 2u) << streams.output;

    // ffprobe's packets of the ffmpeg-made file: stream, time, position, size.
    auto packets = test::Run({"ffprobe", "-v", "error", "-show_entries",
                              "packet=stream_index,pts_time,pos,size", "-of", "csv=p=0",
                              (dir_ / "movie.sub").string()});
    ASSERT_EQ(packets.exit_code, 0) << packets.output;
    struct Packet {
        int stream;
        int64_t ms, pos, size;
    };
    std::map<int, std::vector<Packet>> by_stream;
    std::istringstream pl(packets.output);
    for (std::string line; std::getline(pl, line);) {
        int stream;
        double pts;
        long long pos, size;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lld,%lld", &stream, &pts, &size, &pos), 4)
            << line;
        // A unit starts in the pack that holds the start of its PES packet.
        by_stream[stream].push_back(
            {stream, static_cast<int64_t>(pts * 1000 + 0.5), pos / 2048 * 2048, size});
    }
    ASSERT_EQ(by_stream.size(), 2u) << packets.output;

    // A new movie.idx is written from ffprobe's packets, so the reader's positions and times come
    // from the ffmpeg-made file and not from the source.
    std::string out = "size: 720x576\n" + kPaletteLine;
    for (auto& [stream, list] : by_stream) {
        out += Format("id: %s, index: %d\n", {languages[stream], stream});
        for (const auto& p : list)
            out += Timestamp(p.ms, p.pos);
    }
    test::WriteFile(dir_ / "movie.idx", out);

    ASSERT_TRUE(Load()) << out;
    for (auto& [stream, list] : by_stream) {
        EXPECT_EQ(file_->GetStreamLanguage(stream), languages[stream]);
        EXPECT_EQ(file_->GetStreamFrameCount(stream), list.size());
    }
    ASSERT_EQ(frames_->Count(), 5);
    // Each frame is matched by start time within its own stream. Its unit must have ffprobe's size
    // and position, and TSPUH must parse all of its bytes.
    for (int i = 0; i < frames_->Count(); ++i) {
        const auto& f = Frame(i);
        const auto& list = by_stream[f.SourceStream];
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Packet& p) { return p.ms == f.Start; });
        ASSERT_NE(it, list.end()) << f.Start;
        EXPECT_EQ(static_cast<int64_t>(f.Unit.size()), it->size) << f.Start;
        EXPECT_EQ(f.Position, it->pos);
        TSPUH spu;
        EXPECT_EQ(spu.Parse(f.Unit), f.Unit.size());
    }
    // Frames from both streams are ordered by start time, so the first English unit comes first
    // and the last English one last.
    EXPECT_EQ(Frame(0).Start, 1000);
    EXPECT_EQ(Frame(4).Start, 7250);
}

}  // namespace
}  // namespace arv
