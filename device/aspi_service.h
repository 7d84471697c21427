#pragma once
// What our ASPI library serves: one host adapter whose targets are the
// optical drives (configured virtual writers and real drives through SG_IO).
// Commands run on a thread each, into buffers of the service's own; the
// result reaches the caller's request only while the caller has not given
// it up (SC_ABORT_SRB), so a caller that stops waiting is never written to.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device/aspi_abi.h"
#include "device/scsi_transport.h"

namespace arv::device {

class TAspiService {
  public:
    struct Target {
        char letter = 0;
        // Shared with the commands still running on it after a rescan.
        std::shared_ptr<ScsiTransport> transport;
    };
    explicit TAspiService(std::vector<Target> targets) : targets_(std::move(targets)) {}
    ~TAspiService();  // waits for the commands still running
    TAspiService(const TAspiService&) = delete;
    TAspiService& operator=(const TAspiService&) = delete;

    // The process's service over the drives configured now.
    static TAspiService& Instance();

    uint32_t Send(void* request);
    // Status in bits 8-15, host adapter count in the low bits.
    uint32_t SupportInfo();
    bool LockVolume(bool lock, uint8_t host, uint8_t target, uint8_t lun);
    // Drives found again.
    void Rescan();

  private:
    struct Job;
    uint32_t Inquire(ArvSrbHaInquiry& request);
    uint32_t Execute(ArvSrbExecScsi& request);
    uint32_t Abort(ArvSrbAbort& request);
    uint32_t Reset(ArvSrbReset& request);
    void Run(const std::shared_ptr<Job>& job);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Target> targets_;
    std::map<const void*, std::shared_ptr<Job>> running_;
    int threads_ = 0;
    std::map<uint8_t, uint32_t> lockOwners_;
};

// The drives an ASPI host offers now: configured virtual drives, then real ones.
std::vector<TAspiService::Target> OpenAspiTargets();

}  // namespace arv::device
