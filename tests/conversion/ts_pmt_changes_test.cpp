// A transport stream read so that the library's reader follows its PMT
// changes, on packets made here: streams that change their type go on under
// PIDs of their own, picture streams a PMT or the PAT drops are closed, and a
// reader that moves takes the tables afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "conversion/ts_pmt_changes.h"
#include "core/byte_order.h"

namespace arv {
namespace {

constexpr size_t kPacket = 188;
constexpr int kPmtPid = 0x1000;

using TBytes = std::vector<uint8_t>;

// A packet of pid, starting a unit or not, its payload then stuffing.
TBytes Packet(int pid, bool starts, const TBytes& payload, int cc = 0) {
    TBytes p(kPacket, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((starts ? 0x40 : 0) | pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
    std::copy(payload.begin(), payload.end(), p.begin() + 4);
    return p;
}

// A table's section (with its CRC) after a pointer field of 0.
TBytes Section(uint8_t table, int id, int version, const TBytes& body) {
    TBytes s = {0x00,
                table,
                0,
                0,
                static_cast<uint8_t>(id >> 8),
                static_cast<uint8_t>(id),
                static_cast<uint8_t>(0xC1 | version << 1),
                0x00,
                0x00};
    s.insert(s.end(), body.begin(), body.end());
    const size_t length = s.size() - 4 + 4;  // after the length field, with the CRC
    s[2] = static_cast<uint8_t>(0xB0 | length >> 8);
    s[3] = static_cast<uint8_t>(length);
    uint8_t crc[4];
    PutBE32(crc, SectionCrc(std::span<const uint8_t>(s).subspan(1)));
    s.insert(s.end(), crc, crc + 4);
    return s;
}

TBytes Pat(const std::map<int, int>& pmts) {
    TBytes body;
    for (const auto& [programme, pid] : pmts)
        body.insert(body.end(),
                    {static_cast<uint8_t>(programme >> 8), static_cast<uint8_t>(programme),
                     static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid)});
    return Packet(0, true, Section(0x00, 1, 0, body));
}

// A PMT listing (stream type, PID) pairs, the first one carrying the clock.
TBytes Pmt(int version, const std::vector<std::pair<int, int>>& streams, int pmt_pid = kPmtPid) {
    const int pcr = streams.front().second;
    TBytes body = {static_cast<uint8_t>(0xE0 | pcr >> 8), static_cast<uint8_t>(pcr), 0xF0, 0x00};
    for (const auto& [type, pid] : streams)
        body.insert(body.end(), {static_cast<uint8_t>(type), static_cast<uint8_t>(0xE0 | pid >> 8),
                                 static_cast<uint8_t>(pid), 0xF0, 0x00});
    return Packet(pmt_pid, true, Section(0x02, 100, version, body));
}

// The start of a PES of a picture (or sound) on pid.
TBytes Pes(int pid, int cc = 0) {
    return Packet(
        pid, true,
        {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}, cc);
}

// The packets, then null packets: a transport stream is known by the sync
// bytes of several packets in a row.
TBytes Joined(const std::vector<TBytes>& packets) {
    TBytes all;
    for (const TBytes& p : packets)
        all.insert(all.end(), p.begin(), p.end());
    for (int i = 0; i < 8; ++i) {
        const TBytes null = Packet(0x1FFF, false, {});
        all.insert(all.end(), null.begin(), null.end());
    }
    return all;
}

// Everything the stream gives from where it is.
TBytes ReadAll(TStream& stream) {
    TBytes all;
    TBytes chunk(1000);  // not a whole number of packets
    while (const size_t n = stream.Read(chunk))
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
    return all;
}

// The stream read through the mender, from its start or from byte from.
TBytes Mended(const TBytes& ts, int64_t from = 0) {
    auto inner = std::make_unique<TMemoryStream>(ts);
    const std::shared_ptr<TTsPidPlan> plan = TTsPidPlan::Of(*inner);
    EXPECT_NE(plan, nullptr);
    if (!plan)
        return {};
    TPmtChangeStream mended(std::move(inner), plan);
    EXPECT_EQ(mended.Seek(from, SeekOrigin::Begin), from);
    return ReadAll(mended);
}

int PidAt(const TBytes& ts, size_t packet) {
    return (ts[packet * kPacket + 1] & 0x1F) << 8 | ts[packet * kPacket + 2];
}

// The payload of a packet that starts a PES, after its adaptation field.
TBytes PesPayload(const TBytes& ts, size_t packet) {
    const uint8_t* p = &ts[packet * kPacket];
    size_t at = 4;
    if ((p[3] & 0x20) != 0)
        at += 1 + size_t{p[4]};
    EXPECT_EQ(p[at + 2], 0x01);
    return TBytes(p + at + 9 + p[at + 8], p + kPacket);
}

// The (stream type, PID) pairs a PMT packet lists, with its CRC found right.
std::vector<std::pair<int, int>> Listed(const TBytes& ts, size_t packet) {
    const uint8_t* s = &ts[packet * kPacket + 5];
    const size_t length = 3 + ((s[1] & 0x0F) << 8 | s[2]);
    EXPECT_EQ(SectionCrc(std::span<const uint8_t>(s, length - 4)), GetBE32(s + length - 4));
    std::vector<std::pair<int, int>> streams;
    for (size_t at = 12; at + 5 <= length - 4; at += 5)
        streams.emplace_back(s[at], (s[at + 1] & 0x1F) << 8 | s[at + 2]);
    return streams;
}

const std::map<int, int> kOneProgramme = {{100, kPmtPid}};

// Picture and sound trade their PIDs with a new PMT: each goes on under a PID
// of its own, which the PMT names, and the picture stream the PMT drops from
// its old PID is closed before it.
TEST(PmtChanges, StreamsThatTradePidsGoOnUnderPidsOfTheirOwn) {
    const TBytes ts =
        Joined({Pat(kOneProgramme), Pmt(0, {{0x1B, 0x100}, {0x81, 0x101}}), Pes(0x100), Pes(0x101),
                Pmt(1, {{0x81, 0x100}, {0x1B, 0x101}}), Pes(0x100, 1), Pes(0x101, 1)});
    const TBytes out = Mended(ts);
    ASSERT_EQ(out.size(), ts.size() + 2 * kPacket);
    // The picture's last PES is closed: a picture end of its own, then an
    // empty start that gives it out.
    EXPECT_EQ(PidAt(out, 4), 0x100);
    EXPECT_EQ(PesPayload(out, 4), (TBytes{0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}));
    EXPECT_EQ(PidAt(out, 5), 0x100);
    EXPECT_TRUE(PesPayload(out, 5).empty());
    const std::vector<std::pair<int, int>> listed = Listed(out, 6);
    ASSERT_EQ(listed.size(), 2u);
    const int sound = listed[0].second;
    const int picture = listed[1].second;
    EXPECT_EQ(listed[0].first, 0x81);
    EXPECT_EQ(listed[1].first, 0x1B);
    for (const int pid : {sound, picture}) {
        EXPECT_NE(pid, 0x100);
        EXPECT_NE(pid, 0x101);
    }
    EXPECT_NE(sound, picture);
    EXPECT_EQ(PidAt(out, 7), sound);
    EXPECT_EQ(PidAt(out, 8), picture);
}

struct TDropCase {
    const char* name;
    int type;
    TBytes end;  // the picture end; empty: nothing closes the stream
};

void PrintTo(const TDropCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureStreamDropped : public ::testing::TestWithParam<TDropCase> {};

// A PMT that moves its streams to new PIDs: the picture stream it drops is
// closed with its codec's picture end, once; sound is given out by the reader
// as it comes.
TEST_P(PictureStreamDropped, IsClosedOnceWithItsPictureEnd) {
    const TDropCase& c = GetParam();
    const TBytes ts = Joined({Pat(kOneProgramme), Pmt(0, {{c.type, 0x100}, {0x0F, 0x101}}),
                              Pes(0x100, 3), Pmt(1, {{c.type, 0x200}, {0x0F, 0x201}}), Pes(0x200),
                              Pmt(1, {{c.type, 0x200}, {0x0F, 0x201}})});
    const TBytes out = Mended(ts);
    if (c.end.empty()) {
        EXPECT_EQ(out, ts);
        return;
    }
    ASSERT_EQ(out.size(), ts.size() + 2 * kPacket);
    EXPECT_EQ(PidAt(out, 3), 0x100);
    EXPECT_EQ(PesPayload(out, 3), c.end);
    // The counter goes on from the stream's last packet.
    EXPECT_EQ(out[3 * kPacket + 3] & 0x0F, 4);
    EXPECT_EQ(out[4 * kPacket + 3] & 0x0F, 5);
    EXPECT_EQ(TBytes(out.begin() + 5 * kPacket, out.end()),
              TBytes(ts.begin() + 3 * kPacket, ts.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Types, PictureStreamDropped,
    ::testing::Values(TDropCase{"Mpeg2Video", 0x02, {0x00, 0x00, 0x01, 0xB7}},
                      TDropCase{"Avc", 0x1B, {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0}},
                      TDropCase{"Hevc", 0x24, {0x00, 0x00, 0x01, 0x46, 0x01, 0x50}},
                      TDropCase{"MpegAudioAlone", 0x04, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The PAT gives way to another programme: the picture of the one it drops is
// closed.
TEST(PmtChanges, AProgrammeThePatDropsHasItsPictureClosed) {
    const TBytes ts = Joined({Pat(kOneProgramme), Pmt(0, {{0x02, 0x100}}), Pes(0x100),
                              Pat({{200, 0x1100}}), Pmt(0, {{0x02, 0x300}}, 0x1100), Pes(0x300)});
    const TBytes out = Mended(ts);
    ASSERT_EQ(out.size(), ts.size() + 2 * kPacket);
    EXPECT_EQ(PidAt(out, 3), 0x100);
    EXPECT_EQ(PidAt(out, 4), 0x100);
    EXPECT_EQ(PidAt(out, 5), 0);
}

// A reader that moves on takes the tables afresh from where it lands: the
// first PMT it meets there closes nothing.
TEST(PmtChanges, AReaderThatMovesTakesTheTablesAfresh) {
    const TBytes ts = Joined({Pat(kOneProgramme), Pmt(0, {{0x1B, 0x100}, {0x81, 0x101}}),
                              Pes(0x100), Pmt(1, {{0x1B, 0x200}, {0x81, 0x101}}), Pes(0x200)});
    EXPECT_EQ(Mended(ts, 3 * kPacket), TBytes(ts.begin() + 3 * kPacket, ts.end()));
    // Between the packets: bytes up to the next packet go on as they are.
    EXPECT_EQ(Mended(ts, 3 * kPacket - 5), TBytes(ts.begin() + 3 * kPacket - 5, ts.end()));
}

// Packets of 192 bytes (a time code before each): what closes a stream takes
// a packet of that length, and every packet after it keeps its place in the
// layout.
TEST(PmtChanges, PacketsOf192BytesKeepTheirLayout) {
    auto timed = [](const std::vector<TBytes>& packets) {
        TBytes all;
        for (const TBytes& p : packets) {
            all.insert(all.end(), {0x00, 0x00, 0x00, 0x00});
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    const TBytes ts =
        timed({Pat(kOneProgramme), Pmt(0, {{0x02, 0x100}}), Pes(0x100), Pmt(1, {{0x02, 0x200}}),
               Pes(0x200), Pes(0x200, 1), Pes(0x200, 2), Pes(0x200, 3), Pes(0x200, 4)});
    const TBytes out = Mended(ts);
    ASSERT_EQ(out.size(), ts.size() + 2 * 192);
    for (size_t at = 4; at < out.size(); at += 192)
        EXPECT_EQ(out[at], 0x47) << at;
}

// Bytes that hold no transport stream have no plan, and are read from their
// start again.
TEST(PmtChanges, OtherFilesHaveNoPlan) {
    TMemoryStream program_stream(TBytes(64 * 1024, 0x00));
    EXPECT_EQ(TTsPidPlan::Of(program_stream), nullptr);
    EXPECT_EQ(program_stream.Position(), 0);
}

}  // namespace
}  // namespace arv
