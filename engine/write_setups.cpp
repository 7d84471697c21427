// The set-up of each kind of medium: the write parameters page, the speed, the
// track reservation or layer change, and the first and end sector of the write.
#include <algorithm>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/various_utils.h"
#include "device/drive_command.h"
#include "device/mmc_records.h"
#include "engine/dvd_structure_commands.h"
#include "engine/write_engine.h"

namespace arv::engine {

using namespace std::chrono_literals;
using device::TModePage5;

namespace {

// The only end address the set-ups below pass to SetDvdSpeed; it is negative, so it lies outside
// the uint32_t sector range the set-ups otherwise work in.
constexpr int64_t kLookUpEnd = -1;

// The fields most set-ups share: no test write, underrun protection on.
void SetDataPage(TModePage5& page, uint8_t writeType, uint8_t trackMode) {
    // Callers choose the write type and track mode: (1, 4) for CD TAO and HD burn, (2, 5) for
    // DVD-R SAO, (0, 5) for DVD-R packet and DVD-RW, (2, 4) for DVD+RW and DVD+R. Anything set
    // after this call, such as a forced multi-session 0, overrides these values.
    page.SetWriteType(writeType);
    page.SetTrackMode(trackMode);
    page.SetDataBlockType(8);
    page.SetAudioPauseLength(150);
    page.SetTestWrite(false);
    page.SetBufe(true);
}

}  // namespace

bool TWriteEngine::Refuse(TSeverity severity, std::string_view prefix, std::string_view message) {
    // The message's "%s" takes the drive's sense text as it stands when Refuse runs. Because it
    // always returns false, a set-up can write `return Refuse(...)` to log and fail in one step.
    Log(severity, std::string(prefix) + SafeFormat(message, {SenseText()}));
    return false;
}

uint8_t TWriteEngine::FirstTrackOfLastSession() {
    device::TDiscInformation disc(*drive_);
    // If disc information cannot be read, this falls back to track 1, so the set-ups still look up
    // a start address instead of failing.
    return disc.Read() ? disc.FirstTrackInLastSession() : 1;
}

bool TWriteEngine::WritePage(TModePage5& page) {
    // Only a page the drive accepts updates bufe_. After a refused write, bufe_ keeps whatever
    // value it held before.
    if (!page.Write())
        return false;
    bufe_ = page.Bufe();
    return true;
}

bool TWriteEngine::SetupCdTao() {
    (void)SetCdSpeed();
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_ERROR, "", "Can't read write parameters mode page. %s");
    page.SetSessionFormat(0);
    page.SetMultiSession(MultiSessionField());
    SetDataPage(page, 1, 4);
    if (!WritePage(page))
        return Refuse(EVT_ERROR, "", "Can't set write parameters mode page. %s");
    return Succeed(first_ + total_, kModeCdTao);
}

// Disc at once on a DVD-R, single or dual layer.
bool TWriteEngine::SetupDvdRSao(std::string_view prefix, std::string_view name, int mode,
                                bool dualLayer) {
    // The prefix and name are copied into owned strings because the lambda below runs later, at
    // CommitSetup, after the caller's string_views may no longer be valid.
    const std::string p(prefix);
    // The packet-formatted check applies only to single layer; a dual-layer medium skips it.
    if (!dualLayer && packet_formatted_) {
        Log(EVT_ERROR, p + "Media is formatted for Packet Writing, impossible to use in SAO mode.");
        return false;
    }
    (void)Ready(5);
    if (!SessionCheck(p))
        return false;
    const uint8_t firstTrack = FirstTrackOfLastSession();
    (void)TrackStart(255);
    // The address read for track 255 is discarded. first_ comes only from the first track of the
    // last session, or 0 when that track cannot be read.
    first_ = TrackStart(firstTrack).value_or(0);
    (void)Ready(5);
    clock_.Sleep(100ms);
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_ERROR, p, "Can't read write parameters mode page. %s");
    clock_.Sleep(100ms);
    (void)Ready(5);
    SetDataPage(page, 2, 5);
    // SAO always writes with multi-session 0, whatever MultiSessionField would give.
    page.SetMultiSession(0);
    if (!WritePage(page))
        return Refuse(EVT_ERROR, p, "Can't set write parameters mode page. %s");
    (void)SetDvdSpeed(kLookUpEnd);
    ReadDvdStructure();
    // The end sector is fixed now, but the time stamp, the layer 0 size (dual layer only) and the
    // reservation wait for CommitSetup. Only a failed reservation fails the commit: the time stamp
    // result is ignored, and a refused layer size only logs a warning.
    return SucceedOnceCommitted(
        first_ + total_, mode, [this, p, dualLayer, name = std::string(name)] {
            (void)SendTimeStamp();
            if (dualLayer)
                SetDvdRLayerZero(p);
            if (!ReserveTrack())
                return Refuse(EVT_ERROR, p, "Can't reserve track for writing. %s");
            Log(EVT_INFO, "Init success: " + name);
            return true;
        });
}

// Sends the layer 0 size: the job's layer break, else the automatic one.
// `where` gets "LBA n (size)" for the log.
bool TWriteEngine::SendLayerChange(std::string& where) {
    TDvdSetL0Size layerChange(*drive_);
    // A job's layer break of 0 means the automatic break is used. The size is read back from the
    // command, so the log shows the value actually sent. `where` is filled before Send, so a
    // failure can still report it.
    layerChange.SetSize(layer_break_ > 0 ? layer_break_ : AutomaticLayerBreak(*drive_, total_));
    const uint32_t layer0 = layerChange.Size();
    where = SafeFormat("LBA %d (%s)", {layer0, FormatByteSize(int64_t(layer0) * 2048)});
    return layerChange.Send();
}

// A double-layer DVD-R gets its layer 0 size while it is blank. A drive that
// refuses keeps its own, which still holds the run, so the write goes on.
void TWriteEngine::SetDvdRLayerZero(const std::string& prefix) {
    std::string where;
    if (SendLayerChange(where))
        Log(EVT_INFO, "Layer change set to " + where);
    else
        Log(EVT_WARNING, prefix + "Failed to set layer change to " + where + " - " + SenseText());
}

bool TWriteEngine::SetupDvdRPacket() {
    const std::string p = "Init DVD-R Packet: ";
    if (!Ready(5))
        return Refuse(EVT_WARNING, p, "Device is not ready to write - %s");
    if (!SessionCheck(p))
        return false;
    const uint8_t firstTrack = FirstTrackOfLastSession();
    (void)TrackStart(255);
    device::TTrackInformation track(*drive_);
    track.SetAddress(1, firstTrack);
    // If the track information cannot be read, freeBlocks stays at total_ and nextWritable at 0.
    // With first_ also 0, a failed reservation then takes the "track reserved" branch at commit.
    uint32_t freeBlocks = total_, nextWritable = 0;
    first_ = 0;
    if (track.Read()) {
        first_ = track.TrackStart();
        freeBlocks = track.FreeBlocks();
        nextWritable = track.NextWritableAddress();
    }
    if (!Ready(5))
        return Refuse(EVT_WARNING, p,
                      "Device is not ready to write after getting disc/track information - %s");
    clock_.Sleep(100ms);
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_WARNING, p, "Can't read write parameters mode page. %s");
    clock_.Sleep(100ms);
    if (!Ready(5))
        return Refuse(EVT_WARNING, p, "Drive is not ready to write after mp 5. %s");
    page.SetCopy(false);
    // The page is tried first with fixed packets of size 0. If the drive refuses, it is retried
    // with size 16 and underrun protection on.
    page.SetFixedPacket(true);
    page.SetPacketSize(0);
    page.SetMultiSession(MultiSessionField());
    SetDataPage(page, 0, 5);
    if (!WritePage(page)) {
        page.SetPacketSize(16);
        page.SetBufe(true);
        if (!WritePage(page))
            return Refuse(EVT_WARNING, p, "Can't set write parameters mode page. %s");
    }
    (void)SetDvdSpeed(kLookUpEnd);
    ReadDvdStructure();
    return SucceedOnceCommitted(
        first_ + total_, kModeDvdRPacket, [this, p, freeBlocks, nextWritable] {
            (void)SendTimeStamp();
            if (ReserveTrack()) {
                Log(EVT_INFO, "Init success: DVD-R packet writing");
                return true;
            }
            // When the reservation fails and the free blocks are at least the run, the reason is
            // judged from the track read earlier. If the next writable address equals the track
            // start, the track is taken as reserved and empty, and the write goes on. Otherwise
            // the track is partly written; for example, a start of 0 and a next writable address
            // of 4096 reports 4096 sectors. The subtraction is done in int64_t so it cannot wrap.
            if (freeBlocks < total_)
                return Refuse(EVT_WARNING, p, "Can't reserve track for writing. %s");
            if (first_ == nextWritable) {
                Log(EVT_WARNING,
                    p + SafeFormat("Track reserved, %d sectors available. Write start at %d",
                                   {freeBlocks, nextWritable}));
                return true;
            }
            Log(EVT_WARNING, p + SafeFormat("Track reserved and partially written (%d sectors). "
                                            "This media can't be used.",
                                            {int64_t(nextWritable) - int64_t(first_)}));
            return false;
        });
}

bool TWriteEngine::SetupDvdRam() {
    const std::string p = "Init DVD-RAM: ";
    device::TDiscInformation disc(*drive_);
    if (!disc.Read())
        return Refuse(EVT_ERROR, p, "Can't read Disc information. %s");
    // A readable track 255 stops the DVD-RAM set-up. first_ is not reset here, so the end sector
    // uses whatever value earlier steps left in it.
    if (TrackStart(255)) {
        Log(EVT_ERROR, p + "Last DVD Track need to be closed before write.");
        return false;
    }
    if (!TrackStart(disc.LastTrackInLastSession()))
        return Refuse(EVT_WARNING, p, "Can't read Track information. %s");
    if (!Ready(5))
        return Refuse(EVT_WARNING, p, "Unit not ready. %s");
    (void)SetDvdSpeed(kLookUpEnd);
    TModePage5 page(*drive_);
    (void)page.Read();
    page.SetMultiSession(MultiSessionField());
    SetDataPage(page, 0, page.TrackMode());
    if (!WritePage(page)) {
        // The retry flips the packet size: a page holding 16 is retried with 0, and one holding 0
        // is retried with 16.
        page.SetPacketSize(page.PacketSize() != 0 ? 0 : 16);
        page.SetBufe(true);
        if (!WritePage(page))
            return Refuse(EVT_WARNING, p, "Can't set write parameters mode page. %s");
    }
    return Succeed(first_ + total_, kModeDvdRam);
}

bool TWriteEngine::SetupDvdRwRestricted() {
    if (!SessionCheck(""))
        return false;
    const uint8_t firstTrack = FirstTrackOfLastSession();
    // This first_ is overwritten with 0 after the ready check. The run therefore always starts at
    // 0, and the end sector is total_.
    first_ = TrackStart(firstTrack).value_or(0);
    if (!Ready(5))
        return Refuse(EVT_ERROR, "", "Device is not ready to write - %s");
    first_ = 0;
    (void)SetDvdSpeed(kLookUpEnd);
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_ERROR, "", "Can't read write parameters mode page. %s");
    clock_.Sleep(100ms);
    if (!Ready(5))
        return false;
    page.SetMultiSession(MultiSessionField());
    SetDataPage(page, 0, 5);
    if (!WritePage(page)) {
        // The retry changes only the write type, to 2, and keeps every other field of the first
        // attempt.
        page.SetWriteType(2);
        if (!WritePage(page))
            return Refuse(EVT_ERROR, "", "Can't set write parameters mode page. %s");
    }
    // The time stamp is recorded on the medium: it goes out with the write.
    return SucceedOnceCommitted(total_, kModeDvdRw, [this] {
        (void)SendTimeStamp();
        return true;
    });
}

bool TWriteEngine::SetupDvdRwSequential() {
    if (!Ready(2))
        return Refuse(EVT_ERROR, "", "Device is not ready to write - %s");
    device::TDiscInformation disc(*drive_);
    (void)disc.Read();
    (void)TrackStart(255);
    (void)TrackStart(1);
    (void)Ready(5);
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_ERROR, "", "Can't read write parameters mode page. %s");
    page.SetMultiSession(MultiSessionField());
    // Sequential DVD-RW writes with fixed 16-sector packets and session format 0. The disc and
    // track reads above only query the drive; their results are discarded.
    page.SetPacketSize(16);
    page.SetSessionFormat(0);
    SetDataPage(page, 0, 5);
    if (!WritePage(page))
        return Refuse(EVT_ERROR, "", "Can't set write parameters mode page. %s");
    (void)SetDvdSpeed(kLookUpEnd);
    (void)TrackStart(1);
    first_ = 0;
    return SucceedOnceCommitted(total_, kModeDvdRwSeq, [this] {
        (void)SendTimeStamp();
        return true;
    });
}

bool TWriteEngine::SetupDvdPlusRw() {
    // DVD+RW always starts at 0 with multi-session 0. No step changes the medium, so the set-up
    // succeeds without a commit step.
    if (!Ready(8))
        return Refuse(EVT_ERROR, "", "Unit not ready. %s");
    first_ = 0;
    (void)SetDvdSpeed(kLookUpEnd);
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_ERROR, "", "Can't read write parameters mode page. %s");
    if (!Ready(5))
        return false;
    page.SetMultiSession(0);
    SetDataPage(page, 2, 4);
    if (!WritePage(page))
        return Refuse(EVT_ERROR, "", "Can't set write parameters mode page. %s");
    return Succeed(first_ + total_, kModeDvdPlusRw);
}

bool TWriteEngine::SetupDvdPlusR() {
    if (!Ready(0))
        return Refuse(EVT_ERROR, "", "Unit not ready. %s");
    first_ = 0;
    if (!SessionCheck("", EVT_ERROR))
        return false;
    const uint8_t firstTrack = FirstTrackOfLastSession();
    const auto start = TrackStart(firstTrack);
    // The start of the last session's first track is used only on a disc with more than one
    // session, and only when it can be read; otherwise the write starts at 0. A failed cache flush
    // only logs a warning.
    if (sessions_ > 1 && start)
        first_ = *start;
    if (!SynchronizeCache())
        (void)Refuse(EVT_WARNING, "", "synchronizing cache failed. %s");
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_ERROR, "", "Can't read write parameters mode page. %s");
    page.SetMultiSession(MultiSessionField());
    SetDataPage(page, 2, 4);
    if (!WritePage(page))
        return Refuse(EVT_ERROR, "", "Can't set write parameters mode page. %s");
    (void)SetDvdSpeed(kLookUpEnd);
    return Succeed(first_ + total_, kModeDvdPlusR);
}

// No write parameters page is sent for DVD+R DL. bufe_ is set to true only after the layer change
// succeeds at commit. A refused layer size cancels the job before anything has been written.
bool TWriteEngine::SetupDvdPlusRDl() {
    (void)Ready(0);
    first_ = 0;
    if (!SessionCheck(""))
        return false;
    const uint8_t firstTrack = FirstTrackOfLastSession();
    first_ = TrackStart(firstTrack).value_or(0);
    if (!SynchronizeCache())
        (void)Refuse(EVT_WARNING, "", "synchronizing cache failed. %s");
    (void)SetDvdSpeed(kLookUpEnd);
    return SucceedOnceCommitted(first_ + total_, kModeDlDvdPlusR, [this] {
        std::string where;
        if (!SendLayerChange(where)) {
            Log(EVT_ERROR, "Failed to set layer change to " + where + " - " + SenseText());
            Log(EVT_ERROR, "Write cancelled, Your media is still usable.");
            return false;
        }
        Log(EVT_INFO, "Layer change set to " + where);
        bufe_ = true;
        return true;
    });
}

// BD does not use SetDataPage, so the write type and track mode stay as the drive reported them.
// BD-RE skips the session check and starts at 0. BD-R reads disc information only when there is
// more than one session, because of the short-circuit in the condition.
bool TWriteEngine::SetupBd(bool rewritable) {
    if (!Ready(0))
        return Refuse(EVT_ERROR, "", "Unit not ready. %s");
    first_ = 0;
    if (!rewritable) {
        if (!SessionCheck("", EVT_ERROR))
            return false;
        device::TDiscInformation disc(*drive_);
        if (sessions_ > 1 && disc.Read())
            first_ = TrackStart(disc.FirstTrackInLastSession()).value_or(0);
    }
    if (!SynchronizeCache())
        (void)Refuse(EVT_WARNING, "", "synchronizing cache failed. %s");
    TModePage5 page(*drive_);
    if (!page.Read())
        return Refuse(EVT_ERROR, "", "Can't read write parameters mode page. %s");
    page.SetTestWrite(false);
    page.SetMultiSession(MultiSessionField());
    page.SetBufe(true);
    if (!WritePage(page))
        return Refuse(EVT_ERROR, "", "Can't set write parameters mode page. %s");
    (void)SetDvdSpeed(kLookUpEnd);
    return Succeed(first_ + total_, rewritable ? kModeBdRe : kModeBdR);
}

bool TWriteEngine::SetupHdBurn() {
    device::TATIPReader atip(*drive_);
    device::TGetPerformance performance(*drive_);
    // If either the ATIP or the performance read fails, the set-up returns false without logging
    // anything.
    if (!atip.Read() || !performance.Read())
        return false;
    TModePage5 page(*drive_);
    (void)page.Read();
    page.SetSessionFormat(0);
    page.SetMultiSession(MultiSessionField());
    page.SetByte4Bit7(true);
    SetDataPage(page, 1, 4);
    if (!WritePage(page))
        return Refuse(EVT_ERROR, "", "Can't set write parameters mode page. %s");
    (void)SetCdSpeed();
    // The commit ignores both the time stamp and the reservation results and always succeeds. The
    // write is recorded with the CD TAO mode code.
    return SucceedOnceCommitted(first_ + total_, kModeCdTao, [this] {
        (void)SendTimeStamp();
        (void)ReserveTrack();
        return true;
    });
}

void TWriteEngine::ReadDvdStructure() {
    // The structure is read into a local object and the result is discarded, so nothing is kept
    // from this call.
    device::TDvdStructure00h structure(*drive_);
    (void)structure.Read();
}

bool TWriteEngine::SendTimeStamp() {
    // In this file, every call to SendTimeStamp sits inside a commit lambda, so the stamp is only
    // sent at CommitSetup.
    return TDvdSetTimeStamp(*drive_).Send();
}

}  // namespace arv::engine
