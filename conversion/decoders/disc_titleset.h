#pragma once
// A DVD title set read from the disc in a drive: its IFO and VOB files are
// found in the disc's ISO 9660 tree and read sector by sector through the
// drive. Inputs name such files as "drive:L:/VIDEO_TS/VTS_nn_0.IFO", L being
// the drive's letter; the program says which drive object a letter is.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/disc/disc_files.h"
#include "conversion/dvd/ifo.h"
#include "core/stream.h"
#include "device/abstract_device.h"

namespace arv::decoders {

inline constexpr std::string_view kDiscPathPrefix = "drive:";

struct TDiscPath {
    char letter = 0;
    std::string path;  // inside the disc, "VIDEO_TS/VTS_01_0.IFO"
};
// Nothing when the name is not a disc name.
std::optional<TDiscPath> ParseDiscPath(std::string_view name);
std::string DiscPathName(char letter, std::string_view path);

// The drive of a letter, nullptr when there is none. The drive must outlive
// every input opened on it.
using TDriveLookup = std::function<device::TAbstractDevice*(char letter)>;
void SetDiscDrives(TDriveLookup lookup);

class TDiscTitleSet {
  public:
    // Raises arv::Exception when the letter has no drive or its disc no
    // ISO 9660 tree.
    explicit TDiscTitleSet(char letter);

    // The title set's IFO, else its BUP; false with the reason in error.
    bool LoadIfo(TIfo& ifo, int titleSet, std::string& error);
    // The menu VOB, or the title VOBs 1..9 in order while they exist.
    std::vector<disc::TDiscFileEntry> Vobs(int titleSet, bool menu) const;
    std::unique_ptr<TStream> OpenVobs(int titleSet, bool menu);

  private:
    char letter_;
    disc::TReadMethodDriver driver_;
    std::optional<disc::TDiscDirectory> directory_;
};

}  // namespace arv::decoders
