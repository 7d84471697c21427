#pragma once
// The program's optical drives, for inputs read from a disc in a drive
// ("drive:L:/VIDEO_TS/..."). The access layer opens at the first look-up, so
// drives are touched only when such an input is opened; a letter not found
// makes the layer look for drives again.

#include <memory>
#include <mutex>

namespace arv::device {
class TAbstractDevice;
class TAspi;
}  // namespace arv::device

namespace arv::app {

class TDiscDrives {
  public:
    // Registers the look-up with the disc inputs; the destructor withdraws it.
    TDiscDrives();
    ~TDiscDrives();
    TDiscDrives(const TDiscDrives&) = delete;
    TDiscDrives& operator=(const TDiscDrives&) = delete;

    // The drive of a letter; nullptr when there is none.
    device::TAbstractDevice* Find(char letter);

  private:
    std::mutex mutex_;
    std::unique_ptr<device::TAspi> aspi_;
};

}  // namespace arv::app
