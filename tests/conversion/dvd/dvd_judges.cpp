#include "tests/conversion/dvd/dvd_judges.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tests/support/test_support.h"

namespace arv::test {

namespace fs = std::filesystem;

StderrCapture::StderrCapture(const fs::path& file) : file_(file) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

std::string StderrCapture::Finish() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    return ReadFile(file_);
}

StderrCapture::~StderrCapture() {
    if (saved_ >= 0)
        Finish();
}

std::string Complaints(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.find("**") != std::string::npos ||
            line.find("css") != std::string::npos ||
            line.find("Encrypted DVD support") != std::string::npos ||
            line.find("Region mask") != std::string::npos ||
            line.find("Couldn't find device name") != std::string::npos)
            continue;
        out += line + "\n";
    }
    return out;
}

Walk PlayWithDvdnav(const fs::path& root, int max_blocks) {
    Walk walk;
    dvdnav_t* nav = nullptr;
    if (dvdnav_open(&nav, root.c_str()) != DVDNAV_STATUS_OK)
        return walk;
    std::vector<uint8_t> buf(DVD_VIDEO_LB_LEN);
    int visits_of_first = 0;
    for (int i = 0; i < max_blocks; ++i) {
        int event = 0, len = 0;
        uint8_t* b = buf.data();
        if (dvdnav_get_next_block(nav, b, &event, &len) != DVDNAV_STATUS_OK)
            break;
        if (event == DVDNAV_STOP) {
            walk.stopped = true;
            break;
        }
        if (event == DVDNAV_STILL_FRAME)
            dvdnav_still_skip(nav);
        if (event == DVDNAV_WAIT)
            dvdnav_wait_skip(nav);
        if (event == DVDNAV_CELL_CHANGE) {
            int32_t title = 0, part = 0;
            if (dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK && title > 0) {
                if (walk.parts.empty() ||
                    walk.parts.back() != std::make_pair(int{title}, int{part})) {
                    walk.parts.emplace_back(title, part);
                    if (title == 1 && part == 1 && ++visits_of_first > 1)
                        break;  // looped
                }
            }
        }
    }
    dvdnav_close(nav);
    return walk;
}

DvdnavPlayer::DvdnavPlayer(const fs::path& root) {
    if (dvdnav_open(&nav_, root.c_str()) != DVDNAV_STATUS_OK)
        nav_ = nullptr;
}

DvdnavPlayer::~DvdnavPlayer() {
    if (nav_)
        dvdnav_close(nav_);
}

DvdnavPlayer::Halt DvdnavPlayer::PlayToMenu(int max_blocks) {
    if (!nav_)
        return Halt::Error;
    std::vector<uint8_t> buf(DVD_VIDEO_LB_LEN);
    for (int i = 0; i < max_blocks; ++i) {
        int event = 0, len = 0;
        uint8_t* b = buf.data();
        if (dvdnav_get_next_block(nav_, b, &event, &len) != DVDNAV_STATUS_OK)
            return Halt::Error;
        switch (event) {
            case DVDNAV_STOP:
                return Halt::Stopped;
            case DVDNAV_WAIT:
                dvdnav_wait_skip(nav_);
                break;
            case DVDNAV_STILL_FRAME:
                if (dvdnav_is_domain_vmgm(nav_) || dvdnav_is_domain_vtsm(nav_))
                    return Halt::MenuStill;
                dvdnav_still_skip(nav_);
                break;
            case DVDNAV_CELL_CHANGE: {
                int32_t title = 0, part = 0;
                if (dvdnav_is_domain_vts(nav_) &&
                    dvdnav_current_title_info(nav_, &title, &part) == DVDNAV_STATUS_OK) {
                    if (title != last_title_)
                        titles_.push_back(title);
                    last_title_ = title;
                } else {
                    last_title_ = 0;
                }
                break;
            }
            default:
                break;
        }
    }
    return Halt::BlockLimit;
}

bool DvdnavPlayer::InVmgm() const {
    return nav_ && dvdnav_is_domain_vmgm(nav_);
}

int DvdnavPlayer::Highlight() const {
    int32_t button = 0;
    if (!nav_ || dvdnav_get_current_highlight(nav_, &button) != DVDNAV_STATUS_OK)
        return 0;
    return button;
}

pci_t* DvdnavPlayer::Pci() const {
    return nav_ ? dvdnav_get_current_nav_pci(nav_) : nullptr;
}

int DvdnavPlayer::ButtonCount() const {
    pci_t* pci = Pci();
    return pci && pci->hli.hl_gi.hli_ss ? pci->hli.hl_gi.btn_ns : 0;
}

uint32_t DvdnavPlayer::NavSector() const {
    pci_t* pci = Pci();
    return pci ? pci->pci_gi.nv_pck_lbn : 0;
}

bool DvdnavPlayer::Up() {
    return dvdnav_upper_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Down() {
    return dvdnav_lower_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Left() {
    return dvdnav_left_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Right() {
    return dvdnav_right_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Select(int button) {
    return dvdnav_button_select(nav_, Pci(), button) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Activate() {
    return dvdnav_button_activate(nav_, Pci()) == DVDNAV_STATUS_OK;
}

std::vector<int> DvdnavPlayer::TakeTitlesPlayed() {
    return std::exchange(titles_, {});
}

}  // namespace arv::test
