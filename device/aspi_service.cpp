// What our ASPI library serves: one host adapter over the optical drives.

#include "device/aspi_service.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "device/access_layer.h"
#include "device/sg_io_transport.h"
#include "device/virtual_drive.h"
#include "platform/cd_drives.h"
#include "platform/debug_output.h"
#include "platform/event_fd.h"

namespace arv::device {

namespace {

// The only host adapter number accepted; requests naming any other host get an invalid-host or
// no-device status.
constexpr uint8_t kHost = 0;

void SetStatus(ArvSrbHeader& header, uint8_t status) {
    // The status is stored with release order through an atomic reference, so a caller polling the
    // header from another thread that sees the final status also sees the fields written before
    // it.
    std::atomic_ref<uint8_t>(header.status).store(status, std::memory_order_release);
}

}  // namespace

// One executing command, shared by its worker thread and the service; mutex guards abandoned and
// every write into the caller's request, and data is the service's own buffer that the transport
// reads or fills.
struct TAspiService::Job {
    std::mutex mutex;
    bool abandoned = false;
    ArvSrbExecScsi* request = nullptr;
    std::shared_ptr<ScsiTransport> transport;
    std::vector<uint8_t> cdb;
    DataDirection direction = DataDirection::None;
    std::vector<uint8_t> data;
    std::chrono::milliseconds timeout{0};
};

std::vector<TAspiService::Target> OpenAspiTargets() {
    std::vector<TAspiService::Target> targets;
    // Virtual drives take precedence: a letter configured as virtual never gets an SG_IO
    // transport, even when a device node exists for it.
    const auto virt = VirtualDriveLetters();
    for (char letter : TAspi::CurrentDriveLetters()) {
        // A drive whose opening throws is logged and skipped so the others still get in; target
        // numbers are positions in this list.
        try {
            if (auto it = virt.find(letter); it != virt.end()) {
                targets.push_back({letter, std::make_unique<VirtualDrive>(it->second)});
            } else if (auto node = platform::CdDevicePathForLetter(letter)) {
                if (auto transport = SgIoTransport::Open(*node))
                    targets.push_back({letter, std::move(transport)});
            }
        } catch (const std::exception& e) {
            platform::OutputDebugString(std::string("ASPI: drive ") + letter +
                                        " left out: " + e.what());
        }
    }
    return targets;
}

TAspiService& TAspiService::Instance() {
    // Never destroyed: commands may still run on their threads when the
    // process ends.
    static TAspiService* service = new TAspiService(OpenAspiTargets());
    return *service;
}

TAspiService::~TAspiService() {
    std::unique_lock lock(mutex_);
    for (auto& [request, job] : running_) {
        std::lock_guard jobLock(job->mutex);
        job->abandoned = true;
    }
    // Outstanding jobs are marked abandoned first so their threads write nothing into requests,
    // then the destructor blocks until every thread has decremented threads_.
    idle_.wait(lock, [this] { return threads_ == 0; });
}

void TAspiService::Rescan() {
    // Drives are opened before the lock is taken, so commands are not held up by the scan; running
    // jobs keep their old transports through the shared pointer.
    auto targets = OpenAspiTargets();
    std::lock_guard lock(mutex_);
    targets_ = std::move(targets);
}

uint32_t TAspiService::SupportInfo() {
    Rescan();
    // Each support query rescans the drives; the result packs the completed status into bits 8-15
    // and one adapter into the low bits.
    return uint32_t(ARV_SS_COMP) << 8 | 1;
}

uint32_t TAspiService::Send(void* request) {
    if (!request)
        return ARV_SS_INVALID_CMD;
    // Every request starts with the common header, so its command byte decides which full
    // structure the pointer is cast to.
    auto& header = *static_cast<ArvSrbHeader*>(request);
    switch (header.command) {
        case ARV_SC_HA_INQUIRY:
            return Inquire(*static_cast<ArvSrbHaInquiry*>(request));
        case ARV_SC_EXEC_SCSI_CMD:
            return Execute(*static_cast<ArvSrbExecScsi*>(request));
        case ARV_SC_ABORT_SRB:
            return Abort(*static_cast<ArvSrbAbort*>(request));
        case ARV_SC_RESET_DEV:
            return Reset(*static_cast<ArvSrbReset*>(request));
        default:
            SetStatus(header, ARV_SS_INVALID_CMD);
            return ARV_SS_INVALID_CMD;
    }
}

uint32_t TAspiService::Inquire(ArvSrbHaInquiry& r) {
    if (r.header.host != kHost) {
        SetStatus(r.header, ARV_SS_INVALID_HA);
        return ARV_SS_INVALID_HA;
    }
    std::lock_guard lock(mutex_);
    r.adapterCount = 1;
    r.adapterId = 7;
    std::memcpy(r.managerId, "ARV ASPI        ", 16);
    std::memcpy(r.adapterName, "Optical drives  ", 16);
    std::memset(r.adapterUnique, 0, sizeof r.adapterUnique);
    // The fourth unique byte reports how many targets the adapter has at this moment.
    r.adapterUnique[3] = uint8_t(targets_.size());
    SetStatus(r.header, ARV_SS_COMP);
    return ARV_SS_COMP;
}

uint32_t TAspiService::Execute(ArvSrbExecScsi& r) {
    std::unique_lock lock(mutex_);
    // Targets are indexed by position in targets_, and only LUN 0 exists on each.
    if (r.header.host != kHost || r.target >= targets_.size() || r.lun != 0) {
        SetStatus(r.header, ARV_SS_NO_DEVICE);
        return ARV_SS_NO_DEVICE;
    }
    auto job = std::make_shared<Job>();
    job->request = &r;
    job->transport = targets_[r.target].transport;
    // The copied CDB length is capped at the request's CDB field size, so an oversized cdbLength
    // cannot read past it.
    job->cdb.assign(r.cdb, r.cdb + std::min<size_t>(r.cdbLength, sizeof r.cdb));
    // A null data pointer means no transfer whatever dataLength says; otherwise the direction flag
    // picks In, and its absence Out.
    const size_t length = r.data ? r.dataLength : 0;
    job->direction = length == 0                         ? DataDirection::None
                     : (r.header.flags & ARV_SRB_DIR_IN) ? DataDirection::In
                                                         : DataDirection::Out;
    // Outgoing data is copied now, so the caller's buffer is not read after Execute returns;
    // incoming data goes into a zeroed buffer that Run copies back.
    if (job->direction == DataDirection::Out)
        job->data.assign(r.data, r.data + length);
    else
        job->data.assign(length, 0);
    // The library has no command limit of its own: long enough for a blank.
    job->timeout = std::chrono::milliseconds(2'100'000);
    SetStatus(r.header, ARV_SS_PENDING);
    // The request's address is the key Abort looks up; the thread count is raised under the lock
    // before the thread starts, so the destructor waits for it.
    running_[&r] = job;
    ++threads_;
    // The thread holds its own shared pointer to the job, so the job outlives its removal from
    // running_ by Abort.
    std::thread([this, job] { Run(job); }).detach();
    return ARV_SS_PENDING;
}

void TAspiService::Run(const std::shared_ptr<Job>& job) {
    ScsiOutcome outcome;
    try {
        outcome = job->transport->Execute({.cdb = job->cdb,
                                           .direction = job->direction,
                                           .data = job->data,
                                           .timeout = job->timeout});
    } catch (const std::exception& e) {
        // A drive that vanished under the command: the transport failed.
        platform::OutputDebugString(std::string("ASPI: a command failed: ") + e.what());
        // After a throw the default outcome is written back in place of a transport result.
        outcome = {};
    }
    {
        std::lock_guard jobLock(job->mutex);
        // Abandoned means Abort, the destructor or this completion already gave the request up;
        // then nothing is written into it.
        if (!job->abandoned) {
            ArvSrbExecScsi& r = *job->request;
            // Incoming data reaches the caller only on success; on failure the caller's buffer is
            // left as it was.
            if (job->direction == DataDirection::In && outcome.Succeeded())
                std::copy(job->data.begin(), job->data.end(), r.data);
            r.hostStatus = uint8_t(outcome.hostStatus);
            r.targetStatus = outcome.scsiStatus;
            // Sense is cleared, then copied up to the smallest of the drive's sense length, the
            // caller's senseLength and the field size: with 18 bytes of sense and senseLength 14,
            // 14 are copied.
            std::memset(r.sense, 0, sizeof r.sense);
            std::memcpy(r.sense, outcome.sense.data(),
                        std::min<size_t>({outcome.senseLength, r.senseLength, sizeof r.sense}));
            // The status is set after the data and sense, so a poller that sees it finds them
            // filled; the event is signalled only after that.
            SetStatus(r.header, outcome.Succeeded() ? ARV_SS_COMP : ARV_SS_ERR);
            if (r.header.flags & ARV_SRB_EVENT_NOTIFY)
                platform::EventFd::SignalDescriptor(r.eventFd);
            job->abandoned = true;  // done: nothing more goes to the request
        }
    }
    std::lock_guard lock(mutex_);
    // The entry is erased only if it is still this job, since Abort may have removed it already.
    if (auto it = running_.find(job->request); it != running_.end() && it->second == job)
        running_.erase(it);
    --threads_;
    // Wakes the destructor, which waits for threads_ to reach zero.
    idle_.notify_all();
}

uint32_t TAspiService::Abort(ArvSrbAbort& r) {
    std::lock_guard lock(mutex_);
    // An unknown or already finished request still gets a completed status for the abort itself.
    if (auto it = running_.find(r.request); it != running_.end()) {
        std::lock_guard jobLock(it->second->mutex);
        // The aborted status is written only if the worker has not completed the request, so a
        // finished result is not overwritten.
        if (!it->second->abandoned)
            SetStatus(it->second->request->header, ARV_SS_ABORTED);
        it->second->abandoned = true;
        running_.erase(it);
    }
    SetStatus(r.header, ARV_SS_COMP);
    return ARV_SS_COMP;
}

uint32_t TAspiService::Reset(ArvSrbReset& r) {
    std::lock_guard lock(mutex_);
    const bool known = r.header.host == kHost && r.target < targets_.size();
    SetStatus(r.header, known ? ARV_SS_COMP : ARV_SS_NO_DEVICE);
    // Returns the status just stored: completed for a known target on host 0, otherwise no device.
    return r.header.status;
}

bool TAspiService::LockVolume(bool lock, uint8_t host, uint8_t target, uint8_t lun) {
    std::lock_guard guard(mutex_);
    if (host != kHost || target >= targets_.size() || lun != 0)
        return false;
    // Locks are owned by process id: a first lock asks the transport to claim the medium, a repeat
    // by the owner succeeds only while the transport reports the volume not in use, and another
    // process's lock refuses.
    const auto owner = uint32_t(getpid());
    const auto held = lockOwners_.find(target);
    auto& transport = *targets_[target].transport;
    if (lock) {
        // Someone else's lock stands, or another program uses or claimed the medium: busy.
        const bool free = held == lockOwners_.end()
                              ? transport.ClaimVolume()
                              : held->second == owner && !transport.VolumeInUse();
        if (free)
            lockOwners_[target] = owner;
        return free;
    }
    // Unlocking a target this process does not hold changes nothing and still returns true.
    if (held != lockOwners_.end() && held->second == owner) {
        lockOwners_.erase(held);
        transport.ReleaseVolume();
    }
    return true;
}

}  // namespace arv::device
