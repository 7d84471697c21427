#pragma once
// Shared judges of written DVD folders: capture of the readers' complaints on
// standard error, and a libdvdnav player that plays titles and drives menus as
// a remote control would.

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace arv::test {

// Collects what libdvdread and libdvdnav print on standard error.
class StderrCapture {
  public:
    explicit StderrCapture(const std::filesystem::path& file);
    std::string Finish();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

  private:
    std::filesystem::path file_;
    int saved_ = -1;
};

// Lines of libdvdread's error output, without its notice that no CSS library is there.
std::string Complaints(const std::string& text);

struct NavCheck {
    int vobus = 0;
    std::set<int> cells;
};
// Reads every VOBU's navigation pack of a title set through libdvdread and
// checks it against the title set's maps (test failures).
NavCheck WalkNavPacks(dvd_reader_t* dvd, ifo_handle_t* vts, int title_set);

// Seconds of a playback time.
double CellSeconds(const dvd_time_t& t);

// A title's program chain as libdvdread reads it from a folder: its programs,
// cells and chapters, and the seconds each cell and the whole chain play
// (what libdvdread complains of is a test failure).
struct TitleChain {
    int programs = 0, cells = 0, chapters = 0;
    std::vector<double> cell_seconds;
    double seconds = 0;
};
TitleChain ReadTitleChain(const std::filesystem::path& root, int title_set = 1);

// The subtitle stream n of title set 1 at a time, as 720x576 RGB over the
// title's picture, drawn by libavcodec's dvdsub decoder in the colours of the
// title set's IFO; also left in raw.
std::string SubtitlePicture(const std::filesystem::path& folder, double seconds, int n,
                            const std::filesystem::path& raw);
// Pixels of rows y0..y1 of a 720-wide RGB picture whose colour is near (r, g, b).
int PixelsNear(const std::string& rgb, int y0, int y1, int r, int g, int b);

// Plays the disc as a player would; returns the (title, part) pairs in order
// and whether playback stopped by itself.
struct Walk {
    std::vector<std::pair<int, int>> parts;
    bool stopped = false;
};
Walk PlayWithDvdnav(const std::filesystem::path& root, int max_blocks = 200000);

// A libdvdnav session driven step by step.
class DvdnavPlayer {
  public:
    // What playing on led to.
    enum class Halt { MenuStill, Stopped, Error, BlockLimit };

    explicit DvdnavPlayer(const std::filesystem::path& root);
    ~DvdnavPlayer();
    DvdnavPlayer(const DvdnavPlayer&) = delete;
    DvdnavPlayer& operator=(const DvdnavPlayer&) = delete;

    bool Open() const { return nav_ != nullptr; }
    // Plays until a still frame in a menu (without skipping it), the end of
    // playback or max_blocks; titles played on the way are recorded.
    Halt PlayToMenu(int max_blocks = 100000);

    bool InVmgm() const;
    // The highlighted button (1-based), 0 when none.
    int Highlight() const;
    // Buttons of the current navigation pack's highlight information.
    int ButtonCount() const;
    // The navigation pack's sector (relative to the start of the VOB).
    uint32_t NavSector() const;
    pci_t* Pci() const;

    bool Up();
    bool Down();
    bool Left();
    bool Right();
    bool Select(int button);
    bool Activate();

    // Titles whose playback began since the last call (title numbers, in order).
    std::vector<int> TakeTitlesPlayed();

  private:
    dvdnav_t* nav_ = nullptr;
    std::vector<int> titles_;
    int last_title_ = 0;
};

}  // namespace arv::test
