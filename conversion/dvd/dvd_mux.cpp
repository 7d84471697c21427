// The DVD multiplexer: packets of a title set become VOBUs of 2048-byte packs.

#include "conversion/dvd/dvd_mux.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "conversion/dvd/dvd_mux_internal.h"
#include "conversion/dvd/mpeg2_packs.h"

namespace arv {

namespace {

constexpr int kPackSize = 2048;
// Works out to about 43885.7 ticks of the 27 MHz clock. Dividing SCR values by 300, as the code
// does throughout, gives 90 kHz ticks, so each pack advances the clock by about 146.3 of those.
constexpr double kPackTime = 2048.0 * 27'000'000.0 / (25200.0 * 50.0);  // 27 MHz ticks per pack
constexpr int64_t kBufferOverflow = 0x3A000;
constexpr int64_t kBufferTarget = 0x38000;
constexpr uint16_t kVideoPStd = 0x60E8;
constexpr uint16_t kPrivatePStd = 0x603A;
constexpr uint16_t kMpegAudioPStd = 0x4020;
// Upper bound on the bytes WriteAudioFrame gathers for one stream before it must write a pack.
constexpr size_t kPendingCapacity = 4096;

bool IsIntra(const TAvPacketContainer& p) {
    return p.side.picture_type == 1;
}

// The decoder buffer size a stream's first pack in a VOB announces.
uint16_t PStdBufferOf(TMuxCodec codec) {
    switch (codec) {
        case TMuxCodec::Mpeg2Video:
            return kVideoPStd;
        case TMuxCodec::MpegAudio:
            return kMpegAudioPStd;
        default:
            return kPrivatePStd;
    }
}

}  // namespace

TDvdMux::TDvdMux() = default;
TDvdMux::~TDvdMux() = default;

void TDvdMux::SetParameters(std::string_view standard, TVobuCollection* collection) {
    if (standard == "ntsc") {
        frame_rate_ = 30;
        rate_num_ = 2997;
        rate_den_ = 100;
        gop_length_ = 15;
    } else {
        frame_rate_ = 25;
        rate_num_ = 25;
        rate_den_ = 1;
        gop_length_ = 12;
    }
    // Ticks of the 90 kHz clock per frame, truncated: 25 fps gives 90000 * 1 / 25 = 3600, and NTSC
    // gives 90000 * 100 / 2997 = 3003.
    frame_duration_ = static_cast<int>(90000LL * rate_den_ / rate_num_);
    // A null collection keeps the one already in use, which is the mux's own until a caller passes
    // another.
    if (collection)
        collection_ = collection;
}

void TDvdMux::WriteHeader(TStream& output, const std::filesystem::path& output_name,
                          std::vector<TMuxStreamInfo> streams, int64_t preload_us) {
    output_ = &output;
    failed_.reset();
    audio_streams_met_ = 0;
    subpicture_streams_met_ = 0;
    streams_.clear();
    std::vector<int> audio_numbers;
    int audio_index = 0;
    for (auto& info : streams) {
        auto st = std::make_unique<Stream>();
        st->info = std::move(info);
        // Audio streams are numbered 0, 1, 2 in the order they appear among all streams, skipping
        // video and subpicture entries; the interleaver receives that list.
        if (IsAudioCodec(st->info.codec))
            audio_numbers.push_back(audio_index++);
        streams_.push_back(std::move(st));
    }
    interleaver_ = std::make_unique<TAvPacketInterleaver>(output_name.parent_path(), audio_numbers);
    // Packs are appended to whatever the output already holds: a 10240-byte file puts the first
    // new pack at sector 5, and a negative seek result counts as an empty file.
    int64_t end = output.Seek(0, SeekOrigin::End);
    sector_count_ = static_cast<uint32_t>(std::max<int64_t>(end, 0) / kPackSize);
    collection_->frame_rate = frame_rate_;
    unwritten_vobus_.clear();
    pts_offset_.reset();
    current_vob_id_ = current_cell_id_ = -1;
    vob_video_start_ptm_ = 0;
    // The preload in 90 kHz ticks: the default 500000 us gives 45000. EnterCell adds each new
    // VOB's video start time to it.
    vob_video_end_ptm_ = preload_us * 90 / 1000;
    ResetBufferModel();
}

void TDvdMux::ThrowIfFailed() const {
    if (failed_)
        throw EWriteError(*failed_);
}

void TDvdMux::WritePacket(const TMuxPacket& packet) {
    ThrowIfFailed();
    // Packets for an unknown stream index are dropped silently, here and again in Packetize.
    if (packet.stream_index < 0 || packet.stream_index >= static_cast<int>(streams_.size()))
        return;
    Stream& st = *streams_[packet.stream_index];
    // An LPCM stream the format cannot carry ends the run without writing the packet.
    if (st.info.codec == TMuxCodec::Lpcm &&
        ((st.info.sample_rate != 48000 && st.info.sample_rate != 96000) || st.info.channels > 8 ||
         st.info.channels < 1)) {
        LogFmt(EVT_ERROR, "LPCM audio at %d Hz with %d channels cannot be written to a DVD",
               {st.info.sample_rate, st.info.channels});
        throw EAbort();
    }
    // Packets pass through the interleaver, and each non-empty batch it releases becomes exactly
    // one VOBU through ProcessBatch.
    interleaver_->Add(packet);
    while (interleaver_->TakeBatch())
        ProcessBatch();
}

void TDvdMux::WriteTrailer() {
    ThrowIfFailed();
    // Without a WriteHeader, or after an earlier WriteTrailer has reset the interleaver, there is
    // nothing to finish.
    if (!interleaver_)
        return;
    while (interleaver_->TakeLastBatch())
        ProcessBatch();
    // The VOBU still being built is closed together with its pending audio, then its cell is
    // closed and every VOBU left in memory is written.
    if (!unwritten_vobus_.empty()) {
        CloseVobu(true);
        CloseCell();
        FlushVobus(true);
    }
    interleaver_.reset();
    streams_.clear();
}

void TDvdMux::ProcessBatch() {
    auto& batch = interleaver_->Batch();
    if (batch.empty())
        return;
    OpenVobu(batch);
    for (const auto& p : batch)
        Packetize(*p);
    batch.clear();
}

int64_t TDvdMux::Rebase(int64_t t) const {
    // Maps a source time onto the clock of the current VOB: with cell_base_pts_ 900000 and an
    // offset of 3600, a dts of 903600 becomes 7200. Before the first VOB the offset counts as 0.
    return t + pts_offset_.value_or(0) - cell_base_pts_;
}

void TDvdMux::ResetBufferModel() {
    // Called by WriteHeader and on each new VOB, so the SCR restarts at zero and no picture from
    // the previous VOB stays in the model.
    model_.clear();
    fullness_ = 0;
    scr_ = 0;
}

void TDvdMux::OpenVobu(Batch& batch) {
    const TAvPacketContainer& boundary = BoundaryOf(batch);
    // Audio still pending at the end of a VOB carries that VOB's times, so it is
    // written there.
    if (!unwritten_vobus_.empty()) {
        // The previous VOBU is closed before the new one exists, so data still pending in its
        // streams lands in it. When the VOB changes, its audio is flushed too.
        CloseVobu(boundary.side.vob_id != current_vob_id_);
        FlushVobus(false);
    }
    auto vobu = std::make_unique<Vobu>();
    vobu->start_sector = sector_count_;
    // FlushVobus may have written every older VOBU, so the link to a predecessor is set only if
    // one is still in memory.
    if (!unwritten_vobus_.empty())
        unwritten_vobus_.back()->next = vobu.get();
    // EnterCell must run first, because PlaceInCell reads the cell it appends and the current VOB
    // and cell ids.
    EnterCell(boundary, batch);
    PlaceInCell(*vobu, boundary);
    AttachMenuPage(*vobu, batch);
    unwritten_vobus_.push_back(std::move(vobu));
    // The navigation pack takes the VOBU's first pack time, before Packetize asks NextScr for the
    // data packs.
    unwritten_vobus_.back()->nav_scr = NextScr(Rebase(boundary.dts));
}

// The packet that opens the VOBU: the batch's first GOP start, else its first packet.
const TAvPacketContainer& TDvdMux::BoundaryOf(const Batch& batch) {
    for (const auto& p : batch)
        if (p->side.StartsGop())
            return *p;
    // ProcessBatch never passes an empty batch, so front() is valid.
    return *batch.front();
}

// A new VOB or cell id closes the current cell and opens the next; a new VOB
// also restarts the clock and the decoder buffer model.
void TDvdMux::EnterCell(const TAvPacketContainer& boundary, const Batch& batch) {
    const int vob_id = boundary.side.vob_id;
    const int cell_id = boundary.side.cell_id;
    if (vob_id == current_vob_id_ && cell_id == current_cell_id_)
        return;
    CloseCell();
    TCell cell;
    cell.vob_id = vob_id;
    cell.cell_id = cell_id;
    cell.first_sector = sector_count_;
    // Times are taken one frame after the boundary dts: a dts of 180000 at 25 fps gives 183600.
    cell.start_pts = boundary.dts + frame_duration_;
    if (vob_id != current_vob_id_) {
        // On a new VOB the boundary's dts becomes the base, so Rebase maps that dts to just the
        // pts offset.
        cell_base_pts_ = boundary.dts;
        ResetBufferModel();
        for (auto& st : streams_)
            st->ResetForVob();
        // The offset is computed from the first VOB's batch only and reused until the next
        // WriteHeader.
        if (!pts_offset_)
            pts_offset_ = FirstPtsOffset(batch);
        vob_video_start_ptm_ = frame_duration_ + *pts_offset_;
        // The end time grows by the start time on every new VOB, starting from the preload set in
        // WriteHeader.
        vob_video_end_ptm_ += vob_video_start_ptm_;
    }
    cell.base_pts = cell_base_pts_;
    collection_->cells.push_back(cell);
    current_vob_id_ = vob_id;
    current_cell_id_ = cell_id;
}

// Enough lead for the bytes that precede the first audio in the first batch.
int64_t TDvdMux::FirstPtsOffset(const Batch& batch) const {
    int64_t bytes = 0;
    size_t i = 0;
    // Sums the packets before the first audio packet, skips that run of audio, then adds the one
    // packet after it. A batch with no audio sums every packet.
    for (; i < batch.size() && batch[i]->side.kind != TPacketKind::Audio; ++i)
        bytes += batch[i]->size;
    for (; i < batch.size() && batch[i]->side.kind == TPacketKind::Audio; ++i) {
    }
    if (i < batch.size())
        bytes += batch[i]->size;
    // Worked case: 40000 bytes give (5880000 + 147) / 2021 = 2909 ticks. That lies between half a
    // frame (1800 at 25 fps) and six frames (21600), so 2909 is returned.
    const int64_t offset = std::min<int64_t>(6LL * frame_duration_, (147 * bytes + 147) / 2021);
    return std::max<int64_t>(offset, frame_duration_ / 2);
}

// The VOBU's place in its cell, and its times and operations from the boundary packet.
void TDvdMux::PlaceInCell(Vobu& vobu, const TAvPacketContainer& boundary) {
    TCell& cell = collection_->cells.back();
    // cells.back() is the cell EnterCell just made or kept. The VOBU's index there is the cell's
    // count before the increment.
    vobu.cell_index = collection_->cells.size() - 1;
    vobu.index_in_cell = cell.vobu_count++;
    // Each VOBU overwrites this, so it ends as the start of the cell's last VOBU.
    cell.last_vobu_start_sector = vobu.start_sector;
    vobu.start_pts = boundary.dts + frame_duration_;
    // The duration comes from the interleaver, for the batch being processed.
    vobu.duration = interleaver_->BatchDuration();
    vobu.user_operations = boundary.side.user_operations;
    vobu.vob_id = current_vob_id_;
    vobu.cell_id = current_cell_id_;
    vobu.cell_base_pts = cell_base_pts_;
    vobu.cell_start_pts = cell.start_pts;
    vobu.vob_video_start_ptm = vob_video_start_ptm_;
    vobu.vob_video_end_ptm = vob_video_end_ptm_;
}

// Once a menu page's buttons appear, every later VOBU of the cell carries them:
// a player at the cell's still frame reads the buttons from the last one.
void TDvdMux::AttachMenuPage(Vobu& vobu, const Batch& batch) {
    // If several subpicture packets in the batch carry a page, the last one wins.
    for (const auto& p : batch)
        if (p->side.kind == TPacketKind::Subpicture && p->side.menu_page)
            vobu.menu_page = p->side.menu_page;
    TCell& cell = collection_->cells.back();
    if (vobu.menu_page) {
        // The highlight start moves only when the page changes, so VOBUs repeating the same page
        // keep the time of the first.
        if (cell.menu_page != vobu.menu_page)
            highlight_start_pts_ = vobu.start_pts;
        cell.menu_page = vobu.menu_page;
    } else {
        // A VOBU without a page of its own inherits the cell's page, which stays empty until one
        // appears.
        vobu.menu_page = cell.menu_page;
    }
    vobu.highlight_start_pts = highlight_start_pts_;
}

void TDvdMux::IdentifyStream(Stream& st, const TAvPacketContainer& p) {
    // identified_once makes the body run once per stream. The PES ids and substream ids it sets
    // are reused for every later pack.
    if (st.identified_once)
        return;
    st.identified_once = true;
    switch (st.info.codec) {
        case TMuxCodec::Mpeg2Video:
            st.pes_id = 0xE0;
            break;
        case TMuxCodec::Subpicture: {
            // Subpictures use the low 5 bits of the packet's stream id (0 to 31) and substream
            // 0x20 + n of private stream 1; audio uses the low 3 bits. Two streams with equal low
            // bits write the same collection slot, and the later values stand.
            int n = p.side.stream_id & 31;
            st.number = n;
            st.pes_id = 0xBD;
            st.sub_id = static_cast<uint8_t>(0x20 + n);
            collection_->subpicture_present[n] = true;
            if (!st.info.language.empty())
                collection_->SetSubpictureLanguage(n, st.info.language);
            ++subpicture_streams_met_;
            break;
        }
        default: {
            int n = p.side.stream_id & 7;
            st.number = n;
            uint8_t coding = kAudioMpeg;
            // Example: an AC3 packet with stream id 9 gives n = 1 and substream 0x81. MPEG audio
            // instead gets a PES id of its own, 0xC1 for n = 1, and no substream.
            if (st.info.codec == TMuxCodec::Ac3) {
                st.pes_id = 0xBD;
                st.sub_id = static_cast<uint8_t>(0x80 + n);
                coding = kAudioAc3;
            } else if (st.info.codec == TMuxCodec::Dts) {
                st.pes_id = 0xBD;
                st.sub_id = static_cast<uint8_t>(0x88 + n);
                coding = kAudioDts;
            } else if (st.info.codec == TMuxCodec::Lpcm) {
                st.pes_id = 0xBD;
                st.sub_id = static_cast<uint8_t>(0xA0 + n);
                coding = kAudioLpcm;
            } else {
                st.pes_id = static_cast<uint8_t>(0xC0 + n);
            }
            auto& c = *collection_;
            c.audio_coding[n] = coding;
            c.audio_channels[n] = static_cast<uint8_t>(st.info.channels);
            c.audio_sample_rate[n] = st.info.sample_rate;
            c.audio_bits[n] = st.info.bits_per_sample;
            if (!st.info.language.empty())
                c.SetAudioLanguage(n, st.info.language);
            ++audio_streams_met_;
            break;
        }
    }
}

void TDvdMux::Packetize(const TAvPacketContainer& p) {
    if (p.stream_index < 0 || p.stream_index >= static_cast<int>(streams_.size()))
        return;
    Stream& st = *streams_[p.stream_index];
    IdentifyStream(st, p);
    // The switch covers every TMuxCodec value, so each packet goes to exactly one writer.
    switch (st.info.codec) {
        case TMuxCodec::Mpeg2Video:
            WriteVideo(st, p);
            break;
        case TMuxCodec::Ac3:
        case TMuxCodec::MpegAudio:
            WriteAudioFrame(st, p);
            break;
        case TMuxCodec::Dts:
            WriteDts(st, p);
            break;
        case TMuxCodec::Lpcm:
            WriteLpcm(st, p);
            break;
        case TMuxCodec::Subpicture:
            WriteSubpicture(st, p);
            break;
    }
}

// ---------------------------------------------------------------------------
// Packs

TDvdMux::PackSpec TDvdMux::StreamPackSpec(const Stream& st) {
    PackSpec spec;
    spec.stream_id = st.pes_id;
    // The P-STD field is set until the stream's first pack has been written.
    spec.pstd = !st.first_pack_written;
    spec.pstd_value = PStdBufferOf(st.info.codec);
    return spec;
}

int TDvdMux::PayloadRoom(const PackSpec& spec) {
    // 14 bytes of pack header plus the 9 fixed bytes of the PES header. A PTS adds 5, a PTS with a
    // DTS adds 10, and P-STD adds 3. A video pack with both stamps and P-STD keeps 2048 - 23 - 10
    // - 3 = 2012 payload bytes; a plain one keeps 2025.
    int header = 14 + 9;
    if (spec.pts >= 0)
        header += spec.dts >= 0 ? 10 : 5;
    if (spec.pstd)
        header += 3;
    header += spec.stuffing;
    return kPackSize - header - static_cast<int>(spec.private_header.size());
}

size_t TDvdMux::WritePack(const PackSpec& spec, std::span<const uint8_t> a,
                          std::span<const uint8_t> b) {
    Vobu& v = *unwritten_vobus_.back();
    // The SCR follows the dts, else the pts, else the clock's own position, so an unstamped pack
    // never makes NextScr jump.
    int64_t stamp = spec.dts >= 0 ? spec.dts : spec.pts;
    double scr = NextScr(stamp >= 0 ? stamp : static_cast<int64_t>(scr_ / 300));
    const size_t room = static_cast<size_t>(PayloadRoom(spec));
    // a is consumed before b. The return value tells the caller how much of b went into this pack.
    const size_t from_a = std::min(a.size(), room);
    const size_t from_b = std::min(b.size(), room - from_a);
    const size_t free = room - from_a - from_b;

    TMemoryStream out;
    TMPEG2_program_pack header;
    header.Reset();
    header.SetScr(scr);
    header.WriteTo(out, false);

    TMPEG2_video_pack pes(0x00000100u | spec.stream_id);
    pes.SetPtsDtsFlags(spec.pts >= 0 ? (spec.dts >= 0 ? 3 : 2) : 0);
    if (spec.pts >= 0)
        pes.SetPts(static_cast<uint64_t>(spec.pts));
    if (spec.dts >= 0)
        pes.SetDts(static_cast<uint64_t>(spec.dts));
    pes.SetMarkerBits(true);
    pes.SetExtension(spec.pstd);
    pes.SetPStdFlag(spec.pstd);
    pes.SetPStdBuffer(spec.pstd_value);
    pes.SetThreeStuffingBytes(spec.stuffing >= 3 && !spec.pstd);
    pes.SetOneStuffingByte(spec.stuffing == 1 || spec.stuffing == 4);
    // A short pack ends in a padding packet; fewer than 14 free bytes become stuffing
    // in the PES header, so no stray bytes follow the packet.
    const bool padding_packet = !spec.zero_fill && free >= 14;
    const size_t header_stuffing = !spec.zero_fill && free > 0 && !padding_packet ? free : 0;
    // 2028 is the pack size less the 14-byte pack header and the 6 bytes of start code, id and
    // length. With 100 free bytes the PES length becomes 1928, followed by a padding packet
    // declaring 94 bytes. With zero_fill the length stays 2028 and the zeros lie inside the
    // packet.
    pes.SetPacketLength(static_cast<uint16_t>(2028 - (padding_packet ? free : 0)));
    const size_t pes_start = out.Data().size();
    pes.WriteTo(out);
    std::vector<uint8_t>& bytes = out.Data();
    if (header_stuffing) {
        const size_t header_end = bytes.size();
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(header_end), header_stuffing,
                     0xFF);
        // Byte 8 of the PES packet is its header data length. It grows by the inserted stuffing so
        // a decoder skips those bytes.
        bytes[pes_start + 8] = static_cast<uint8_t>(bytes[pes_start + 8] + header_stuffing);
    }
    bytes.insert(bytes.end(), spec.private_header.begin(), spec.private_header.end());
    bytes.insert(bytes.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(from_a));
    bytes.insert(bytes.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(from_b));
    if (spec.zero_fill) {
        bytes.resize(kPackSize, 0);
    } else if (padding_packet) {
        const size_t length = free - 6;
        const uint8_t padding[] = {
            0, 0, 1, 0xBE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        bytes.insert(bytes.end(), std::begin(padding), std::end(padding));
        bytes.resize(kPackSize, 0xFF);
    }
    // Leaves the pack at exactly kPackSize bytes, whichever branch ran.
    bytes.resize(kPackSize, 0xFF);
    v.AddPack(bytes);
    // Only video packs enter the decoder buffer model.
    if (spec.stream_id == 0xE0)
        ModelVideoPack(static_cast<int>(from_a + from_b));
    return from_b;
}

double TDvdMux::NextScr(int64_t time) {
    // If the stamp is more than a second ahead of the clock, the clock jumps to one second before
    // the stamp plus a frame, rounded to whole packs. From 0 with time 200000 at 25 fps, 113600 *
    // 300 / kPackTime is about 776.6, which rounds to 777 packs, or 113664 in 90 kHz ticks.
    if (time - scr_ / 300 > 90000)
        scr_ = std::round((time + frame_duration_ - 90000) * 300.0 / kPackTime) * kPackTime;
    // Pictures whose decode time the clock has reached leave the buffer. If more leaves than had
    // arrived, the deficit is counted as an underflow, its largest value is kept, and fullness
    // restarts at zero.
    while (!model_.empty() && model_.front().decode_time <= scr_ / 300) {
        fullness_ -= model_.front().size;
        model_.pop_front();
        if (fullness_ < 0) {
            auto& s = collection_->statistics;
            ++s.underflow_count;
            s.underflow_peak = std::max<int>(s.underflow_peak, static_cast<int>(-fullness_));
            fullness_ = 0;
        }
    }
    double result = scr_;
    // Each call uses up one pack time, so the SCRs handed out follow the order of the calls.
    scr_ += kPackTime;
    return result;
}

void TDvdMux::ModelVideoPack(int payload) {
    // scr_ already points at the next pack; this pack's bytes end one pack time earlier.
    double arrival_end = (scr_ - kPackTime) / 300 + payload * 72.0 / 1008.0;
    // The pack's bytes arrive over payload/14 ticks (72/1008 = 1/14), so a 2025-byte payload ends
    // about 144.6 ticks after the pack's SCR. Pictures decoded by then leave the buffer first.
    while (!model_.empty() && model_.front().decode_time <= arrival_end) {
        fullness_ -= model_.front().size;
        model_.pop_front();
    }
    // Fullness never goes below zero before the payload is added. Anything above kBufferOverflow
    // is counted, and the largest excess is kept.
    fullness_ = std::max<int64_t>(fullness_, 0) + payload;
    auto& s = collection_->statistics;
    if (fullness_ > kBufferOverflow) {
        ++s.overflow_count;
        s.overflow_peak =
            std::max<int>(s.overflow_peak, static_cast<int>(fullness_ - kBufferOverflow));
    }
    // Hold the next packs back until enough pictures have left the buffer.
    int64_t left = fullness_;
    for (const auto& pict : model_) {
        if (left <= kBufferTarget)
            break;
        // For each picture needed to bring fullness down to kBufferTarget, the clock is pushed to
        // that picture's decode time, rounded up to a pack boundary. The last such picture decides
        // when the next pack may start.
        double aligned = std::ceil(pict.decode_time * 300.0 / kPackTime) * kPackTime;
        if (aligned > scr_)
            scr_ = aligned;
        left -= pict.size;
    }
}

// ---------------------------------------------------------------------------
// Streams

void TDvdMux::WriteVideo(Stream& st, const TAvPacketContainer& p) {
    Vobu& v = *unwritten_vobus_.back();
    // Packets of 4 bytes or fewer are neither listed as pictures nor entered in the buffer model.
    const bool picture = p.size > 4;
    int picture_index = -1;
    if (picture) {
        picture_index = static_cast<int>(v.pictures.size());
        v.pictures.push_back({p.side.picture_type, -1});
        // The model holds the picture's decode time on the rebased clock and its whole size, which
        // leaves the buffer at once when the picture is decoded.
        model_.push_back({Rebase(p.dts), p.size});
    }
    std::span<const uint8_t> data(p.data);
    size_t pos = 0;
    while (pos < data.size()) {
        PackSpec spec = StreamPackSpec(st);
        // Only the start of an intra packet with nothing pending gets a PTS, and only the VOBU's
        // first such pack also gets a DTS. An intra packet arriving behind pending data is packed
        // without stamps.
        const bool stamps = pos == 0 && st.pending.empty() && IsIntra(p);
        if (stamps) {
            spec.pts = Rebase(p.pts);
            if (!v.first_picture_stamped)
                spec.dts = Rebase(p.dts);
        }
        const size_t room = static_cast<size_t>(PayloadRoom(spec));
        const size_t rest = data.size() - pos;
        // Unstamped data that fits one pack together with what is pending waits for the next
        // packet, so small pictures share packs. A stamped pack is always written at once.
        if (!stamps && st.pending.size() + rest <= room) {
            st.pending.insert(st.pending.end(), data.begin() + pos, data.end());
            if (picture)
                st.pending_picture_ends.push_back(picture_index);
            return;
        }
        // The pending bytes go first, then as much of this packet as fits. Pictures that were
        // pending end in this pack.
        size_t taken = WritePack(spec, st.pending, data.subspan(pos));
        st.first_pack_written = true;
        if (stamps)
            v.first_picture_stamped = true;
        for (int idx : st.pending_picture_ends)
            v.pictures[idx].last_pack = v.pack_count - 1;
        st.pending.clear();
        st.pending_picture_ends.clear();
        pos += taken;
        // A picture's last pack is set here once all its bytes are out. If its tail went to
        // pending instead, pending_picture_ends records it when that data is written.
        if (pos >= data.size() && picture)
            v.pictures[picture_index].last_pack = v.pack_count - 1;
    }
}

void TDvdMux::FlushVideo(Stream& st) {
    if (st.pending.empty())
        return;
    Vobu& v = *unwritten_vobus_.back();
    PackSpec spec = StreamPackSpec(st);
    std::span<const uint8_t> data(st.pending);
    // Pending video never exceeds one pack's room. From 2012 bytes up it is split: 2020 bytes go
    // out as two packs of 1010 bytes, each padded by a padding packet.
    if (data.size() >= 2012) {
        // Two packs of halves rather than one full pack and a nearly empty one.
        size_t half = data.size() / 2;
        WritePack(spec, data.first(half));
        // Only the first of the two packs carries the P-STD field.
        spec.pstd = false;
        WritePack(spec, data.subspan(half));
    } else {
        WritePack(spec, data);
    }
    st.first_pack_written = true;
    for (int idx : st.pending_picture_ends)
        v.pictures[idx].last_pack = v.pack_count - 1;
    st.pending.clear();
    st.pending_picture_ends.clear();
}

void TDvdMux::WriteAudioFrame(Stream& st, const TAvPacketContainer& p) {
    const bool ac3 = st.info.codec == TMuxCodec::Ac3;
    auto make_spec = [&](bool with_pts) {
        PackSpec spec = StreamPackSpec(st);
        if (with_pts)
            spec.pts = 0;  // value set below; only its presence matters for the room
        if (ac3)
            spec.private_header.assign(4, 0);
        return spec;
    };
    std::span<const uint8_t> frame(p.data);
    // Room is measured as if the pack had a PTS, plus the 4-byte AC3 header, so adding a PTS later
    // never overflows it.
    const size_t room = static_cast<size_t>(PayloadRoom(make_spec(true)));
    if (st.pending.size() + frame.size() <= room &&
        st.pending.size() + frame.size() <= kPendingCapacity) {
        // Remembers where the first frame starting in this pack lies, and takes that frame's pts
        // for the pack.
        if (st.first_frame_offset < 0) {
            st.first_frame_offset = static_cast<int>(st.pending.size());
            st.pending_pts = Rebase(p.pts);
        }
        ++st.frames_begun;
        st.pending.insert(st.pending.end(), frame.begin(), frame.end());
        return;
    }
    // The new frame does not fit: a pack of the pending data and the frame's head.
    const bool frame_begins = st.pending.size() < room;
    int first = st.first_frame_offset >= 0
                    ? st.first_frame_offset
                    : (frame_begins ? static_cast<int>(st.pending.size()) : -1);
    int64_t pts = st.pending_pts ? *st.pending_pts : (frame_begins ? Rebase(p.pts) : -1);
    PackSpec spec = make_spec(pts >= 0);
    spec.pts = pts;
    int frames = st.frames_begun + (frame_begins ? 1 : 0);
    // The AC3 header holds the substream, the number of frames starting in the pack, and then the
    // first frame's offset plus one, big-endian. Trace: 300 pending bytes with no frame start, a
    // 1792-byte frame and room 2016 give a pointer of 301 (0x01 0x2D), frames 1 and the frame's
    // PTS. 1716 of the frame's bytes fit, and the other 76 stay pending.
    if (ac3)
        spec.private_header = {st.sub_id, static_cast<uint8_t>(frames),
                               static_cast<uint8_t>((first + 1) >> 8),
                               static_cast<uint8_t>(first + 1)};
    // No frame starts in this pack, so the pointer is 0.
    if (first < 0 && ac3)
        spec.private_header[2] = spec.private_header[3] = 0;
    // Recorded before the write, so the pack index it stores is that of this pack.
    RecordAudioPack(st);
    size_t taken = WritePack(spec, st.pending, frame);
    st.first_pack_written = true;
    // The unsent tail of the frame becomes the new pending data. It holds no frame start, so the
    // counters reset.
    st.pending.assign(frame.begin() + static_cast<std::ptrdiff_t>(taken), frame.end());
    st.frames_begun = 0;
    st.first_frame_offset = -1;
    st.pending_pts.reset();
}

void TDvdMux::FlushAudio(Stream& st) {
    const bool ac3 = st.info.codec == TMuxCodec::Ac3;
    // Drains everything pending in as many packs as needed. Only the first piece carries the PTS
    // and the first-frame pointer, because those fields reset after each pack.
    while (!st.pending.empty()) {
        PackSpec spec = StreamPackSpec(st);
        spec.pts = st.pending_pts.value_or(-1);
        int first = st.first_frame_offset;
        if (ac3)
            spec.private_header = {st.sub_id, static_cast<uint8_t>(st.frames_begun),
                                   static_cast<uint8_t>(first >= 0 ? (first + 1) >> 8 : 0),
                                   static_cast<uint8_t>(first >= 0 ? first + 1 : 0)};
        RecordAudioPack(st);
        size_t room = static_cast<size_t>(PayloadRoom(spec));
        std::span<const uint8_t> data(st.pending);
        // The last piece may be short; WritePack pads it.
        size_t n = std::min(room, data.size());
        WritePack(spec, data.first(n));
        st.first_pack_written = true;
        st.pending.erase(st.pending.begin(), st.pending.begin() + static_cast<std::ptrdiff_t>(n));
        st.frames_begun = 0;
        st.first_frame_offset = -1;
        st.pending_pts.reset();
    }
}

void TDvdMux::WriteDts(Stream& st, const TAvPacketContainer& p) {
    const int size = p.size;
    // Only frames of 1006, 2012 or 2013 bytes are packed. Others are dropped and counted, and the
    // error is logged once per stream.
    if (size != 1006 && size != 2012 && size != 2013) {
        // Frames of other sizes do not fit the DVD pack layout; the caller re-encodes.
        if (!st.dts_size_reported) {
            LogFmt(EVT_ERROR,
                   "DTS frames of %d bytes cannot be written to a DVD: audio must be re-encoded",
                   {size});
            st.dts_size_reported = true;
        }
        ++collection_->statistics.audio_frames_dropped;
        return;
    }
    // A 1006-byte frame waits for a second one, and the pair shares one pack under the first
    // frame's pts.
    if (size == 1006 && st.pending.empty()) {
        st.pending.assign(p.data.begin(), p.data.end());
        st.pending_pts = Rebase(p.pts);
        return;
    }
    if (size != 1006)
        FlushDts(st);  // a lone half frame goes first, in a pack of its own
    PackSpec spec = StreamPackSpec(st);
    spec.zero_fill = true;
    if (size == 1006) {
        // Second frame of a pair.
        spec.pts = *st.pending_pts;
        // Substream, two frames, and a first-frame pointer of 1, the value the AC3 path writes for
        // a frame starting at offset 0.
        spec.private_header = {st.sub_id, 2, 0, 1};
        // Stuffing makes the room equal the payload exactly. The pair's 1006 + 1006 = 2012 bytes
        // fit with 1 stuffing byte beside the 3-byte P-STD field on the first pack, or with 4
        // stuffing bytes on later ones; either way the header totals 36 bytes.
        spec.stuffing = st.first_pack_written ? 4 : 1;
        RecordAudioPack(st);
        WritePack(spec, st.pending, p.data);
        st.pending.clear();
        st.pending_pts.reset();
    } else {
        spec.pts = Rebase(p.pts);
        spec.private_header = {st.sub_id, 1, 0, 1};
        // The same balance for a single frame: a 2013-byte frame needs 35 header bytes, so 0 or 3
        // stuffing bytes, and a 2012-byte frame needs one byte more.
        spec.stuffing = (st.first_pack_written ? 3 : 0) + (size == 2012 ? 1 : 0);
        RecordAudioPack(st);
        WritePack(spec, p.data);
    }
    st.first_pack_written = true;
}

void TDvdMux::FlushDts(Stream& st) {
    if (st.pending.empty())
        return;
    PackSpec spec = StreamPackSpec(st);
    spec.zero_fill = true;
    spec.pts = st.pending_pts.value_or(-1);
    spec.private_header = {st.sub_id, 1, 0, 1};
    // A lone 1006-byte frame gets the room of a 2013-byte one. The zero fill covers the remaining
    // 1007 bytes inside the packet.
    spec.stuffing = st.first_pack_written ? 3 : 0;
    RecordAudioPack(st);
    WritePack(spec, st.pending);
    st.first_pack_written = true;
    st.pending.clear();
    st.pending_pts.reset();
}

void TDvdMux::WriteLpcm(Stream& st, const TAvPacketContainer& p) {
    // Packs carry whole sample frames; the header says how the samples are laid out.
    const int bytes_per_frame = st.LpcmFrameBytes();
    // The pts is taken only when the buffer is empty, so it belongs to the oldest unsent sample.
    if (st.pending.empty())
        st.pending_pts = Rebase(p.pts);
    st.pending.insert(st.pending.end(), p.data.begin(), p.data.end());
    for (;;) {
        PackSpec spec = LpcmSpec(st);
        size_t room = static_cast<size_t>(PayloadRoom(spec));
        // Rounded down to whole sample frames. A pack is written only once the pending data fills
        // that room, so any remainder waits for later packets.
        room -= room % static_cast<size_t>(bytes_per_frame);
        if (st.pending.size() < room)
            return;
        RecordAudioPack(st);
        WritePack(spec, std::span<const uint8_t>(st.pending).first(room));
        st.first_pack_written = true;
        st.pending.erase(st.pending.begin(),
                         st.pending.begin() + static_cast<std::ptrdiff_t>(room));
        // The next pack's time: the samples already sent, at the stream's rate.
        int64_t sent_frames = static_cast<int64_t>(room) / bytes_per_frame;
        // Truncating division. With, say, 4-byte frames, a room of 2013 rounds to 2012, which is
        // 503 frames; at 48000 Hz they advance the time by 45270000 / 48000 = 943 ticks, and the
        // fraction is dropped on each pack.
        if (st.pending_pts)
            *st.pending_pts += sent_frames * 90000 / st.info.sample_rate;
    }
}

TDvdMux::PackSpec TDvdMux::LpcmSpec(const Stream& st) const {
    PackSpec spec = StreamPackSpec(st);
    spec.pts = st.pending_pts.value_or(-1);
    const uint8_t rate = st.info.sample_rate == 96000 ? 1 : 0;
    // Example: 24-bit, 96 kHz, 6 channels gives 2 << 6 | 1 << 4 | 5 = 0x95. Any bit depth other
    // than 20 or 24 is coded as 0, and any rate other than 96000 as 0.
    const uint8_t quant = st.info.bits_per_sample == 24 ? 2 : st.info.bits_per_sample == 20 ? 1 : 0;
    // Substream, one frame header, first access unit at 4, frame 0, layout, dynamic range.
    spec.private_header = {
        st.sub_id, 1, 0,
        4,         0, static_cast<uint8_t>(quant << 6 | rate << 4 | (st.info.channels - 1)),
        0x80};
    return spec;
}

void TDvdMux::WriteSubpicture(Stream& st, const TAvPacketContainer& p) {
    Vobu& v = *unwritten_vobus_.back();
    std::span<const uint8_t> unit(p.data);
    // The stream remembers the VOBU holding its latest unit and that unit's end, pts plus
    // duration, on the unrebased clock.
    st.last_unit_sector = v.start_sector;
    st.last_unit_end = p.pts + p.duration;
    st.unit_seen = true;
    bool first = true;
    while (!unit.empty()) {
        PackSpec spec = StreamPackSpec(st);
        spec.private_header = {st.sub_id};
        // Only the unit's first pack carries its PTS.
        if (first)
            spec.pts = Rebase(p.pts);
        size_t room = static_cast<size_t>(PayloadRoom(spec));
        size_t n = std::min(room, unit.size());
        // A remainder that would leave fewer than 14 free bytes is shared by two packs.
        if (unit.size() < room && unit.size() > room - 14)
            n = unit.size() / 2;
        // Trace: a later pack has room 2048 - 23 - 1 = 2024. A remainder of 2020 would leave only
        // 4 bytes free, so 1010 bytes go now and 1010 in the next pack, each ending in a padding
        // packet.
        WritePack(spec, unit.first(n));
        ++collection_->statistics.subpicture_packs;
        st.first_pack_written = true;
        unit = unit.subspan(n);
        first = false;
    }
}

// The stream is on the disc from its first pack on.
void TDvdMux::RecordAudioPack(Stream& st) {
    Vobu& v = *unwritten_vobus_.back();
    // The slot is the low 3 bits of the stream number. first_audio_pack keeps the index of the
    // stream's first pack in this VOBU.
    const int n = st.number & 7;
    if (v.first_audio_pack[n] == kNoAudioPack)
        v.first_audio_pack[n] = v.pack_count;
    collection_->audio_present[static_cast<size_t>(n)] = true;
    // audio_count is one past the highest number seen: a lone stream numbered 2 gives 3.
    collection_->audio_count = std::max(collection_->audio_count, n + 1);
    ++collection_->statistics.audio_packs;
}

}  // namespace arv
