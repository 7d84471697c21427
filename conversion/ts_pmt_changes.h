#pragma once
// A transport stream read so that the library's reader follows the changes of
// its programmes' PMTs. That reader keeps the codec it first met on a PID,
// and gives out a stream's last PES packet, and its parser the last picture
// in it, only when more of that stream comes: where a new PMT lists a PID
// with another stream type (picture and sound trading their PIDs), the stream
// goes on under a PID of its own, so named in the PMT; where a PMT or the PAT
// drops a picture stream, a packet that closes its last picture comes first.
//
// The PMT and PAT are followed as they are read one packet after another: a
// reader that moves elsewhere takes them afresh from there. A table that does
// not fit in one packet is passed on as it is.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/stream.h"

namespace arv {

// The CRC of an MPEG-2 section (ISO/IEC 13818-1 annex A): polynomial
// 0x04C11DB7, from all ones, not reflected.
uint32_t SectionCrc(std::span<const uint8_t> bytes);

// How a transport stream lays out its packets: the length of each (188, or
// 192 and 204 with bytes of their own before or after) and where the first
// one's sync byte lies.
struct TTsLayout {
    int stride = 188;
    int first = 0;
};

// The layout of a transport stream from its first bytes; none when they are
// no transport stream.
std::optional<TTsLayout> FindTsLayout(std::span<const uint8_t> head);

// What every reader of one file shares: the stream type each PID had first,
// and the PIDs given to streams that came on one with another type.
class TTsPidPlan {
  public:
    // The plan of a transport stream from its first PAT and PMTs, read from
    // its start (the stream is taken back there); null when it is no
    // transport stream.
    static std::shared_ptr<TTsPidPlan> Of(TStream& stream);

    explicit TTsPidPlan(TTsLayout layout) : layout_(layout) { first_type_.fill(-1); }

    const TTsLayout& Layout() const { return layout_; }
    // The PID under which a stream of this PID and stream type goes on: its
    // own while the PID keeps the type it was first met with.
    int PidFor(int pid, int type);

  private:
    TTsLayout layout_;
    std::mutex mutex_;
    std::array<int16_t, 8192> first_type_{};  // -1: not met yet
    std::map<std::pair<int, int>, int> given_;
    int next_free_ = 0x1FEF;
};

class TPmtChangeStream : public TStream {
  public:
    TPmtChangeStream(std::unique_ptr<TStream> inner, std::shared_ptr<TTsPidPlan> plan);

    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t>) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return inner_->Size(); }
    bool SetSize(int64_t) override { return false; }

  private:
    struct TElementary {
        int pid = 0;  // as the reader gives it
        int type = 0;
    };
    // Reads on from the inner stream and mends what it read.
    bool Fill();
    // One packet of 188 bytes; what must come before it goes to before.
    void Mend(uint8_t* packet, std::vector<uint8_t>& before);
    // A PAT, and a PMT of a programme it lists: what changed.
    void TakePat(std::span<const uint8_t> section, std::vector<uint8_t>& before);
    void TakePmt(int pmt_pid, std::span<uint8_t> section, std::vector<uint8_t>& before);
    // Closes the picture streams of streams that are not in now.
    void CloseDropped(const std::vector<TElementary>& was, const std::vector<TElementary>& now,
                      std::vector<uint8_t>& before);
    // A packet of pid that starts a PES of a picture stream with payload.
    void AddPesStart(int pid, std::span<const uint8_t> payload, std::vector<uint8_t>& before);
    void Forget();

    std::unique_ptr<TStream> inner_;
    std::shared_ptr<TTsPidPlan> plan_;
    int64_t inner_pos_ = 0;  // of the next byte to read from the inner stream
    int64_t pos_ = 0;        // of the next byte given out
    std::vector<uint8_t> out_;
    size_t out_at_ = 0;
    // The PMT PID of each programme, by the last PAT read.
    std::map<int, int> pmt_pids_;
    std::array<bool, 8192> is_pmt_{};
    // What each PMT read since the reader last moved lists, by its PID.
    std::map<int, std::vector<TElementary>> streams_;
    std::array<int16_t, 8192> pid_out_{};  // -1: as it is
    std::array<int8_t, 8192> last_cc_{};   // -1: none read
};

}  // namespace arv
