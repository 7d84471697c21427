#pragma once
// Inside the virtual drive: the image file of its medium, opened for one
// command. The drive answers for its medium only while that file is the one
// the medium was recorded into and still holds every sector recorded; an
// image removed, cut short or replaced (another file renamed over it, even
// one of its length, or a link in its place) is a medium the drive no longer
// has. Not for use outside the virtual drive.

#include <cstdint>
#include <filesystem>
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

// The medium's sectors in a sparse file; sectors never written read as zeros.
class SectorImage {
  public:
    // No image: a drive without a medium.
    SectorImage() = default;

    // Opens the file at path as the image of medium. It must be the file the
    // medium was recorded into (a medium of an older drive state takes the one
    // it finds) and hold every sector recorded; a missing image of a medium
    // with nothing recorded lost nothing and is made anew (read access: reads
    // as zeros). Throws EVirtualDriveError naming path and the cause otherwise.
    static SectorImage Open(std::filesystem::path path, MediumState& medium, ImageAccess access);
    // A fresh, empty image for a new medium in place of whatever path held.
    static SectorImage Create(std::filesystem::path path, MediumState& medium);

    // Throw EMediumIoError when the file refuses the sectors.
    void Read(uint32_t lba, std::span<uint8_t> out) const {
        ReadBytes(uint64_t(lba) * kSectorSize, out);
    }
    void ReadBytes(uint64_t offset, std::span<uint8_t> out) const;
    void Write(uint32_t lba, std::span<const uint8_t> in) const;
    // Empties the image in place (a blanked or newly formatted medium).
    void Clear() const;
    // Throws EVirtualDriveError when path no longer names the file opened
    // (removed while medium has sectors recorded, renamed over, a link put
    // in its place): what a command did went to a medium that is gone.
    void CheckStillInPlace(const MediumState& medium) const;
    // Copies the sectors of a pressed disc's image, opened by OpenPressedImage.
    void Press(int source, const std::filesystem::path& name, uint32_t sectors) const;
    const std::filesystem::path& Path() const { return path_; }

  private:
    SectorImage(std::filesystem::path path, platform::UniqueFd fd, ImageIdentity identity)
        : path_(std::move(path)), fd_(std::move(fd)), identity_(identity) {}

    std::filesystem::path path_;
    platform::UniqueFd fd_;  // invalid: no file, every sector reads as zeros
    ImageIdentity identity_;
};

// The image file a pressed disc (DVD-ROM) is made from, opened for reading:
// a regular file of whole sectors, at least one, and no more than the largest
// disc of its family holds. Throws EVirtualDriveError naming it and what is
// wrong before anything is copied.
platform::UniqueFd OpenPressedImage(const std::filesystem::path& image, uint32_t largest,
                                    uint32_t& sectors);

// The first sectors of an image as a stream, for copying the medium out.
class SectorImageStream : public TSizedReadStream {
  public:
    SectorImageStream(const SectorImage& image, uint32_t sectors)
        : TSizedReadStream(int64_t(sectors) * kSectorSize), image_(image) {}
    size_t Read(std::span<uint8_t> buffer) override;

  private:
    const SectorImage& image_;
};

}  // namespace arv::device::vdrive
