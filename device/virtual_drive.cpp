// A virtual DVD writer that keeps its state and medium in a folder.

#include "device/virtual_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>

#include "core/engine_utils.h"
#include "core/unicode_utils.h"
#include "core/wfile_stream.h"
#include "device/virtual_drive_commands.h"
#include "device/virtual_drive_folders.h"
#include "platform/debug_output.h"
#include "platform/unique_fd.h"

namespace arv::device {

namespace fs = std::filesystem;
using vdrive::CommandContext;

namespace {

constexpr const char* kStateFile = "state";
constexpr const char* kLockFile = "lock";
constexpr const char* kClaimFile = "claim";  // held while a program has the medium for writing
constexpr uint16_t kHostNoConnect = 0x01;    // the device is not there (DID_NO_CONNECT)
constexpr uint16_t kHostTimedOut = 0x03;     // the adapter gave up waiting (DID_TIME_OUT)

// How long a program that only looks at a drive (who it is, what it can do,
// its state) waits for another program's command to end before it answers
// from what the drive's folder holds.
constexpr std::chrono::milliseconds kLookPatience{250};

// The drive's lock file, opened for one hold of its lock. Opened here only.
platform::LockFd OpenLockFile(const fs::path& folder) {
    return platform::LockFd::Open(folder / kLockFile, O_RDWR | O_CREAT);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EVirtualDriveError(std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteTextAtomically(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        const int error = errno;
        std::error_code ec;
        fs::remove(temporary, ec);
        throw EVirtualDriveError("cannot write " + temporary.string() + ": " +
                                 std::strerror(error));
    }
    out.close();
    fs::rename(temporary, path);
}

// A text the drive answers in INQUIRY, in a field of width characters: a
// drive answers printable ASCII there, so a longer text or another character
// (a line feed would also break the state file) is refused, never cut.
void CheckInquiryText(std::string_view what, const std::string& text, size_t width) {
    const bool printable = std::all_of(text.begin(), text.end(),
                                       [](unsigned char ch) { return ch >= 0x20 && ch < 0x7F; });
    if (!printable || text.size() > width)
        throw EVirtualDriveError("the " + std::string(what) + " \"" + text +
                                 "\" is not a text of at most " + std::to_string(width) +
                                 " printable ASCII characters");
}

// Commands a drive answers while a long operation runs or without a medium.
bool AnsweredWhileBusy(uint8_t op) {
    switch (op) {
        case 0x03:
        case 0x12:
        case 0x1A:
        case 0x46:
        case 0x4A:
        case 0x5A:
        case 0xBB:
        case 0xB6:
        case 0xAC:
        case 0x1B:
        case 0x1E:
        case 0x23:
        case 0xFA:
        case 0xF9:
        case 0x5C:
        case 0x15:
        case 0x55:
            return true;
        default:
            return false;
    }
}

bool NeedsMedium(uint8_t op) {
    switch (op) {
        case 0x00:
        case 0x25:
        case 0x28:
        case 0xA8:
        case 0x2A:
        case 0xAA:
        case 0x35:
        case 0x43:
        case 0x51:
        case 0x52:
        case 0x53:
        case 0x5B:
        case 0xA1:
        case 0x04:
        case 0xAD:
        case 0xBF:
        case 0x01:
            return true;
        default:
            return false;
    }
}

using Handler = void (*)(CommandContext&);

Handler HandlerFor(uint8_t op) {
    using namespace vdrive;
    switch (op) {
        case 0x01:
            return [](CommandContext&) {};  // REZERO UNIT: nothing to move
        case 0x04:
            return AnswerFormatUnit;
        case 0x12:
            return AnswerInquiry;
        case 0x15:
        case 0x55:
            return AnswerModeSelect;
        case 0x1A:
        case 0x5A:
            return AnswerModeSense;
        case 0x23:
            return AnswerReadFormatCapacities;
        case 0x25:
            return AnswerReadCapacity;
        case 0x28:
        case 0xA8:
            return AnswerRead;
        case 0x2A:
        case 0xAA:
            return AnswerWrite;
        case 0x35:
            return AnswerSynchronizeCache;
        case 0x43:
            return AnswerReadToc;
        case 0x46:
            return AnswerGetConfiguration;
        case 0x51:
            return AnswerReadDiscInformation;
        case 0x52:
            return AnswerReadTrackInformation;
        case 0x53:
            return AnswerReserveTrack;
        case 0x5B:
            return AnswerCloseTrackSession;
        case 0x5C:
            return AnswerReadBufferCapacity;
        case 0xA1:
            return AnswerBlank;
        case 0xAC:
            return AnswerGetPerformance;
        case 0xAD:
            return AnswerReadDvdStructure;
        case 0xB6:
            return AnswerSetStreaming;
        case 0xBB:
            return AnswerSetCdSpeed;
        case 0xBF:
            return AnswerSendDvdStructure;
        case 0xF9:
            return AnswerVendorSetBookType;
        case 0xFA:
            return AnswerVendorGetBookType;
        default:
            return nullptr;
    }
}

// Runs a command's answer. Sectors the image would not take or give become a
// medium error at the first sector of the command, as a drive reports a bad
// block; returns what failed, for the log.
std::optional<std::string> AnswerWithMedium(Handler handler, CommandContext& c) {
    try {
        handler(c);
        return std::nullopt;
    } catch (const vdrive::EMediumIoError& e) {
        c.Fail(e.Key(), e.Asc(), e.Ascq());
        c.information = e.Lba();
        c.dataIn.clear();
        return e.what();
    }
}

// Fixed-format sense data, 18 bytes; the information field, when given,
// holds the sector a medium error is at.
void FillSense(ScsiOutcome& out, uint8_t key, uint8_t asc, uint8_t ascq,
               std::optional<uint16_t> progress, std::optional<uint32_t> information = {}) {
    out.sense.fill(0);
    out.sense[0] = 0x70;
    out.sense[2] = key;
    if (information) {
        out.sense[0] |= 0x80;  // valid
        PutBigEndian32(*information, &out.sense[3]);
    }
    out.sense[7] = 10;
    out.sense[12] = asc;
    out.sense[13] = ascq;
    if (progress) {
        out.sense[15] = 0x80;
        out.sense[16] = uint8_t(*progress >> 8);
        out.sense[17] = uint8_t(*progress);
    }
    out.senseLength = 18;
}

// A drive whose folder or medium image failed it is gone from the bus, as a
// drive that is no longer connected; its sense names the fault as the drive's
// own (hardware error, logical unit failure), so the host can say more than
// that nothing answered.
ScsiOutcome DriveGone(size_t dataBytes) {
    ScsiOutcome out{.transportOk = true,
                    .scsiStatus = kScsiStatusCheckCondition,
                    .hostStatus = kHostNoConnect,
                    .driverStatus = ScsiOutcome::kDriverSense};
    FillSense(out, 0x04, 0x3E, 0x01, std::nullopt);
    out.residual = dataBytes;
    return out;
}

uint16_t LongOpProgress(const VirtualDriveState& s, int64_t now) {
    if (s.longOpDurationMs <= 0)
        return 0xFFFF;
    const int64_t done = std::clamp<int64_t>(now - s.longOpStartMs, 0, s.longOpDurationMs);
    return uint16_t(std::min<int64_t>(done * 65536 / s.longOpDurationMs, 0xFFFF));
}

// The "current" sense a drive reports to REQUEST SENSE and to commands it
// cannot run now: a long operation, no medium, a medium change.
bool CurrentCondition(const VirtualDriveState& s, int64_t now, uint8_t op, CommandContext& c) {
    if (s.longOp != LongOpKind::None) {
        c.Fail(0x02, 0x04, s.longOp == LongOpKind::Format ? 0x04 : 0x07);
        c.progress = LongOpProgress(s, now);
        return true;
    }
    if (!s.LoadedMedium() && (NeedsMedium(op) || op == 0x03)) {
        c.Fail(0x02, 0x3A, s.trayOpen ? 0x02 : 0x01);
        return true;
    }
    return false;
}

const FaultRule* MatchingFault(const VirtualDriveState& s, uint8_t op, uint32_t occurrence) {
    for (const auto& rule : s.faults)
        if (rule.opcode == op && (rule.nth == 0 || rule.nth == occurrence))
            return &rule;
    return nullptr;
}

// Commands that programs listing drives send to every drive, answered from
// the state alone: who the drive is and what it can do.
bool AnswersWhoItIs(uint8_t op) {
    return op == 0x12 || op == 0x1A || op == 0x5A;
}

// Puts a command's answer into the outcome: its sense, or the data it moved.
void Conclude(const ScsiRequest& request, const CommandContext& c, const FaultRule* fault,
              ScsiOutcome& outcome) {
    if (c.check) {
        outcome.scsiStatus = kScsiStatusCheckCondition;
        outcome.driverStatus = ScsiOutcome::kDriverSense;
        FillSense(outcome, c.key, c.asc, c.ascq, c.progress, c.information);
        outcome.residual = request.data.size();
        return;
    }
    size_t moved = request.direction == DataDirection::In
                       ? std::min(c.dataIn.size(), request.data.size())
                       : request.data.size();
    if (fault && fault->action == FaultRule::Action::ShortTransfer)
        moved = std::min<size_t>(moved, fault->value);
    if (request.direction == DataDirection::In)
        std::copy_n(c.dataIn.begin(), moved, request.data.begin());
    outcome.residual = request.data.size() - moved;
}

void AnswerGetEventStatus(CommandContext& c) {
    if (!(c.Cdb(1) & 0x01)) {  // only polled operation
        c.InvalidField();
        return;
    }
    std::vector<uint8_t> out(4, 0);
    out[3] = 0x10;  // media class supported
    if (c.Cdb(4) & 0x10) {
        out[2] = 0x04;
        out.resize(8, 0);
        out[4] = c.state.mediaEvent;
        out[5] = uint8_t((c.state.medium && !c.state.trayOpen ? 0x02 : 0) |
                         (c.state.trayOpen ? 0x01 : 0));
        c.state.mediaEvent = 0;
    } else {
        out[2] = 0x80;  // no event class asked is available
    }
    out[1] = uint8_t(out.size() - 2);
    c.dataIn = std::move(out);
}

void PreventOrAllowRemoval(VirtualDriveState& s, bool prevent, const platform::ProcessMark& by) {
    s.preventRemoval = prevent;
    if (!prevent)
        s.preventHolders.clear();
    else if (std::find(s.preventHolders.begin(), s.preventHolders.end(), by) ==
             s.preventHolders.end())
        s.preventHolders.push_back(by);
}

// The kernel allows removal again once the last program that prevented it
// has closed the drive, however it ended; a prevention whose processes have
// all ended (or that names none) goes the same way here.
void DropPreventionOfEndedProcesses(VirtualDriveState& s, const platform::ProcessMark& self) {
    if (!s.preventRemoval && s.preventHolders.empty())
        return;
    // This process runs: no need to look its holders up for every command it sends.
    if (std::find(s.preventHolders.begin(), s.preventHolders.end(), self) != s.preventHolders.end())
        return;
    std::erase_if(s.preventHolders,
                  [](const platform::ProcessMark& mark) { return !platform::IsRunning(mark); });
    if (s.preventHolders.empty())
        s.preventRemoval = false;
}

void AnswerStartStop(CommandContext& c) {
    const bool loadEject = c.Cdb(4) & 0x02;
    const bool start = c.Cdb(4) & 0x01;
    if (!loadEject)
        return;  // spin up or down: nothing turns here
    if (!start) {
        if (c.state.preventRemoval) {
            c.Fail(0x05, 0x53, 0x02);
            return;
        }
        c.state.trayOpen = true;
        if (c.state.medium)
            c.state.mediaEvent = 0x03;
        return;
    }
    if (c.state.trayOpen) {
        c.state.trayOpen = false;
        if (c.state.medium) {
            c.state.unitAttention = true;
            c.state.mediaEvent = 0x02;
        }
    }
}

}  // namespace

int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

VirtualDrive::VirtualDrive(fs::path folder, VirtualClock clock)
    : folder_(std::move(folder)),
      clock_(std::move(clock)),
      unit_tag_(UnitTag(folder_)),
      self_(platform::CurrentProcessMark()) {
    if (!IsDriveFolder(folder_))
        throw EVirtualDriveError("not a virtual drive: " + folder_.string());
    Load();
}

std::string VirtualDrive::UnitTag(const fs::path& folder) {
    // FNV-1a of the folder's absolute path: drives made alike in two drive
    // folders differ by it, as two real drives of one model do by their unit.
    std::error_code ec;
    const std::string path = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
    uint32_t hash = 2166136261u;
    for (unsigned char c : path)
        hash = (hash ^ c) * 16777619u;
    char tag[9];
    std::snprintf(tag, sizeof tag, "V%07X", hash & 0x0FFFFFFFu);
    return tag;
}

bool VirtualDrive::IsDriveFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kStateFile, ec);
}

void VirtualDrive::Create(const fs::path& folder, const std::string& vendor,
                          const std::string& product, const std::string& revision) {
    CheckInquiryText("vendor", vendor, 8);
    CheckInquiryText("product", product, 16);
    CheckInquiryText("revision", revision, 4);
    fs::path drive = fs::absolute(folder).lexically_normal();
    if (!drive.has_filename())  // "name/"
        drive = drive.parent_path();
    fs::create_directories(drive.parent_path());
    // No other drive made at the same time may choose the same letter.
    const platform::LockFd rootHeld = HoldDriveRoot(drive.parent_path());
    fs::create_directories(drive);
    AssignDriveLetter(drive);  // before the drive is seen
    VirtualDriveState state;
    state.vendor = vendor;
    state.product = product;
    state.revision = revision;
    WriteTextAtomically(drive / kStateFile, SerializeState(state));
}

VirtualDriveState VirtualDrive::ReadState(const fs::path& folder) {
    // Written whole under a new name and renamed into place, it reads whole
    // without the drive's lock.
    const fs::path path = folder / kStateFile;
    try {
        return ParseState(ReadText(path));
    } catch (const EVirtualDriveError& e) {
        throw EVirtualDriveError("the state file " + path.string() + " does not read: " + e.what());
    }
}

void VirtualDrive::Load() {
    state_ = ReadState(folder_);
}

void VirtualDrive::Save() {
    WriteTextAtomically(folder_ / kStateFile, SerializeState(state_));
}

// Runs f with the folder locked against other processes and the state fresh
// from the file; the state is written back when f changed it (also when f
// throws), so that a state file that cannot be written is an error of the
// call, never of a destructor.
template <typename F>
auto VirtualDrive::Locked(F&& f) {
    std::lock_guard guard(mutex_);
    const platform::LockFd lock = TakeLock(std::nullopt);
    return WithState(std::forward<F>(f));
}

template <typename F>
bool VirtualDrive::LockedWithin(std::chrono::milliseconds patience, F&& f) {
    std::lock_guard guard(mutex_);
    const platform::LockFd lock = TakeLock(patience);
    if (!lock.valid())
        return false;
    WithState(std::forward<F>(f));
    return true;
}

platform::LockFd VirtualDrive::TakeLock(std::optional<std::chrono::milliseconds> patience) {
    const auto failed = [&] {
        return EVirtualDriveError("cannot lock the drive folder " + folder_.string() + ": " +
                                  std::strerror(errno));
    };
    platform::LockFd lock = OpenLockFile(folder_);
    if (!lock.valid())
        throw failed();
    if (!patience) {
        if (::flock(lock.get(), LOCK_EX) != 0)
            throw failed();
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + *patience;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            throw failed();
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lock;
}

template <typename F>
auto VirtualDrive::WithState(F&& f) {
    Load();
    const std::string before = SerializeState(state_);
    DropPreventionOfEndedProcesses(state_, self_);
    const auto saveIfChanged = [&] {
        if (SerializeState(state_) != before)
            Save();
    };
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            f();
            saveIfChanged();
        } else {
            auto result = f();
            saveIfChanged();
            return result;
        }
    } catch (const EVirtualDriveError&) {
        saveIfChanged();  // what f changed before it failed still counts
        throw;
    }
}

std::optional<std::string> VirtualDrive::WhyUnusable(const fs::path& folder) {
    try {
        VirtualDrive drive(folder);
        // Locks the folder and looks at the medium as every command does; a
        // drive that another program keeps busy is in use, not unusable.
        (void)drive.LockedWithin(kLookPatience, [&] {
            if (auto& medium = drive.state_.medium)
                (void)vdrive::SectorImage::Open(drive.ImagePath(), *medium,
                                                vdrive::ImageAccess::Read, drive.MediumHold());
        });
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

ScsiOutcome VirtualDrive::Execute(const ScsiRequest& request) {
    ScsiOutcome outcome;
    if (request.cdb.empty())
        return outcome;  // nothing a device could be sent
    std::optional<FaultRule> stall;
    try {
        ExecuteLocked(request, outcome, stall);
    } catch (const std::exception& e) {
        // The folder vanished, filled up or was spoilt, or the medium's image
        // is no longer the medium's: to the host that is a drive gone from
        // the bus, not an error of its own code.
        Report(" does not answer: " + std::string(e.what()));
        return DriveGone(request.data.size());
    }
    if (stall)  // the drive answers late, outside the folder lock
        std::this_thread::sleep_for(
            std::min(std::chrono::milliseconds(stall->value), request.timeout));
    return outcome;
}

void VirtualDrive::Report(const std::string& failure) {
    std::lock_guard guard(report_mutex_);
    if (failure == last_failure_)
        return;
    last_failure_ = failure;
    // The host learns only a sense code: the cause goes to standard error.
    platform::OutputErrorString("Virtual drive " + folder_.string() + failure);
}

void VirtualDrive::ExecuteLocked(const ScsiRequest& request, ScsiOutcome& outcome,
                                 std::optional<FaultRule>& stall) {
    const auto run = [&] { RunCommand(request, outcome, stall); };
    // Who the drive is and what it can do is asked of every drive by a
    // program that lists them: one whose lock another program keeps answers
    // from its folder instead of holding up the list.
    if (AnswersWhoItIs(request.cdb[0])) {
        if (!LockedWithin(kLookPatience, run))
            AnswerFromFolder(request, outcome);
        return;
    }
    Locked(run);
}

void VirtualDrive::RunCommand(const ScsiRequest& request, ScsiOutcome& outcome,
                              std::optional<FaultRule>& stall) {
    const uint8_t op = request.cdb[0];
    const int64_t now = clock_();
    auto& s = state_;
    // Every command first finds out whether the drive still has its medium.
    const vdrive::SectorImage image =
        s.medium ? vdrive::SectorImage::Open(ImagePath(), *s.medium, vdrive::ImageAccess::ReadWrite,
                                             MediumHold())
                 : vdrive::SectorImage();
    const uint32_t occurrence = ++s.commandCounts[op];
    const FaultRule* fault = MatchingFault(s, op, occurrence);
    if (s.longOp != LongOpKind::None && now >= s.longOpStartMs + s.longOpDurationMs)
        s.longOp = LongOpKind::None;

    CommandContext c{.cdb = request.cdb,
                     .direction = request.direction,
                     .data = request.data,
                     .state = s,
                     .image = image,
                     .nowMs = now,
                     .unitTag = unit_tag_};
    outcome.transportOk = true;
    if (fault && fault->action == FaultRule::Action::Stall) {
        stall = *fault;
        if (std::chrono::milliseconds(fault->value) >= request.timeout) {
            outcome.hostStatus = kHostTimedOut;
            return;
        }
    }
    if (fault && fault->action == FaultRule::Action::Sense) {
        c.Fail(fault->key, fault->asc, fault->ascq);
    } else if (op == 0x03) {  // REQUEST SENSE reports the current condition
        CommandContext current{.cdb = request.cdb, .state = s, .image = image};
        if (!CurrentCondition(s, now, op, current) && s.unitAttention) {
            current.Fail(0x06, 0x28, 0x00);
            s.unitAttention = false;
        }
        ScsiOutcome sense;
        FillSense(sense, current.key, current.asc, current.ascq, current.progress);
        c.dataIn.assign(sense.sense.begin(), sense.sense.begin() + 18);
    } else if (!AnsweredWhileBusy(op) && CurrentCondition(s, now, op, c)) {
        // not ready: the condition is the answer
    } else if (op == 0x00) {
        if (s.unitAttention) {
            c.Fail(0x06, 0x28, 0x00);
            s.unitAttention = false;
        }
    } else if (op == 0x1B) {
        AnswerStartStop(c);
    } else if (op == 0x1E) {
        PreventOrAllowRemoval(s, c.Cdb(4) & 0x01, self_);
    } else if (op == 0x4A) {
        AnswerGetEventStatus(c);
    } else if (Handler handler = HandlerFor(op)) {
        if (NeedsMedium(op) && !s.LoadedMedium())
            c.Fail(0x02, 0x3A, s.trayOpen ? 0x02 : 0x01);
        else if (auto failure = AnswerWithMedium(handler, c))
            Report(": " + *failure);
    } else {
        c.Fail(0x05, 0x20, 0x00);
    }
    // What the command did reached the medium only if its image is still
    // the one opened: a file put in its place meanwhile is no disc written.
    if (s.medium)
        image.Settle(*s.medium);
    Conclude(request, c, fault, outcome);
}

void VirtualDrive::AnswerFromFolder(const ScsiRequest& request, ScsiOutcome& outcome) {
    VirtualDriveState s = ReadState(folder_);
    const vdrive::SectorImage noImage;
    CommandContext c{.cdb = request.cdb,
                     .direction = request.direction,
                     .data = request.data,
                     .state = s,
                     .image = noImage,
                     .nowMs = clock_(),
                     .unitTag = unit_tag_};
    outcome.transportOk = true;
    HandlerFor(request.cdb[0])(c);
    Conclude(request, c, nullptr, outcome);
}

void VirtualDrive::InsertMedium(MediumKind kind, const fs::path& romImage) {
    MediumState m{.kind = kind};
    const auto& t = TraitsOf(kind);
    m.bookType = t.bookType;
    m.formatted = t.rewritable && !t.needsFormat && !t.erasable;
    // As at a real drive: no medium goes in while the one inside is held.
    const auto refuseWhileHeld = [&] {
        if (state_.preventRemoval)
            throw EVirtualDriveError("the host prevents medium removal");
    };
    platform::UniqueFd pressed;  // refused before the medium inside goes
    std::optional<vdrive::SectorImage> made;
    if (kind == MediumKind::DvdRom) {
        pressed = vdrive::OpenPressedImage(romImage, LargestCapacity(t.family), m.romSectors);
        Locked(refuseWhileHeld);
        // The user's image may be large or slow: pressed before the drive is
        // locked, into a file that takes the image's name once it is whole.
        made = vdrive::SectorImage::CreateUnnamed(ImagePath(), m);
        if (made)
            made->Press(pressed.get(), romImage, m.romSectors);
    }
    Locked([&] {
        refuseWhileHeld();
        state_.medium.reset();
        if (made) {
            made->PutInPlace();
        } else {
            made = vdrive::SectorImage::Create(ImagePath(), m);
            if (pressed.valid())  // where no file can be made without a name
                made->Press(pressed.get(), romImage, m.romSectors);
        }
        const vdrive::SectorImage& image = *made;
        image.Settle(m);
        state_.medium = m;
        state_.trayOpen = false;
        state_.unitAttention = true;
        state_.mediaEvent = 0x02;
        state_.longOp = LongOpKind::None;
    });
}

bool VirtualDrive::EjectMedium() {
    return Locked([&] {
        if (state_.preventRemoval)
            return false;
        state_.trayOpen = true;
        state_.medium.reset();
        state_.mediaEvent = 0x03;
        std::error_code ec;
        fs::remove(ImagePath(), ec);  // a link in its place goes, never what it leads to
        return true;
    });
}

bool VirtualDrive::VolumeInUse() {
    try {
        return Locked([&] { return state_.medium && state_.medium->mounted; });
    } catch (const std::exception& e) {
        Report(" does not answer: " + std::string(e.what()));  // nor will the commands that follow
        return false;
    }
}

bool VirtualDrive::ClaimVolume() {
    try {
        // With the folder locked, so that no command looking at the claim
        // meanwhile makes it fail.
        return Locked([&] {
            if (state_.medium && state_.medium->mounted)
                return false;
            if (claim_.valid())
                return true;
            if (!TakeClaim())
                return false;
            // A job takes the medium as the folder holds it when the job starts;
            // one that is no image of it fails the job's commands, which say why.
            if (state_.medium) {
                try {
                    (void)vdrive::SectorImage::Open(ImagePath(), *state_.medium,
                                                    vdrive::ImageAccess::Read,
                                                    vdrive::ImageHold::AtRest);
                } catch (const EVirtualDriveError& e) {
                    Report(" does not answer: " + std::string(e.what()));
                }
            }
            return true;
        });
    } catch (const std::exception& e) {
        Report(" does not answer: " + std::string(e.what()));  // nor will the commands that follow
        std::lock_guard guard(mutex_);
        return claim_.valid() || TakeClaim();
    }
}

platform::LockFd VirtualDrive::OpenClaimFile(int access) const {
    const int create = access == O_RDONLY ? 0 : O_CREAT;
    return platform::LockFd::Open(folder_ / kClaimFile, access | create);
}

bool VirtualDrive::TakeClaim() {
    // In the drive's own folder, whatever name reached it; the kernel lets go
    // of the lock when the claiming process ends, however it ends.
    platform::LockFd claim = OpenClaimFile(O_RDWR);
    if (!claim.valid() || ::flock(claim.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    claim_ = std::move(claim);
    return true;
}

vdrive::ImageHold VirtualDrive::MediumHold() {
    if (claim_.valid() || state_.preventRemoval)
        return vdrive::ImageHold::ForJob;
    // Another program's claim excludes a shared lock; this one is let go at once.
    const platform::LockFd claim = OpenClaimFile(O_RDONLY);
    if (!claim.valid())  // never claimed, or guarded when it cannot be told
        return errno == ENOENT ? vdrive::ImageHold::AtRest : vdrive::ImageHold::ForJob;
    return ::flock(claim.get(), LOCK_SH | LOCK_NB) == 0 ? vdrive::ImageHold::AtRest
                                                        : vdrive::ImageHold::ForJob;
}

std::optional<std::string> VirtualDrive::OthersUse() const {
    if (claim_.valid())
        return std::nullopt;  // this handle's own
    // Probes that are let go at once; every claim is taken with the folder
    // locked, so none of them is refused for a probe.
    const platform::LockFd claim = OpenClaimFile(O_RDONLY);
    if (!claim.valid())
        return std::nullopt;
    if (::flock(claim.get(), LOCK_SH | LOCK_NB) != 0)
        return "its medium is being written by another program";
    if (::flock(claim.get(), LOCK_EX | LOCK_NB) != 0)
        return "its medium is being copied out by another program";
    return std::nullopt;
}

VirtualDrive::Glance VirtualDrive::StateAtAGlance() {
    Glance glance;
    if (LockedWithin(kLookPatience, [&] {
            glance.state = state_;
            glance.busy = OthersUse();
        }))
        return glance;
    glance.state = ReadState(folder_);
    glance.busy = "another program holds its lock";
    return glance;
}

void VirtualDrive::ReleaseVolume() {
    std::lock_guard guard(mutex_);
    claim_.reset();
}

bool VirtualDrive::SetMounted(bool mounted) {
    return Locked([&] {
        if (!state_.LoadedMedium())
            return false;
        state_.medium->mounted = mounted;
        return true;
    });
}

void VirtualDrive::SetOperationTimes(int64_t blankMs, int64_t formatMs, int64_t closeMs,
                                     int64_t syncMs) {
    for (const int64_t ms : {blankMs, formatMs, closeMs, syncMs})
        if (ms < 0 || ms > kLongestOperationMs)
            throw EVirtualDriveError("an operation time of " + std::to_string(ms) +
                                     " ms is not one from 0 to " +
                                     std::to_string(kLongestOperationMs));
    Locked([&] {
        state_.blankMs = blankMs;
        state_.formatMs = formatMs;
        state_.closeMs = closeMs;
        state_.syncMs = syncMs;
    });
}

void VirtualDrive::AddFault(const FaultRule& rule) {
    Locked([&] { state_.faults.push_back(rule); });
}

void VirtualDrive::ClearFaults() {
    Locked([&] {
        state_.faults.clear();
        state_.commandCounts.clear();
    });
}

VirtualDriveState VirtualDrive::State() {
    return Locked([&] { return state_; });
}

platform::LockFd VirtualDrive::HoldAgainstWriters() {
    if (claim_.valid())
        return {};  // this handle writes it itself
    platform::LockFd held = OpenClaimFile(O_RDWR);
    if (held.valid() && ::flock(held.get(), LOCK_SH | LOCK_NB) == 0)
        return held;
    if (held.valid() && errno == EWOULDBLOCK)
        throw EVirtualDriveError("the medium in the drive " + folder_.string() +
                                 " is being written by another program");
    throw EVirtualDriveError("cannot lock the drive folder " + folder_.string() + ": " +
                             std::strerror(errno));
}

void VirtualDrive::ReadRecordedMedium(const std::function<void(TStream&)>& read) {
    platform::LockFd held;
    vdrive::SectorImage image;
    MediumState taken;
    Locked([&] {
        if (!state_.medium)
            throw EVirtualDriveError("the drive " + folder_.string() + " holds no medium");
        held = HoldAgainstWriters();
        // Never zeros, nor another file, in place of what the medium holds.
        image = vdrive::SectorImage::Open(ImagePath(), *state_.medium, vdrive::ImageAccess::Read,
                                          MediumHold());
        taken = *state_.medium;
    });
    // The reader may take its time (a slow disk, a pipe): the drive is locked
    // for each piece only, as for a READ, and the medium must stay the one
    // whose copy began.
    vdrive::SectorImageStream medium(
        taken.RecordedSectors(), [&](uint64_t offset, std::span<uint8_t> piece) {
            Locked([&] {
                const auto& now = state_.medium;
                if (!now || now->image != taken.image || now->imageAsLeft != taken.imageAsLeft ||
                    now->RecordedSectors() != taken.RecordedSectors() || !now->lost.empty())
                    throw EVirtualDriveError("the medium in the drive " + folder_.string() +
                                             " changed while it was copied out");
                image.ReadBytes(offset, piece);
            });
        });
    read(medium);
}

void VirtualDrive::ExtractImage(const fs::path& target) {
    ReadRecordedMedium([&](TStream& medium) {
        TWFileStream out(target, fmCreate);
        out.CopyFrom(medium, medium.Size());
    });
}

}  // namespace arv::device
