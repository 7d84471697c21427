#pragma once
// Inside the virtual drive: the image file of its medium, opened for one
// command. The drive answers for its medium only while that file is an image
// of it: a regular file of whole sectors that holds every sector recorded and
// no more than the medium holds; an image removed, cut short or replaced by a
// link is a medium the drive no longer has. While a job holds the drive the
// file must also be the one the drive wrote, as the drive left it: another
// file in its place (renamed over it, even one of its length) or a change by
// another program in place loses the medium. A drive at rest takes the image
// its folder holds. Not for use outside the virtual drive.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/stream.h"
#include "device/virtual_drive_state.h"
#include "platform/unique_fd.h"

namespace arv::device::vdrive {

inline constexpr uint32_t kSectorSize = 2048;

// Sectors the image could not take or give back: the drive answers the
// command with this sense, a medium error at the first sector of the command;
// what() names the image and the system's reason.
class EMediumIoError : public EVirtualDriveError {
  public:
    EMediumIoError(const std::string& what, uint8_t key, uint8_t asc, uint8_t ascq, uint32_t lba)
        : EVirtualDriveError(what), key_(key), asc_(asc), ascq_(ascq), lba_(lba) {}
    uint8_t Key() const { return key_; }
    uint8_t Asc() const { return asc_; }
    uint8_t Ascq() const { return ascq_; }
    uint32_t Lba() const { return lba_; }

  private:
    uint8_t key_, asc_, ascq_;
    uint32_t lba_;
};

enum class ImageAccess : uint8_t { Read, ReadWrite };

// Whether a program holds the medium for a job (has it claimed for writing,
// or prevents its removal), or the drive is at rest, as when its folder was
// restored from a copy or moved to another file system.
enum class ImageHold : uint8_t { AtRest, ForJob };

// The medium's sectors in a sparse file; sectors never written read as zeros.
class SectorImage {
  public:
    // No image: a drive without a medium.
    SectorImage() = default;

    // Opens the file at path as the image of medium. For a job it must be the
    // file the drive left, as it left it (a medium of an older drive state
    // takes the one it finds); at rest the file found is taken and recorded
    // in medium. A missing image of a medium with nothing recorded lost
    // nothing and is made anew (read access: reads as zeros). Throws
    // EVirtualDriveError naming path and the cause otherwise; a medium lost
    // during a job is marked lost in medium and stays so.
    static SectorImage Open(std::filesystem::path path, MediumState& medium, ImageAccess access,
                            ImageHold hold);
    // A fresh, empty image for a new medium in place of whatever path held.
    static SectorImage Create(std::filesystem::path path, MediumState& medium);
    // A fresh, empty image for a new medium that has no name yet, in the
    // folder of path: it is filled (Press) while path keeps what it holds, and
    // named by PutInPlace. Nothing when the folder's file system makes no
    // files without a name.
    static std::optional<SectorImage> CreateUnnamed(std::filesystem::path path,
                                                    MediumState& medium);
    // Gives an image made by CreateUnnamed its name, in place of whatever
    // path held (a link there goes, never what it leads to).
    void PutInPlace() const;

    // Throw EMediumIoError when the file refuses the sectors.
    void Read(uint32_t lba, std::span<uint8_t> out) const {
        ReadBytes(uint64_t(lba) * kSectorSize, out);
    }
    void ReadBytes(uint64_t offset, std::span<uint8_t> out) const;
    void Write(uint32_t lba, std::span<const uint8_t> in) const;
    // Empties the image in place (a blanked or newly formatted medium).
    void Clear() const;
    // After a command: throws EVirtualDriveError when path no longer names the
    // file opened (removed while medium has sectors recorded, renamed over, a
    // link put in its place), or for a job when another program changed it
    // meanwhile: what the command did went to a medium that is gone.
    // Records in medium how the drive's own changes left the file.
    void Settle(MediumState& medium) const;
    // Copies the sectors of a pressed disc's image, opened by OpenPressedImage.
    void Press(int source, const std::filesystem::path& name, uint32_t sectors) const;
    const std::filesystem::path& Path() const { return path_; }

  private:
    // A new, empty image in fd (just opened: invalid when that failed, errno
    // saying why), recorded in medium as its image.
    static SectorImage Made(std::filesystem::path path, platform::UniqueFd fd, MediumState& medium);
    SectorImage(std::filesystem::path path, platform::UniqueFd fd, ImageIdentity identity,
                ImageHold hold)
        : path_(std::move(path)), fd_(std::move(fd)), identity_(identity), hold_(hold) {}

    std::filesystem::path path_;
    platform::UniqueFd fd_;  // invalid: no file, every sector reads as zeros
    ImageIdentity identity_;
    ImageHold hold_ = ImageHold::AtRest;
    mutable bool changed_ = false;  // by this drive, since it was opened or settled
};

// The image file a pressed disc (DVD-ROM) is made from, opened for reading:
// a regular file of whole sectors, at least one, and no more than the largest
// disc of its family holds. Throws EVirtualDriveError naming it and what is
// wrong before anything is copied; a FIFO is refused so, never waited on.
platform::UniqueFd OpenPressedImage(const std::filesystem::path& image, uint32_t largest,
                                    uint32_t& sectors);

// The first sectors of a medium as a stream, for copying it out: each piece
// is read by the function given (from the medium's image, as the drive allows).
class SectorImageStream : public TSizedReadStream {
  public:
    using PieceReader = std::function<void(uint64_t offset, std::span<uint8_t> piece)>;
    SectorImageStream(uint32_t sectors, PieceReader read)
        : TSizedReadStream(int64_t(sectors) * kSectorSize), read_(std::move(read)) {}
    size_t Read(std::span<uint8_t> buffer) override;

  private:
    PieceReader read_;
};

}  // namespace arv::device::vdrive
