#pragma once
// A virtual DVD writer: an MMC target that keeps its state and its medium in
// a folder ("state", a text file, and "medium.img", a sparse image of
// 2048-byte sectors), so that several processes (the engine, arv-vdrive, an
// SG_IO bridge) see one drive. It answers the commands a writing program and
// the common disc tools send, refuses what the medium forbids with the sense
// a drive gives, and injects faults on request.
//
// Thread-safe: one command at a time per object, and per folder across
// processes (an flock on "lock", held for one command at a time, never while
// a user's file is opened or copied). A program that only asks who a drive
// is and what it can do, or looks at its state, never waits for another
// program that keeps the lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/stream.h"
#include "device/scsi_transport.h"
#include "device/virtual_drive_state.h"
#include "device/virtual_medium.h"
#include "platform/lock_fd.h"

namespace arv::device {

namespace vdrive {
enum class ImageHold : uint8_t;
}

// Milliseconds on a clock shared by the processes that use a drive (the wall
// clock); tests put their own in to finish long operations at once.
using VirtualClock = std::function<int64_t()>;
int64_t WallClockMs();

class VirtualDrive final : public ScsiTransport {
  public:
    // Opens the drive kept in folder; throws EVirtualDriveError when it is not
    // a drive folder or its state cannot be read.
    explicit VirtualDrive(std::filesystem::path folder, VirtualClock clock = WallClockMs);

    // Makes a new drive folder with an empty, closed tray. Throws
    // EVirtualDriveError for identity texts a drive cannot answer: more than
    // 8, 16 and 4 characters, or other than printable ASCII.
    static void Create(const std::filesystem::path& folder, const std::string& vendor,
                       const std::string& product, const std::string& revision);
    static bool IsDriveFolder(const std::filesystem::path& folder);
    // Why a drive folder cannot serve as a drive (its state does not read, it
    // cannot be locked), naming it; nothing when it can.
    static std::optional<std::string> WhyUnusable(const std::filesystem::path& folder);
    // The 8 characters the drive answers as INQUIRY's vendor-specific text: a
    // digest of its folder, so that drives alike in two folders tell apart.
    static std::string UnitTag(const std::filesystem::path& folder);

    // A folder that cannot be locked, read or written (removed, full, without
    // permission) answers as a drive gone from the bus (no longer connected,
    // with sense 04/3E/01, logical unit failure), never an exception. So does
    // a drive whose medium image is no longer the medium's: removed or cut
    // short with sectors recorded, or replaced by another file or a link.
    // Sectors the image cannot take or give are a medium error of the command
    // (03/0C/00 write error, 03/11/00 read error) at its first sector. Either
    // way the cause, with the file and the system's reason, goes once to
    // standard error.
    [[nodiscard]] ScsiOutcome Execute(const ScsiRequest& request) override;
    bool VolumeInUse() override;
    // The claim lives in the drive's folder, so a drive reached under a second
    // name (a symbolic link to its folder) is claimed once.
    [[nodiscard]] bool ClaimVolume() override;
    void ReleaseVolume() override;

    // Operator actions, as at the drive's front panel.
    // A fresh blank medium of a kind (DVD-ROM: pressed with the content of an
    // image file) in a closed tray; the host sees a medium change. Throws
    // EVirtualDriveError while the host prevents medium removal: the medium
    // in the drive cannot be taken out to make room.
    void InsertMedium(MediumKind kind, const std::filesystem::path& romImage = {});
    // Opens the tray and takes the medium out; false while the host prevents removal.
    [[nodiscard]] bool EjectMedium();
    // Another program mounts (or unmounts) the medium's file system; false
    // without a medium.
    bool SetMounted(bool mounted);
    // How long blank, format, close and cache flush run, in milliseconds, each
    // from 0 to kLongestOperationMs; throws EVirtualDriveError for another.
    static constexpr int64_t kLongestOperationMs = 31'536'000'000;  // a year
    void SetOperationTimes(int64_t blankMs, int64_t formatMs, int64_t closeMs, int64_t syncMs);
    void AddFault(const FaultRule& rule);
    void ClearFaults();

    VirtualDriveState State();
    // The state, and why the drive is busy when another program uses it: it
    // writes the medium, copies it out, or keeps the drive's lock (the state
    // is then as the drive's folder holds it). Never waits for another program.
    struct Glance {
        VirtualDriveState state;
        std::optional<std::string> busy;
    };
    Glance StateAtAGlance();
    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path ImagePath() const { return folder_ / "medium.img"; }
    // Lets read take the recorded sectors of the medium as a stream (none of
    // a blank medium), while no other program can claim it for writing. read
    // runs without the drive's lock, which each piece it takes holds as a
    // READ would. Throws EVirtualDriveError, before read runs, when the drive
    // holds no medium, another program has it claimed for writing, or its
    // image is not the medium's (lost sectors, replaced); from the stream when
    // the medium changed meanwhile (ejected, another put in, written, lost).
    void ReadRecordedMedium(const std::function<void(TStream&)>& read);
    // Copies the recorded sectors of the medium into a file, as above.
    void ExtractImage(const std::filesystem::path& target);

  private:
    // Runs f with the folder locked against other processes, waiting for the
    // lock as long as another process holds it.
    template <typename F>
    auto Locked(F&& f);
    // The same when the lock comes within patience; false, without running
    // f, when another process holds it longer.
    template <typename F>
    bool LockedWithin(std::chrono::milliseconds patience, F&& f);
    // The drive's lock, held for as long as the result lives; with patience,
    // an invalid descriptor when it did not come within it.
    platform::LockFd TakeLock(std::optional<std::chrono::milliseconds> patience);
    // Runs f with the state fresh from the file, and saves what f changed.
    template <typename F>
    auto WithState(F&& f);
    static VirtualDriveState ReadState(const std::filesystem::path& folder);
    void Load();
    void Save();
    void ExecuteLocked(const ScsiRequest& request, ScsiOutcome& outcome,
                       std::optional<FaultRule>& stall);
    // Called with the folder locked.
    void RunCommand(const ScsiRequest& request, ScsiOutcome& outcome,
                    std::optional<FaultRule>& stall);
    // Answers a command that needs the state alone from the state as the
    // folder holds it, without the lock: it is neither counted nor faulted.
    void AnswerFromFolder(const ScsiRequest& request, ScsiOutcome& outcome);
    // Says once what failed the drive, naming the file and the system's reason.
    void Report(const std::string& failure);
    // A shared hold of the claim while the medium is copied out; throws when
    // another program has the medium claimed for writing.
    platform::LockFd HoldAgainstWriters();
    // The file whose lock claims the medium, opened for reading (no file: not
    // made) or for reading and writing (made when missing).
    platform::LockFd OpenClaimFile(int access) const;
    // Claims the medium for this handle; false when another program has it.
    bool TakeClaim();
    // Why another program keeps the medium busy (writes it, copies it out);
    // nothing when none does. Called with the folder locked.
    std::optional<std::string> OthersUse() const;
    // Whether a program holds the medium for a job: this handle's or another
    // program's claim for writing, or a prevention of its removal. Called
    // with the folder locked.
    vdrive::ImageHold MediumHold();

    std::filesystem::path folder_;
    VirtualClock clock_;
    std::string unit_tag_;
    platform::ProcessMark self_;  // what a prevention of removal by this process names
    std::mutex mutex_;
    VirtualDriveState state_;
    std::mutex report_mutex_;
    std::string last_failure_;
    platform::LockFd claim_;
};

}  // namespace arv::device
