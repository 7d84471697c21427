// The write speed of a set-up: SET STREAMING where the drive has it, SET CD SPEED
// in its variants otherwise, and the speed the drive then reports, in the log.
#include <algorithm>
#include <array>

#include "core/engine_utils.h"
#include "core/format.h"
#include "device/drive_command.h"
#include "device/media_identifier.h"
#include "device/mmc_records.h"
#include "engine/write_engine.h"

namespace arv::engine {

namespace {

// Speeds the drive reports, gathered once per set-speed call; they are used both to choose the
// request and to cap what the drive reports afterwards.
struct TDriveSpeeds {
    uint16_t maxRead = 0;
    uint16_t maxWrite = 0;
    uint32_t largest = 0;  // of the write speed descriptors, else the page's maximum
    uint32_t first = 0;    // the first write speed descriptor, 0 when none
};

// A failed read of the page or of the descriptors leaves those fields at 0. For CD, descriptors at
// or above kMaxSpeed are skipped and count toward neither first nor largest. For example,
// descriptors {4000, 11080} give first 4000 and largest 11080. With no counted descriptor, largest
// falls back to the page's maximum write speed.
TDriveSpeeds ReadDriveSpeeds(device::TAbstractDevice& drive, bool cd) {
    TDriveSpeeds s;
    device::TModePage2A page(drive);
    if (page.Read()) {
        s.maxRead = page.MaxReadSpeed();
        s.maxWrite = page.MaxWriteSpeed();
    }
    device::TWriteSpeedPerformance speeds(drive);
    if (speeds.Read())
        for (size_t n = 0; n < speeds.SpeedCount(); ++n) {
            const uint32_t speed = speeds.WriteSpeed(n);
            if (cd && speed >= kMaxSpeed)
                continue;
            if (s.first == 0)
                s.first = speed;
            s.largest = std::max(s.largest, speed);
        }
    if (s.largest == 0)
        s.largest = s.maxWrite;
    return s;
}

// The page's current write speed after the set speed command.
uint32_t ReadEffectiveSpeed(device::TAbstractDevice& drive, const TDriveSpeeds& s) {
    device::TModePage2A page(drive);
    uint32_t speed = page.Read() ? page.CurrentWriteSpeed() : 0;
    // A failed read or a reported 0 becomes kMaxSpeed, which the first descriptor then replaces
    // when one exists. The result never exceeds a known largest. For example, a page value of 0
    // with first 2770 and largest 11080 gives 2770.
    if (speed == 0)
        speed = kMaxSpeed;
    if (speed == kMaxSpeed && s.first > 0)
        speed = s.first;
    return s.largest > 0 ? std::min(speed, s.largest) : speed;
}

// The log line of the speed asked for (the user's request) and the one the drive took.
void LogSpeedChoice(const TWriteLog& log, uint16_t request, bool maxEffective,
                    std::string_view unit, FormatArg requested, FormatArg effective) {
    if (!log)
        return;
    // A request of 0 counts as max, as does any value at or above kMaxSpeed.
    const bool maxRequested = request >= kMaxSpeed || request == 0;
    const std::string u(unit);
    if (maxRequested && maxEffective)
        log(EVT_INFO, "Max Writing speed requested and effective");
    else if (maxEffective)
        log(EVT_INFO, SafeFormat("Writing speed requested x" + u + ", Max effective", {requested}));
    else if (maxRequested)
        log(EVT_INFO, SafeFormat("Max Writing speed requested, effective " + u, {effective}));
    else
        log(EVT_INFO, SafeFormat("Writing speed requested x" + u + ", effective x" + u,
                                 {requested, effective}));
}

}  // namespace

bool TWriteEngine::SetDvdSpeed(int64_t endAddress) {
    const TDriveSpeeds s = ReadDriveSpeeds(*drive_, false);
    // -1 takes the end address from the drive's nominal performance and falls back to first_ +
    // total_ when that read fails or has no descriptor. 0 takes first_ + total_ directly. Any
    // other value is used as given.
    if (endAddress == -1) {
        device::TGetPerformance nominal(*drive_);
        nominal.SetRequest(0x00, 0, 0x00);
        endAddress = nominal.Read() && nominal.DescriptorCount() > 0 ? nominal.EndLba(0)
                                                                     : int64_t(first_) + total_;
    } else if (endAddress == 0) {
        endAddress = int64_t(first_) + total_;
    }
    // A user speed below kMaxSpeed is sent as is. Otherwise the largest reported speed is sent,
    // and kMaxSpeed only when the drive reported nothing.
    uint32_t requested = dvd_speed_ < kMaxSpeed ? dvd_speed_ : s.largest;
    if (requested == 0)
        requested = kMaxSpeed;
    device::TSetStreaming streaming(*drive_);
    streaming.Reset();
    streaming.SetEndLba(uint32_t(endAddress));
    streaming.SetReadSize(s.maxRead);
    streaming.SetReadTime(1000);
    // The write size is the request plus 256 per 1000 ms, next to the page's maximum read speed
    // per 1000 ms.
    streaming.SetWriteSize(requested + 256);
    streaming.SetWriteTime(1000);
    // When SET STREAMING is refused, SET CD SPEED and its variants are tried, with the request
    // capped to 16 bits for that command.
    const bool set =
        streaming.Write() || SendSetSpeed(uint16_t(std::min(requested, 0xFFFFu)), s.maxRead);
    if (!set) {
        Log(EVT_WARNING, "Writing speed has not been set.");
        return false;
    }
    const uint32_t effective = ReadEffectiveSpeed(*drive_, s);
    effective_speed_ = uint16_t(std::min(effective, 0xFFFFu));
    // Profiles 0x41 to 0x43 use the BD speed factor; every other profile uses the DVD factor.
    const bool bd = profile_ >= 0x41 && profile_ <= 0x43;
    auto factor = [bd](uint32_t kbps) {
        return double(bd ? device::BdSpeedFactor(kbps) : device::DvdSpeedFactor(kbps));
    };
    // "Max effective" means the drive took at least the largest speed it reported.
    LogSpeedChoice(log_, dvd_speed_, effective >= s.largest, "%.1f", factor(requested),
                   factor(effective));
    return true;
}

bool TWriteEngine::SetCdSpeed() {
    const TDriveSpeeds s = ReadDriveSpeeds(*drive_, true);
    uint32_t requested = cd_speed_ < kMaxSpeed ? cd_speed_ : s.largest;
    if (requested == 0)
        requested = kMaxSpeed;
    if (!SendSetSpeed(uint16_t(std::min(requested, 0xFFFFu)), s.maxRead)) {
        Log(EVT_WARNING, "Writing speed has not been set.");
        return false;
    }
    const uint32_t effective = ReadEffectiveSpeed(*drive_, s);
    effective_speed_ = uint16_t(std::min(effective, 0xFFFFu));
    auto x = [](uint32_t kbps) { return device::SpeedKBpsToX(uint16_t(std::min(kbps, 0xFFFFu))); };
    LogSpeedChoice(log_, cd_speed_, effective >= s.largest, "%d", x(requested), x(effective));
    return true;
}

// SET CD SPEED, then with the rotational control bit, then each again with the
// read speed left to the drive.
bool TWriteEngine::SendSetSpeed(uint16_t write, uint16_t read) {
    // Four attempts are made in order: (read, 0), (read, 1), (kMaxSpeed, 0), (kMaxSpeed, 1). The
    // first command the drive accepts ends the loop.
    for (const uint16_t readSpeed : {read, kMaxSpeed})
        for (const uint8_t control : {0, 1}) {
            // The remaining CDB bytes stay zero. The read speed goes big-endian into bytes 2-3 and
            // the write speed into bytes 4-5.
            std::array<uint8_t, 12> cdb{0xBB, control};
            PutBigEndian16(readSpeed, &cdb[2]);
            PutBigEndian16(write, &cdb[4]);
            if (device::SendDriveCommand(*drive_, cdb))
                return true;
        }
    return false;
}

}  // namespace arv::engine
