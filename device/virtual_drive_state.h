#pragma once
// What a virtual drive remembers between commands and between processes: its
// identity, tray, medium and the medium's recording state, a running long
// operation, the settings a host changed, and the faults to inject. It lives
// in the drive's folder as a small text file of "key value" lines, between a
// first and a last line of their own, so that a file cut short at any line
// tells.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/virtual_medium.h"
#include "platform/exception.h"
#include "platform/process_mark.h"

namespace arv::device {

// A virtual drive that cannot be opened, or whose state file is malformed.
class EVirtualDriveError : public Exception {
  public:
    using Exception::Exception;
};

// A fault the drive injects on the nth occurrence of a command (counted over
// the drive's life, from 1; nth 0 means every occurrence).
struct FaultRule {
    enum class Action : uint8_t { Sense, Stall, ShortTransfer };
    uint8_t opcode = 0;
    uint32_t nth = 0;
    Action action = Action::Sense;
    uint8_t key = 0, asc = 0, ascq = 0;  // Sense
    uint32_t value = 0;                  // Stall: milliseconds; ShortTransfer: bytes moved
};

enum class LongOpKind : uint8_t { None, Blank, Format, Close, Sync };

// Which file holds a medium's image: the file system's numbers for it, and
// its birth time where the file system keeps one, so that a file put in its
// place (renamed over it, or made anew with a number just freed) tells apart.
struct ImageIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bornNs = -1;  // -1: the file system keeps no birth time

    bool operator==(const ImageIdentity&) const = default;
};

// The image as the drive's own last change left it: its length and the time
// the file system gave that change. Another program that writes the file in
// place (copies an older image over it, cuts it and lets it grow back) changes
// them, so that its change is told from the drive's own without reading the
// sectors; one within the same tick of the file system's clock that keeps the
// length goes unseen.
struct ImageAsLeft {
    uint64_t bytes = 0;
    int64_t modifiedNs = 0;

    bool operator==(const ImageAsLeft&) const = default;
};

struct MediumState {
    MediumKind kind = MediumKind::DvdMinusR;
    bool formatted = false;
    // Sectors recorded from sector 0 on sequential media; on rewritable media
    // one past the highest sector written (what an extracted image holds).
    uint32_t written = 0;
    uint32_t reserved = 0;  // size of a reserved track, 0 when none
    bool trackClosed = false;
    bool discClosed = false;
    uint32_t layer0 = 0;  // layer 0 size of a dual-layer medium, 0 = not set
    uint8_t bookType = 0;
    std::string timestamp;    // last SEND DVD STRUCTURE time stamp, "YYYY-MM-DD hh:mm:ss"
    uint32_t romSectors = 0;  // DVD-ROM: sectors of the pressed content
    // Another program has the medium's file system mounted: the volume cannot
    // be locked for writing.
    bool mounted = false;
    // The file its image was recorded into, and how the drive left it; none
    // yet for a medium of an older drive state, which takes the image it finds.
    std::optional<ImageIdentity> image;
    std::optional<ImageAsLeft> imageAsLeft;
    // Why the medium is lost, when its image was replaced or changed by
    // another program while a job held the drive: what was written went
    // elsewhere, so the drive answers for no disc until a new medium goes in.
    std::string lost;

    // The sectors the medium holds from sector 0: what its image must keep
    // and what an extracted image holds.
    uint32_t RecordedSectors() const { return kind == MediumKind::DvdRom ? romSectors : written; }
    // The most sectors its image can hold.
    uint32_t Capacity() const {
        return kind == MediumKind::DvdRom ? romSectors : TraitsOf(kind).capacity;
    }
};

struct VirtualDriveState {
    std::string vendor = "ARV";
    std::string product = "Virtual DVD-RW";
    std::string revision = "1.00";
    bool trayOpen = false;
    bool preventRemoval = false;
    // The processes that prevented removal since it was last allowed. Like
    // the kernel, which allows removal again once the last program that
    // prevented it let go of the drive, the drive drops a prevention whose
    // processes have all ended.
    std::vector<platform::ProcessMark> preventHolders;
    std::optional<MediumState> medium;
    bool unitAttention = false;  // a medium change not yet reported
    uint8_t mediaEvent = 0;      // pending media event code of GET EVENT STATUS
    LongOpKind longOp = LongOpKind::None;
    int64_t longOpStartMs = 0;
    int64_t longOpDurationMs = 0;
    uint32_t readSpeed = 0xFFFF;
    uint32_t writeSpeed = 0xFFFF;
    uint8_t bookTypePlusR = 0xA1;  // the drive's book-type setting per medium
    uint8_t bookTypePlusRw = 0x92;
    std::vector<uint8_t> writeParameters;  // mode page 05h as last selected
    // How long the long operations take, in milliseconds.
    int64_t blankMs = 90000;
    int64_t formatMs = 60000;
    int64_t closeMs = 8000;
    int64_t syncMs = 1500;
    std::vector<FaultRule> faults;
    std::map<uint8_t, uint32_t> commandCounts;

    // The medium in a closed tray, when there is one.
    const MediumState* LoadedMedium() const { return medium && !trayOpen ? &*medium : nullptr; }
    MediumState* LoadedMedium() { return medium && !trayOpen ? &*medium : nullptr; }
};

// Text form; unknown keys are ignored so older tools read newer files.
std::string SerializeState(const VirtualDriveState& state);
// Throws EVirtualDriveError with the line at fault for a malformed value, and
// with the reason for a text that is empty, cut short or lacks a line every
// state holds.
VirtualDriveState ParseState(std::string_view text);

// "2a 3 sense 03 0c 00" (opcode, nth, action), "28 0 stall 500", "12 1 short 8".
std::string FaultRuleText(const FaultRule& rule);
std::optional<FaultRule> ParseFaultRule(std::string_view text);

}  // namespace arv::device
