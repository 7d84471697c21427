// The ring that moves sectors from a source to a sink on two threads.

#include "engine/transfer_buffer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

namespace arv::engine {

using namespace std::chrono_literals;
using platform::LRESULT;
using platform::Message;

platform::UINT BufferSignalEndMessage() {
    static const platform::UINT id = platform::RegisterWindowMessage("ARV_WM_BUFFERSIGNALEND");
    return id;
}

platform::UINT BufferSignalReportMessage() {
    static const platform::UINT id = platform::RegisterWindowMessage("ARV_WM_BUFFERSIGNALREPORT");
    return id;
}

namespace {
constexpr int kMaxNapMs = 100;
// How long an abort waits for the threads: a drive command the kernel holds may
// take minutes to come back, and the caller must not.
constexpr auto kAbortWait = 1000ms;
constexpr auto kWriterStartPause = 50ms;
constexpr auto kEmptyRingPoll = 2ms;
}  // namespace

TBuffer::TBuffer(uint32_t sectorSize, uint32_t transferSize, uint32_t ringSize)
    : transfer_size_(std::max(transferSize, 1u)),
      // Whole blocks in the ring keep every block contiguous at its ring address.
      ring_size_(std::max(ringSize / transfer_size_, 1u) * transfer_size_),
      sector_size_(sectorSize) {
    window_ = platform::CreateHiddenWindow([this](Message& msg) { return HandleMessage(msg); });
    if (window_ == 0)
        throw Exception("Cannot create a hidden window for Tbuffer");
}

TBuffer::~TBuffer() {
    if (active_)
        SetAbort();
    // An abandoned transfer's threads are joined too: whoever frees the
    // buffer waits for them (the engine parks such a buffer until they ended).
    JoinThreads();
    // Drops a pending end message: nobody is left to hear it.
    ReleaseWindow();
}

void TBuffer::ReleaseWindow() {
    if (const platform::HWND window = window_.exchange(0))
        platform::DestroyWindow(window);
}

void TBuffer::SetSectorSize(uint32_t size) {
    if (!active_)
        sector_size_ = size;
}

void TBuffer::SetFirstSector(uint32_t sector) {
    if (active_)
        return;
    first_ = sector;
    end_ = std::max(end_, sector);
    read_pos_ = sector;
    write_pos_ = sector;
}

void TBuffer::SetEndSector(uint32_t sector) {
    if (!active_)
        end_ = std::max(sector, first_);
}

TBufferStats TBuffer::Stats() const {
    return {filled_at_writer_start_.load(), underruns_.load(), reader_naps_.load(),
            longest_nap_ms_.load()};
}

uint8_t* TBuffer::RingAddress(uint32_t sector) {
    return ring_ + size_t{(sector - first_) % ring_size_} * sector_size_;
}

bool TBuffer::Start(TSectorSource& source, TSectorSink& sink, bool delayedWriter) {
    if (active_)
        return false;
    try {
        // The transfer-size sectors behind the ring hold a block that starts at its end.
        ring_memory_.assign(size_t{ring_size_ + transfer_size_} * sector_size_ + 16, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto base = reinterpret_cast<uintptr_t>(ring_memory_.data());
    ring_ = ring_memory_.data() + ((16 - base % 16) % 16);
    // A transfer that was abandoned keeps its threads until they have ended.
    if (!ReapThreads())
        return false;
    source_ = &source;
    sink_ = &sink;
    aborted_ = false;
    abandoned_ = false;
    source.SetStopRequested(false);
    sink.SetStopRequested(false);
    events_.ResetAll();
    read_pos_ = first_;
    write_pos_ = first_;
    filled_ = 0;
    filled_at_writer_start_ = 0;
    underruns_ = 0;
    reader_naps_ = 0;
    longest_nap_ms_ = 0;
    delayed_writer_ = delayedWriter;
    active_ = true;
    if (hooks_.OnStart)
        hooks_.OnStart(first_, end_);
    if (!delayedWriter)
        events_.Set(kWriterResumed);
    try {
        writer_ = std::thread(&TBuffer::RunWriter, this);
        reader_ = std::thread(&TBuffer::RunReader, this);
    } catch (const std::system_error&) {
        SetAbort();
        JoinThreads();
        active_ = false;
        ring_memory_ = {};
        return false;
    }
    return true;
}

void TBuffer::SetAbort() {
    aborted_ = true;
    // The abort event also releases a writer still waiting for its delayed start.
    events_.Set(kAbortEvent);
    // A sink retrying a refused block, or a source waiting, gives up.
    if (sink_)
        sink_->SetStopRequested(true);
    if (source_)
        source_->SetStopRequested(true);
}

bool TBuffer::Abort() {
    if (!active_)
        return true;
    SetAbort();
    // A hook that aborts from the buffer's own threads cannot wait for them.
    if (!platform::IsOwnerThread(window_) || abandoned_)
        return ThreadsEnded();
    const auto deadline = std::chrono::steady_clock::now() + kAbortWait;
    for (uint8_t event : {kReaderDone, kWriterDone}) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!events_.WaitAnyFor(event, std::max(left, 0ms)))
            return false;
    }
    JoinThreads();
    return true;
}

void TBuffer::Abandon() {
    abandoned_ = true;
    active_ = false;
    // The ring stays with the threads until they have ended.
}

bool TBuffer::ThreadsEnded() const {
    return ReaderEnded() && WriterEnded();
}

bool TBuffer::ReaderEnded() const {
    return !reader_.joinable() || events_.IsSet(kReaderDone);
}

bool TBuffer::WriterEnded() const {
    return !writer_.joinable() || events_.IsSet(kWriterDone);
}

bool TBuffer::ReapThreads() {
    if (!ThreadsEnded())
        return false;
    JoinThreads();
    if (abandoned_) {
        ring_memory_ = {};
        ring_ = nullptr;
    }
    return true;
}

void TBuffer::JoinThreads() {
    auto self = std::this_thread::get_id();
    if (reader_.joinable() && reader_.get_id() != self)
        reader_.join();
    if (writer_.joinable() && writer_.get_id() != self)
        writer_.join();
}

void TBuffer::ResumeWriter() {
    delayed_writer_ = false;
    events_.Set(kWriterResumed);
}

void TBuffer::Fail(std::string text) {
    // Queued ahead of the end message, which the abort brings on.
    platform::PostMessage(window_, BufferSignalReportMessage(), 0, 0,
                          platform::MakePayload(std::move(text)));
    SetAbort();
}

bool TBuffer::ReaderWaitsForSpace(int& napMs) {
    do {
        if (napMs > 0) {
            reader_naps_.fetch_add(1);
            longest_nap_ms_ = std::max(longest_nap_ms_.load(), uint32_t(napMs));
            std::this_thread::sleep_for(std::chrono::milliseconds(napMs));
        }
        if (napMs < kMaxNapMs)
            napMs += 2;
        if (events_.WaitAny(kAbortEvent | kWriterDone | kSpaceFreed) & (kAbortEvent | kWriterDone))
            return false;
    } while (ring_size_ - uint32_t(filled_.load()) < transfer_size_);
    return true;
}

void TBuffer::RunReader() {
    try {
        int napMs = 0;
        while (!events_.IsSet(kAbortEvent)) {
            if (ring_size_ - uint32_t(filled_.load()) < transfer_size_) {
                if (!ReaderWaitsForSpace(napMs))
                    break;
            } else if (napMs > 0) {
                --napMs;
            }
            uint32_t count = end_ - read_pos_;
            bool last = count <= transfer_size_;
            if (!last)
                count = transfer_size_;
            if (count > 0 && !source_->ReadSectors(read_pos_, {RingAddress(read_pos_),
                                                               size_t{count} * sector_size_})) {
                if (!aborted_)
                    Fail("The source ended before sector " + std::to_string(read_pos_ + count));
                break;
            }
            filled_.fetch_add(int32_t(count));
            read_pos_ += count;
            if (delayed_writer_ && (last || uint32_t(filled_.load()) / 3 >= ring_size_ / 4))
                ResumeWriter();
            if (last)
                break;
        }
    } catch (const std::exception& e) {
        Fail(std::string("Reading the source failed: ") + e.what());
    }
    events_.Set(kReaderDone);
}

void TBuffer::WriteBlocks() {
    while (!events_.IsSet(kAbortEvent)) {
        int32_t filled = filled_.load();
        uint32_t pos = write_pos_.load();
        if (filled <= 0) {
            if (pos < end_)
                underruns_.fetch_add(1);
            std::this_thread::sleep_for(kEmptyRingPoll);
        }
        uint32_t count = uint32_t(std::clamp<int32_t>(filled, 0, int32_t(transfer_size_)));
        bool last = pos + count >= end_;
        if (count > 0) {
            if (!sink_->WriteSectors(pos, {RingAddress(pos), size_t{count} * sector_size_})) {
                // Even on the last block: what the sink refused is not on the disc.
                // A block given up because the transfer stops is no failure of its own.
                if (!aborted_)
                    Fail("Writing failed at sector " + std::to_string(pos));
                return;
            }
            filled_.fetch_sub(int32_t(count));
            write_pos_ = pos + count;
            events_.Set(kSpaceFreed);
        }
        if (last)
            return;
    }
}

void TBuffer::RunWriter() {
    events_.WaitAny(kWriterResumed | kAbortEvent);
    try {
        if (!aborted_) {
            filled_at_writer_start_ = uint32_t(filled_.load());
            if (hooks_.OnWriterStart && !abandoned_)
                hooks_.OnWriterStart(first_, end_);
            std::this_thread::sleep_for(kWriterStartPause);
            WriteBlocks();
        }
    } catch (const std::exception& e) {
        Fail(std::string("Writing failed: ") + e.what());
    }
    try {
        if (hooks_.OnWriterEnd && !abandoned_)
            hooks_.OnWriterEnd(aborted_);
    } catch (const std::exception& e) {
        Fail(std::string("Ending the write failed: ") + e.what());
    }
    events_.Set(kWriterDone);
    platform::PostMessage(window_, BufferSignalEndMessage());
}

LRESULT TBuffer::HandleMessage(Message& msg) {
    if (msg.message == BufferSignalEndMessage()) {
        // Both threads are at or past their last step: the writer posted this as its
        // last act and the reader ends on the writer's end.
        if (abandoned_) {  // its end was given already; the threads are only joined
            (void)ReapThreads();
            return 0;
        }
        JoinThreads();
        active_ = false;
        ring_memory_ = {};
        ring_ = nullptr;
        if (hooks_.OnEnd)
            hooks_.OnEnd(aborted_);
        return 0;
    }
    if (msg.message == BufferSignalReportMessage()) {
        if (const auto* text = msg.PayloadAs<std::string>(); text && hooks_.OnReport && !abandoned_)
            hooks_.OnReport(*text);
        return 0;
    }
    return 0;
}

}  // namespace arv::engine
