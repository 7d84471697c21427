#include "engine/direct_job_writer.h"

#include <array>
#include <vector>

#include "device/abstract_device.h"
#include "device/mmc_records.h"
#include "device/sense_tables.h"

namespace arv::engine {
namespace {

bool IsSequential(int profile) {
    return profile == 9 || profile == 17 || profile == 20 || profile == 21 || profile == 22 ||
           profile == 27 || profile == 43 || profile == 65;
}

bool IsOverwritable(int profile) {
    return profile == 18 || profile == 19 || profile == 26 || profile == 67;
}

}  // namespace

void TDirectJobWriter::Log(TSeverity severity, std::string_view text) const {
    if (!log_)
        return;
    const FormatArg arg(std::string{text});
    log_(this, severity, "%s", FormatArgs(&arg, 1));
}

bool TDirectJobWriter::Send(std::span<const uint8_t> cdb, uint8_t direction,
                            std::span<uint8_t> data) {
    if (!drive_)
        return false;
    device::AspiCommandBlock block;
    block.flags = direction;
    block.data = data.empty() ? nullptr : data.data();
    block.dataLength = uint32_t(data.size());
    block.cdbLength = uint8_t(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.cdb.begin());
    const bool ok = drive_->ExecuteCommand(block) && block.status == device::SS_COMP;
    if (!ok) {
        std::lock_guard lock(error_mutex_);
        if (!has_error_) {
            has_error_ = true;
            key_ = block.sense[2] & 0x0F;
            asc_ = block.sense[12];
            ascq_ = block.sense[13];
        }
    }
    return ok;
}

int TDirectJobWriter::GetCurrentProfile() {
    if (!drive_)
        return 0;
    device::TProfileList profiles(*drive_);
    profile_ = profiles.Read() ? profiles.CurrentProfile() : 0;
    return profile_;
}

int64_t TDirectJobWriter::GetCapacity() {
    const int profile = GetCurrentProfile();
    if (!drive_)
        return 0;
    if (!IsOverwritable(profile)) {
        device::TTrackInformation track(*drive_);
        track.SetAddress(1, 0xFF);  // the invisible track
        if (track.Read() && track.NextWritableValid())
            return int64_t(track.FreeBlocks());
    }
    return device::ProfileNominalCapacity(profile);
}

bool TDirectJobWriter::FormatIfNeeded() {
    if (GetCurrentProfile() != 26)
        return true;
    // FORMAT UNIT, DVD+RW full format (type 26h); quick on a formatted disc.
    const std::array<uint8_t, 6> cdb{0x04, 0x11, 0, 0, 0, 0};
    std::array<uint8_t, 12> list{0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2, 0, 0, 0};
    if (!Send(cdb, device::SRB_DIR_OUT, list)) {
        Log(EVT_ERROR, "Format of the DVD+RW failed");
        return false;
    }
    return drive_->WaitUntilReady(120, nullptr);
}

bool TDirectJobWriter::SetupForMedia(uint32_t sectors, uint32_t layerBreak) {
    {
        std::lock_guard lock(error_mutex_);
        has_error_ = false;
    }
    end_ = sectors;
    return drive_ && sectors > 0 && int64_t(sectors) <= GetCapacity();
}

std::string TDirectJobWriter::WriteModeName() const {
    return IsSequential(profile_) ? "Sequential" : "Overwrite";
}

bool TDirectJobWriter::LastError(uint8_t& key, uint8_t& asc, uint8_t& ascq) const {
    std::lock_guard lock(error_mutex_);
    key = key_;
    asc = asc_;
    ascq = ascq_;
    return has_error_;
}

bool TDirectJobWriter::WriteSectors(uint32_t position, std::span<const uint8_t> sectors) {
    const uint32_t count = uint32_t(sectors.size() / 2048);
    std::array<uint8_t, 10> cdb{0x2A,
                                0,
                                uint8_t(position >> 24),
                                uint8_t(position >> 16),
                                uint8_t(position >> 8),
                                uint8_t(position),
                                0,
                                uint8_t(count >> 8),
                                uint8_t(count),
                                0};
    // The command record takes a writable pointer; the drive only reads it.
    return Send(cdb, device::SRB_DIR_OUT, {const_cast<uint8_t*>(sectors.data()), sectors.size()});
}

bool TDirectJobWriter::StartFinalization(TLongOpHooks hooks) {
    if (!drive_)
        return false;
    if (hooks.started)
        hooks.started();
    bool ok = drive_->SynchronizeCache();
    if (ok && IsSequential(profile_)) {
        // CLOSE TRACK, then CLOSE SESSION (finalizes a DVD-R or DVD+R).
        const std::array<uint8_t, 10> track{0x5B, 0, 0x01, 0, 0, 1, 0, 0, 0, 0};
        const std::array<uint8_t, 10> session{0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
        ok = Send(track, 0, {}) && Send(session, 0, {});
    }
    if (hooks.progress)
        hooks.progress(65535);
    if (hooks.finished)
        hooks.finished(ok);
    return true;
}

bool TDirectJobWriter::StartBlank(TLongOpHooks hooks) {
    if (!drive_)
        return false;
    if (!drive_->Blank(true, false))
        return false;
    if (hooks.started)
        hooks.started();
    const bool ok = drive_->WaitUntilReady(120, nullptr);
    if (hooks.finished)
        hooks.finished(ok);
    return true;
}

}  // namespace arv::engine
