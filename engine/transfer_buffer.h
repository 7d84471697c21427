#pragma once
// Moves a run of sectors from a source to a sink through a ring: a reader thread
// fills the ring while a writer thread drains it, so the drive is fed at a steady
// pace while the source is read. The end is delivered on the owner's thread (the
// creating one) through a hidden window, once per start.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/buffer_events.h"
#include "engine/sector_transfer.h"
#include "platform/window_messages.h"

namespace arv::engine {

struct TBufferHooks {
    // On the writer thread before its first block: (first, end).
    std::function<void(uint32_t, uint32_t)> OnWriterStart;
    // On the starting thread, before the threads run: (first, end).
    std::function<void(uint32_t, uint32_t)> OnStart;
    // On the writer thread after its last block: (aborted).
    std::function<void(bool)> OnWriterEnd;
    // On the owner thread, once per start: (aborted). A failed source or sink counts
    // as aborted: the run was not written whole.
    std::function<void(bool)> OnEnd;
    // On the owner thread: a text the threads want logged (a source or sink failure).
    std::function<void(std::string_view)> OnReport;
};

// What the threads saw, for the log and for tests.
struct TBufferStats {
    uint32_t filled_at_writer_start = 0;
    // The writer found the ring empty before the run's end.
    uint32_t underruns = 0;
    uint32_t reader_naps = 0;
    uint32_t longest_nap_ms = 0;
};

// "ARV_WM_BUFFERSIGNALEND" and "ARV_WM_BUFFERSIGNALREPORT".
platform::UINT BufferSignalEndMessage();
platform::UINT BufferSignalReportMessage();

class TBuffer {
  public:
    TBuffer(uint32_t sectorSize = 2048, uint32_t transferSize = 16, uint32_t ringSize = 800);
    ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    void SetHooks(TBufferHooks hooks) { hooks_ = std::move(hooks); }
    // The three setters are ignored while a transfer runs.
    void SetSectorSize(uint32_t size);
    // Also moves the end up to the first sector when it lies below.
    void SetFirstSector(uint32_t sector);
    void SetEndSector(uint32_t sector);
    uint32_t FirstSector() const { return first_; }
    uint32_t EndSector() const { return end_; }
    // The next sector to be written.
    uint32_t GetWritePosition() const { return write_pos_.load(); }
    bool Active() const { return active_; }
    TBufferStats Stats() const;

    // Starts the threads; source and sink must outlive the transfer (until OnEnd,
    // or for an abandoned transfer until its threads have ended). A delayed
    // writer waits until the ring is three quarters full or the source's last
    // block is in. False when a transfer runs or the ring cannot be taken.
    [[nodiscard]] bool Start(TSectorSource& source, TSectorSink& sink, bool delayedWriter);
    // Stops a running transfer and, on the owner thread, waits for both threads
    // about a second at most. True when both ended (or none ran): the end then
    // arrives as a message, with aborted set. False when a thread is still
    // inside a call (a drive command the kernel holds): see Abandon.
    bool Abort();
    // Gives up a transfer whose threads did not end: no hook runs for it any
    // more, its end message is not delivered, and the threads are joined when
    // the buffer goes (or when they have ended, by ReapThreads).
    void Abandon();
    bool Abandoned() const { return abandoned_; }
    // Both threads have ended (or none ran).
    bool ThreadsEnded() const;
    // The reader thread (in the source) or the writer thread (in the sink,
    // the drive) has ended, or did not run.
    bool ReaderEnded() const;
    bool WriterEnded() const;
    // Joins threads that have ended; true when none is left.
    bool ReapThreads();
    // Destroys the hidden window now, on the owner thread: a buffer that
    // outlives its owner is then never reached through it.
    void ReleaseWindow();

  private:
    uint8_t* RingAddress(uint32_t sector);
    void RunReader();
    [[nodiscard]] bool ReaderWaitsForSpace(int& napMs);
    void RunWriter();
    void WriteBlocks();
    // A source or sink failure: reported to the owner and ends the run as aborted.
    void Fail(std::string text);
    void SetAbort();
    void ResumeWriter();
    void JoinThreads();
    platform::LRESULT HandleMessage(platform::Message& msg);

    TBufferHooks hooks_;
    TBufferEvents events_;
    std::thread reader_;
    std::thread writer_;
    std::vector<uint8_t> ring_memory_;
    uint8_t* ring_ = nullptr;  // into ring_memory_, aligned to 16 bytes
    bool active_ = false;
    uint32_t transfer_size_;
    uint32_t ring_size_;
    uint32_t first_ = 0;
    uint32_t end_ = 0;
    uint32_t sector_size_;
    uint32_t read_pos_ = 0;  // the reader's
    std::atomic<uint32_t> write_pos_{0};
    std::atomic<int32_t> filled_{0};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> delayed_writer_{false};
    TSectorSource* source_ = nullptr;
    TSectorSink* sink_ = nullptr;
    std::atomic<uint32_t> filled_at_writer_start_{0};
    std::atomic<uint32_t> underruns_{0};
    std::atomic<uint32_t> reader_naps_{0};
    std::atomic<uint32_t> longest_nap_ms_{0};
    // Read by the threads, cleared by ReleaseWindow on the owner thread.
    std::atomic<platform::HWND> window_{0};
};

}  // namespace arv::engine
