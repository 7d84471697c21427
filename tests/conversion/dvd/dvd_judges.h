#pragma once
// Independent judges of a VIDEO_TS folder shared by the multiplexer and the
// conversion tests: libdvdread's complaints, a walk over every navigation pack,
// cell times, and playback through libdvdnav as a player does it.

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

// Reads every VOBU's navigation pack of a title set through libdvdread and checks
// it against the IFO's maps (gtest failures).
NavCheck WalkNavPacks(dvd_reader_t* dvd, ifo_handle_t* vts, int title_set);

double CellSeconds(const dvd_time_t& t);

// Plays the disc as a player would; returns the (title, part) pairs in order
// and whether playback stopped by itself.
struct Walk {
    std::vector<std::pair<int, int>> parts;
    bool stopped = false;
};
Walk PlayWithDvdnav(const std::filesystem::path& root, int max_blocks = 200000);

}  // namespace arv::test
