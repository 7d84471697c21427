// The writer's end of a transfer, sending refused blocks again while they may go through.

#include "engine/recovering_sink.h"

#include <array>
#include <exception>

#include "core/engine_utils.h"
#include "core/format.h"
#include "device/drive_answers.h"
#include "device/drive_command.h"

namespace arv::engine {

namespace {

using namespace std::chrono_literals;

// Command timeouts in ms, chosen at the start of each block: 180 s for the block at sector 0, 140
// s for every later block.
constexpr uint32_t kFirstBlockTimeoutMs = 180000;
constexpr uint32_t kBlockTimeoutMs = 140000;
// These are write mode codes compared with the value given to SetWriteMode. Disc-at-once gets the
// long readiness wait after sector 0, and packet mode gets none.
constexpr int kDiscAtOnceMode = 1;
constexpr auto kLeadInStep = 100ms;
// 1250 checks of 100 ms each.
constexpr int kLeadInChecks = 125000 / 100;
constexpr int kPacketMode = 2;

}  // namespace

TRecoveringWriteSink::TRecoveringWriteSink(device::TAbstractDevice& device, TWriteClock& clock,
                                           uint32_t sectorSize)
    : device_(device), clock_(clock), sector_size_(sectorSize) {}

// Any exception from the drive layer becomes a failed block: it is logged here, and Fail gets
// empty text so that only the position and the current sense are recorded, with no second log
// line.
bool TRecoveringWriteSink::WriteSectors(uint32_t position, std::span<const uint8_t> sectors) {
    try {
        return WriteBlockWithRecovery(position, sectors);
    } catch (const std::exception& e) {
        Log(EVT_ERROR, SafeFormat("Exception encountered in writer thread [%s]", {e.what()}));
        (void)Fail({}, position);
        return false;
    }
}

// Locked because the writer thread writes failure_, while this may be called from another thread.
std::optional<TWriteFailure> TRecoveringWriteSink::Failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

bool TRecoveringWriteSink::WriteBlockWithRecovery(uint32_t position,
                                                  std::span<const uint8_t> sectors) {
    // Only whole sectors are counted: 32768 bytes at 2048 per sector give 16, and a trailing
    // partial sector is not sent.
    const uint32_t count = uint32_t(sectors.size() / sector_size_);
    device_.SetCommandTimeout(position == 0 ? kFirstBlockTimeoutMs : kBlockTimeoutMs);
    bool recovering = false;
    // `attempt` counts the refusals of this block so far. The loop ends only through a return:
    // success, failure or a stop.
    for (int attempt = 0;; ++attempt) {
        // Checked before each send, so a stop between retries sends no further command.
        if (stop_)
            return false;
        const int64_t sentUs = clock_.NowUs();
        const bool written = SendWrite(position, count, sectors);
        // A transfer stopped while the command ran: whatever came back, nothing
        // more is said or done for it.
        if (stop_)
            return false;
        // Measured before the timing hook runs, so the hook's own time is not counted as drive
        // time.
        const int64_t tookUs = clock_.NowUs() - sentUs;
        if (timing_)
            timing_(position, sentUs);
        if (written) {
            if (recovering)
                Log(EVT_WARNING, "Write error recovery success");
            // Only a successful block at sector 0 starts the lead-in wait. Resends of that block
            // wait once, after the send that succeeds.
            if (position == 0)
                WaitAfterFirstBlock(sentUs);
            return true;
        }
        switch (AfterRefusal(attempt, position, count, recovering, tookUs)) {
            case TNext::Written:
                return true;
            case TNext::Failed:
                return false;
            case TNext::Again:
                break;
        }
    }
}

bool TRecoveringWriteSink::SendWrite(uint32_t position, uint32_t count,
                                     std::span<const uint8_t> sectors) {
    // The ten-byte command block is zero apart from the WRITE(10) opcode. Bytes 2-5 carry the
    // start sector and bytes 7-8 the sector count, both big-endian.
    std::array<uint8_t, 10> cdb{0x2A};
    PutBigEndian32(position, &cdb[2]);
    PutBigEndian16(uint16_t(count), &cdb[7]);
    // Only the `count` whole sectors are passed, so the data length matches the length stated in
    // the command block.
    return device::SendDriveCommand(device_, cdb, sectors.first(size_t(count) * sector_size_));
}

// What a refused block does next, by the drive's sense. `attempt` counts the
// refusals of this block before this one.
TRecoveringWriteSink::TNext TRecoveringWriteSink::AfterRefusal(int attempt, uint32_t position,
                                                               uint32_t count, bool& recovering,
                                                               int64_t tookUs) {
    // The sense is read once, right after the refused command, and serves every decision below and
    // the failure text.
    const uint8_t key = device_.SenseKey(), asc = device_.Asc(), ascq = device_.Ascq();
    const std::string sense = device_.GetSenseText();
    auto failure = [&](std::string_view format) {
        return Fail(SafeFormat(format, {position, count, sense}), position);
    };
    // This applies only while recovering from a medium write error. An invalid-address answer to a
    // resend is taken to mean the block is already written, so it counts as written.
    if (recovering && key == 0x05 && asc == 0x21 && ascq == 0x02) {
        // The retried block went in before the drive reported the error.
        Log(EVT_WARNING,
            "Reporting invalid address for write during recovery - trying to continue");
        return TNext::Written;
    }
    // Each resend follows a 100 ms nap and up to 2 s of waiting for ready. With kWriteErrorRetries
    // at 16, refusals with attempt 0 to 15 are resent, and the seventeenth refusal (attempt 16)
    // fails.
    if (key == 0x03 && asc == 0x0C && ascq <= 0x07) {
        if (tookUs > 0)
            Log(EVT_INFO, SafeFormat("Try #%d - duration %d \xC2\xB5s", {attempt, tookUs}));
        recovering = true;
        if (attempt >= kWriteErrorRetries)
            return failure("Write error recovery failed at %d (%d) - %s");
        // The detailed sense is logged once, on the first refusal, not on every resend.
        if (attempt == 0) {
            Log(EVT_WARNING,
                SafeFormat("Write error - %s - Info %d - CSI %d",
                           {sense, device_.SenseInformation(), device_.SenseCommandSpecific()}));
            Log(EVT_WARNING,
                SafeFormat("at sector %d (%d) - recover sequence started", {position, count}));
        }
        (void)Nap(100ms);
        (void)Ready(2);
        return TNext::Again;
    }
    // The first 200 refusals are resent at once; from attempt 200 on, each resend waits 50 ms.
    if ((key == 0x00 || key == 0x02) && asc == 0x04 && ascq <= 0x08) {
        if (attempt >= kBecomingReadyRetries)
            return failure("Write error at %d (%d) - Ready status %s");
        if (attempt >= 200)
            (void)Nap(50ms);
        return TNext::Again;
    }
    if (key == 0 && asc == 0 && ascq == 0) {
        // Each resend waits 100 ms. A block at position 100 may be resent 16 times, one at
        // position 5000 301 times.
        const int limit = position < kNoSenseLowArea ? kNoSenseRetriesLow : kNoSenseRetries;
        if (attempt >= limit)
            return failure("Write error at %d (%d) - %s");
        (void)Nap(100ms);
        return TNext::Again;
    }
    // Key 0 with a nonzero code or qualifier: each resend waits up to 2 s for ready, then 100 ms.
    if (key == 0) {
        if (attempt >= kOtherNoSenseKeyRetries)
            return failure("Write error at %d (%d) - %s");
        (void)Ready(2);
        (void)Nap(100ms);
        return TNext::Again;
    }
    // Any other sense fails the block on its first refusal.
    return failure("Write error at %d (%d) - %s");
}

// Records whatever sense the device holds at this moment; empty text skips the log line. It always
// returns Failed, so callers can return its result directly.
TRecoveringWriteSink::TNext TRecoveringWriteSink::Fail(std::string text, uint32_t position) {
    if (!text.empty())
        Log(EVT_ERROR, text);
    std::lock_guard lock(failure_mutex_);
    failure_ = TWriteFailure{position, device_.SenseKey(), device_.Asc(), device_.Ascq()};
    return TNext::Failed;
}

// The drive may need a long time after the first block (a disc-at-once lead-in)
// before it takes the next one.
void TRecoveringWriteSink::WaitAfterFirstBlock(int64_t sentUs) {
    if (write_mode_ == kDiscAtOnceMode) {
        // Up to 25 x 5 s, asked every 100 ms: a drive ready early is not kept waiting.
        for (int check = 0; check < kLeadInChecks; ++check)
            if (Ready(0) || !Nap(kLeadInStep))
                break;
    } else if (write_mode_ != kPacketMode) {
        // For modes other than disc-at-once and packet, readiness is checked up to 31 times after
        // 10 ms, with 1 s naps in between, about 30 s at most. A stop during the first nap skips
        // the checks.
        if (Nap(10ms)) {
            for (int check = 0; check < 31; ++check) {
                if (Ready(0))
                    break;
                // No nap follows the 31st check, which is the last.
                if (check < 30 && !Nap(1000ms))
                    break;
            }
        }
    }
    // Counted from the send of the first block, so the figure includes that write command itself.
    const int64_t ms = (clock_.NowUs() - sentUs) / 1000;
    if (ms > 0)
        Log(EVT_INFO, SafeFormat("Lead-in burning time (mS) %d", {ms}));
}

bool TRecoveringWriteSink::Ready(int seconds) {
    // One check comes first. With seconds 0 the loop below never runs, so a drive that is not
    // ready gives false at once.
    if (device::AnswersReady(device_, 0))
        return true;
    // With seconds 2 there are up to 20 naps of 100 ms. A stop ends the wait and yields false
    // through !stop_, even if the drive answered ready.
    for (int waitedMs = 0; waitedMs < seconds * 1000; waitedMs += 100)
        if (!Nap(100ms) || device::AnswersReady(device_, 0))
            return !stop_;
    return false;
}

bool TRecoveringWriteSink::Nap(std::chrono::milliseconds time) {
    constexpr auto kStep = 100ms;
    // Sleeping in 100 ms steps lets a stop end the wait within one step; 250 ms runs as 100, 100
    // and 50.
    while (time > 0ms && !stop_) {
        const auto step = std::min(time, std::chrono::milliseconds(kStep));
        clock_.Sleep(step);
        time -= step;
    }
    return !stop_;
}

// Without a log set, messages are dropped.
void TRecoveringWriteSink::Log(TSeverity severity, std::string_view text) const {
    if (log_)
        log_(severity, text);
}

}  // namespace arv::engine
