#pragma once
// What a program that writes images removes when a signal ends it: the part of
// an image being written, the folder of corrected IFO copies and the copies in it.

#include <filesystem>
#include <string>

namespace arv::image {

// Registers a path for removal when a signal ends the process, for the object's
// life. Files and empty folders are removed (files first). Up to 256 paths are
// kept at once; a path beyond that is not removed on a signal.
class TRemovedOnSignal {
  public:
    explicit TRemovedOnSignal(const std::filesystem::path& path);
    ~TRemovedOnSignal();
    TRemovedOnSignal(const TRemovedOnSignal&) = delete;
    TRemovedOnSignal& operator=(const TRemovedOnSignal&) = delete;

  private:
    std::string path_;
    int slot_ = -1;
};

// SIGINT, SIGTERM and SIGHUP remove the registered paths, then end the process as
// the signal does.
void RemoveUnfinishedWorkOnSignals();

}  // namespace arv::image
