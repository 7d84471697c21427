// A transport stream read so that the library's reader follows its PMT changes.

#include "conversion/ts_pmt_changes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/byte_order.h"

namespace arv {

namespace {

constexpr size_t kPacket = 188;
constexpr uint8_t kSync = 0x47;
constexpr int kPatPid = 0;
constexpr uint8_t kPatTable = 0x00;
constexpr uint8_t kPmtTable = 0x02;
// Sync bytes in a row that make a transport stream.
constexpr int kLayoutPackets = 8;
// Bytes read from the start at most for the first PAT and PMTs, a block at
// a time.
constexpr size_t kHeadBytes = 1 << 20;
constexpr size_t kHeadBlock = 64 << 10;
// Packets read from the inner stream at a time.
constexpr size_t kChunkPackets = 256;
// The lowest PID a stream may be given: those below are the tables'.
constexpr int kFirstStreamPid = 0x20;

int PidOf(const uint8_t* p) {
    return (p[1] & 0x1F) << 8 | p[2];
}

// Two bytes that end in a PID of 13 bits, which they are given.
void SetPid(uint8_t* p, int pid) {
    p[0] = static_cast<uint8_t>((p[0] & 0xE0) | (pid >> 8));
    p[1] = static_cast<uint8_t>(pid);
}

// Where the section that starts in the packet lies in it, when the whole of
// it is there, current, complete in one section and right by its CRC.
std::optional<std::span<const uint8_t>> WholeSection(const uint8_t* p) {
    if (p[0] != kSync || (p[1] & 0x40) == 0)
        return std::nullopt;
    const int control = p[3] >> 4 & 3;
    if ((control & 1) == 0)
        return std::nullopt;
    size_t at = 4;
    if ((control & 2) != 0)
        at += 1 + size_t{p[4]};
    if (at >= kPacket)
        return std::nullopt;
    at += 1 + size_t{p[at]};  // the pointer field
    if (at + 8 > kPacket)
        return std::nullopt;
    const size_t length = 3 + (size_t{p[at + 1] & 0x0Fu} << 8 | p[at + 2]);
    // Table, length, id, version with the current flag, section and last section.
    if (length < 12 || at + length > kPacket || (p[at + 5] & 1) == 0 || p[at + 6] != 0 ||
        p[at + 7] != 0)
        return std::nullopt;
    const std::span<const uint8_t> section(p + at, length);
    if (SectionCrc(section.first(length - 4)) != GetBE32(section.data() + length - 4))
        return std::nullopt;
    return section;
}

// The PMT PIDs a PAT lists, by programme.
std::map<int, int> PmtPidsOf(std::span<const uint8_t> pat) {
    std::map<int, int> pids;
    for (size_t at = 8; at + 4 <= pat.size() - 4; at += 4) {
        const int programme = GetBE16(&pat[at]);
        if (programme != 0)  // 0 names the network table
            pids[programme] = GetBE16(&pat[at + 2]) & 0x1FFF;
    }
    return pids;
}

// Each stream a PMT lists: where its PID lies in the section, and its type.
struct TListed {
    size_t at;
    int pid;
    int type;
};
std::vector<TListed> StreamsOf(std::span<const uint8_t> pmt) {
    std::vector<TListed> listed;
    const size_t end = pmt.size() - 4;
    size_t at = 12 + (size_t{pmt[10] & 0x0Fu} << 8 | pmt[11]);
    while (at + 5 <= end) {
        listed.push_back({at + 1, GetBE16(&pmt[at + 1]) & 0x1FFF, pmt[at]});
        at += 5 + (size_t{pmt[at + 3] & 0x0Fu} << 8 | pmt[at + 4]);
    }
    return listed;
}

// What ends a picture of the stream type where the reader's parser looks for
// the next one: a sequence end, or an access unit delimiter. Empty for a
// type that is no picture, or none known.
std::span<const uint8_t> PictureEnd(int type) {
    static constexpr uint8_t kSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};
    static constexpr uint8_t kAvcDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
    static constexpr uint8_t kHevcDelimiter[] = {0x00, 0x00, 0x01, 0x46, 0x01, 0x50};
    switch (type) {
        case 0x01:  // MPEG-1 video
        case 0x02:  // MPEG-2 video
            return kSequenceEnd;
        case 0x1B:
            return kAvcDelimiter;
        case 0x24:
            return kHevcDelimiter;
        default:
            return {};
    }
}

}  // namespace

uint32_t SectionCrc(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t b : bytes) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) != 0 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

std::optional<TTsLayout> FindTsLayout(std::span<const uint8_t> head) {
    for (const int stride : {188, 192, 204})
        for (int first = 0; first < stride; ++first) {
            const auto s = static_cast<size_t>(stride);
            const auto f = static_cast<size_t>(first);
            if (f + s * kLayoutPackets > head.size())
                break;
            bool all = true;
            for (size_t k = 0; k < kLayoutPackets && all; ++k)
                all = head[f + k * s] == kSync;
            if (all)
                return TTsLayout{stride, first};
        }
    return std::nullopt;
}

std::shared_ptr<TTsPidPlan> TTsPidPlan::Of(TStream& stream) {
    std::vector<uint8_t> head;
    // A block more of the start; false once the stream ends. A read that
    // fails ends the look here: the reader meets the fault itself and says so.
    auto read_more = [&] {
        const size_t had = head.size();
        head.resize(had + kHeadBlock);
        size_t got = 0;
        bool more = true;
        try {
            while (got < kHeadBlock && more) {
                const size_t n = stream.Read(std::span<uint8_t>(head).subspan(had + got));
                got += n;
                more = n > 0;
            }
        } catch (const EStreamError&) {
            more = false;
        }
        head.resize(had + got);
        return more;
    };
    bool more = read_more();
    const std::optional<TTsLayout> layout = FindTsLayout(head);
    std::shared_ptr<TTsPidPlan> plan;
    if (layout) {
        plan = std::make_shared<TTsPidPlan>(*layout);
        std::map<int, int> pmt_pids;
        std::vector<int> read;
        auto complete = [&] { return !pmt_pids.empty() && read.size() == pmt_pids.size(); };
        auto at = static_cast<size_t>(layout->first);
        while (true) {
            for (; at + kPacket <= head.size() && !complete();
                 at += static_cast<size_t>(layout->stride)) {
                const uint8_t* p = &head[at];
                const std::optional<std::span<const uint8_t>> section = WholeSection(p);
                if (!section)
                    continue;
                const int pid = PidOf(p);
                if (pid == kPatPid && (*section)[0] == kPatTable && pmt_pids.empty()) {
                    pmt_pids = PmtPidsOf(*section);
                } else if ((*section)[0] == kPmtTable &&
                           std::find(read.begin(), read.end(), pid) == read.end() &&
                           std::any_of(pmt_pids.begin(), pmt_pids.end(),
                                       [&](const auto& e) { return e.second == pid; })) {
                    read.push_back(pid);
                    for (const TListed& s : StreamsOf(*section))
                        (void)plan->PidFor(s.pid, s.type);
                }
            }
            if (complete() || !more || head.size() >= kHeadBytes)
                break;
            more = read_more();
        }
    }
    stream.Seek(0, SeekOrigin::Begin);
    return plan;
}

int TTsPidPlan::PidFor(int pid, int type) {
    std::lock_guard lock(mutex_);
    int16_t& first = first_type_[static_cast<size_t>(pid)];
    if (first < 0)
        first = static_cast<int16_t>(type);
    if (first == type)
        return pid;
    auto [given, added] = given_.try_emplace({pid, type}, pid);
    if (added) {
        while (next_free_ >= kFirstStreamPid && first_type_[static_cast<size_t>(next_free_)] >= 0)
            --next_free_;
        // Every PID taken: the stream stays where it is.
        if (next_free_ >= kFirstStreamPid) {
            given->second = next_free_;
            first_type_[static_cast<size_t>(next_free_)] = static_cast<int16_t>(type);
        }
    }
    return given->second;
}

TPmtChangeStream::TPmtChangeStream(std::unique_ptr<TStream> inner, std::shared_ptr<TTsPidPlan> plan)
    : inner_(std::move(inner)), plan_(std::move(plan)) {
    inner_pos_ = pos_ = inner_->Position();
    Forget();
}

void TPmtChangeStream::Forget() {
    streams_.clear();
    pid_out_.fill(-1);
    last_cc_.fill(-1);
}

size_t TPmtChangeStream::Read(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        if (out_at_ == out_.size() && !Fill())
            break;
        const size_t n = std::min(buffer.size() - done, out_.size() - out_at_);
        std::memcpy(buffer.data() + done, out_.data() + out_at_, n);
        out_at_ += n;
        done += n;
    }
    pos_ += static_cast<int64_t>(done);
    return done;
}

int64_t TPmtChangeStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t target = offset;
    if (origin == SeekOrigin::Current)
        target = pos_ + offset;
    else if (origin == SeekOrigin::End)
        target = inner_->Size() + offset;
    if (target == pos_)
        return pos_;
    const int64_t reached = inner_->Seek(target, SeekOrigin::Begin);
    if (reached < 0)
        return reached;
    inner_pos_ = pos_ = reached;
    out_.clear();
    out_at_ = 0;
    // What the tables said before holds nowhere else.
    Forget();
    return reached;
}

bool TPmtChangeStream::Fill() {
    const TTsLayout& layout = plan_->Layout();
    const auto stride = static_cast<size_t>(layout.stride);
    // Bytes up to the next packet's sync byte go on as they are.
    const int64_t phase =
        ((inner_pos_ - layout.first) % layout.stride + layout.stride) % layout.stride;
    const size_t lead = phase == 0 ? 0 : stride - static_cast<size_t>(phase);
    out_.resize(lead + kChunkPackets * stride);
    out_at_ = 0;
    size_t got = 0;
    while (got < out_.size()) {
        const size_t n = inner_->Read(std::span<uint8_t>(out_).subspan(got));
        if (n == 0)
            break;
        got += n;
    }
    inner_pos_ += static_cast<int64_t>(got);
    out_.resize(got);
    if (got == 0)
        return false;
    // Packets that go before others, by where those start.
    std::vector<std::pair<size_t, std::vector<uint8_t>>> inserted;
    std::vector<uint8_t> before;
    for (size_t at = lead; at + stride <= got; at += stride) {
        if (out_[at] != kSync)
            continue;
        Mend(&out_[at], before);
        if (!before.empty())
            inserted.emplace_back(at, std::exchange(before, {}));
    }
    if (inserted.empty())
        return true;
    std::vector<uint8_t> mended;
    size_t from = 0;
    for (const auto& [at, packets] : inserted) {
        mended.insert(mended.end(), out_.begin() + static_cast<ptrdiff_t>(from),
                      out_.begin() + static_cast<ptrdiff_t>(at));
        mended.insert(mended.end(), packets.begin(), packets.end());
        from = at;
    }
    mended.insert(mended.end(), out_.begin() + static_cast<ptrdiff_t>(from), out_.end());
    out_ = std::move(mended);
    return true;
}

void TPmtChangeStream::Mend(uint8_t* packet, std::vector<uint8_t>& before) {
    const int pid = PidOf(packet);
    if (pid == kPatPid) {
        if (const auto section = WholeSection(packet); section && (*section)[0] == kPatTable)
            TakePat(*section, before);
    } else if (is_pmt_[static_cast<size_t>(pid)]) {
        if (const auto section = WholeSection(packet); section && (*section)[0] == kPmtTable)
            TakePmt(pid, std::span<uint8_t>(packet + (section->data() - packet), section->size()),
                    before);
    }
    const int out = pid_out_[static_cast<size_t>(pid)];
    if (out >= 0 && out != pid)
        SetPid(packet + 1, out);
    // The counter moves on with each packet that carries a payload.
    if ((packet[3] & 0x10) != 0)
        last_cc_[static_cast<size_t>(PidOf(packet))] = static_cast<int8_t>(packet[3] & 0x0F);
}

void TPmtChangeStream::TakePat(std::span<const uint8_t> section, std::vector<uint8_t>& before) {
    std::map<int, int> now = PmtPidsOf(section);
    if (now == pmt_pids_)
        return;
    // A programme the PAT no more lists (or lists with another PMT) stops.
    for (const auto& [programme, pmt_pid] : pmt_pids_) {
        const auto kept = now.find(programme);
        const auto listed = streams_.find(pmt_pid);
        if ((kept == now.end() || kept->second != pmt_pid) && listed != streams_.end()) {
            CloseDropped(listed->second, {}, before);
            streams_.erase(listed);
        }
    }
    pmt_pids_ = std::move(now);
    is_pmt_.fill(false);
    for (const auto& [programme, pmt_pid] : pmt_pids_)
        is_pmt_[static_cast<size_t>(pmt_pid)] = true;
}

void TPmtChangeStream::TakePmt(int pmt_pid, std::span<uint8_t> section,
                               std::vector<uint8_t>& before) {
    std::vector<TElementary> now;
    bool renamed = false;
    const int pcr_pid = GetBE16(&section[8]) & 0x1FFF;
    for (const TListed& s : StreamsOf(section)) {
        const int given = plan_->PidFor(s.pid, s.type);
        now.push_back({given, s.type});
        pid_out_[static_cast<size_t>(s.pid)] = static_cast<int16_t>(given);
        if (given == s.pid)
            continue;
        SetPid(&section[s.at], given);
        if (pcr_pid == s.pid)
            SetPid(&section[8], given);
        renamed = true;
    }
    if (renamed)
        PutBE32(&section[section.size() - 4], SectionCrc(section.first(section.size() - 4)));
    const auto was = streams_.find(pmt_pid);
    if (was != streams_.end() &&
        !std::equal(was->second.begin(), was->second.end(), now.begin(), now.end(),
                    [](const TElementary& a, const TElementary& b) {
                        return a.pid == b.pid && a.type == b.type;
                    }))
        CloseDropped(was->second, now, before);
    streams_[pmt_pid] = std::move(now);
}

void TPmtChangeStream::CloseDropped(const std::vector<TElementary>& was,
                                    const std::vector<TElementary>& now,
                                    std::vector<uint8_t>& before) {
    for (const TElementary& s : was) {
        const std::span<const uint8_t> end = PictureEnd(s.type);
        if (end.empty() || std::any_of(now.begin(), now.end(),
                                       [&](const TElementary& n) { return n.pid == s.pid; }))
            continue;
        // The reader gives out a PES once the next one starts, and from one
        // read at a time only the first: the picture end goes in a PES of its
        // own, which an empty one gives out.
        AddPesStart(s.pid, end, before);
        AddPesStart(s.pid, {}, before);
    }
}

void TPmtChangeStream::AddPesStart(int pid, std::span<const uint8_t> payload,
                                   std::vector<uint8_t>& before) {
    // One packet stuffed in its adaptation field to the packet's length; the
    // bytes a packet of this layout has besides are left 0.
    std::vector<uint8_t> unit(static_cast<size_t>(plan_->Layout().stride), 0);
    uint8_t* p = unit.data();
    const size_t pes = 9 + payload.size();
    const size_t adaptation = kPacket - 4 - pes;  // with its length byte
    int8_t& cc = last_cc_[static_cast<size_t>(pid)];
    cc = static_cast<int8_t>((cc + 1) & 0x0F);
    p[0] = kSync;
    p[1] = 0x40;  // a unit starts here
    SetPid(p + 1, pid);
    p[3] = static_cast<uint8_t>(0x30 | cc);
    p[4] = static_cast<uint8_t>(adaptation - 1);
    p[5] = 0x00;  // no flags
    std::fill(p + 6, p + 4 + adaptation, uint8_t{0xFF});
    uint8_t* h = p + 4 + adaptation;
    h[0] = 0x00;
    h[1] = 0x00;
    h[2] = 0x01;
    h[3] = 0xE0;  // a video stream
    PutBE16(h + 4, static_cast<uint16_t>(3 + payload.size()));
    h[6] = 0x80;  // MPEG-2 PES, nothing scrambled
    h[7] = 0x00;  // no times
    h[8] = 0x00;  // no header data
    std::copy(payload.begin(), payload.end(), h + 9);
    before.insert(before.end(), unit.begin(), unit.end());
}

}  // namespace arv
