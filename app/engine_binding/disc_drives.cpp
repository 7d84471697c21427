// The optical drives behind "drive:" inputs, opened at the first look-up.
#include "app/engine_binding/disc_drives.h"

#include "conversion/decoders/disc_titleset.h"
#include "device/access_layer.h"

namespace arv::app {

TDiscDrives::TDiscDrives() {
    decoders::SetDiscDrives([this](char letter) { return Find(letter); });
}

TDiscDrives::~TDiscDrives() {
    decoders::SetDiscDrives({});
}

device::TAbstractDevice* TDiscDrives::Find(char letter) {
    // Inputs are opened on the conversion thread as well as the window's.
    std::lock_guard lock(mutex_);
    if (!aspi_) {
        auto aspi = std::make_unique<device::TAspi>(true, false);
        aspi->SetWatchDriveChanges(false);
        if (!aspi->OpenBestAccessLayer())
            return nullptr;
        aspi_ = std::move(aspi);
    } else if (aspi_->FindDeviceByLetter(letter) == nullptr) {
        aspi_->EnumerateDevices();
    }
    return aspi_->FindDeviceByLetter(letter);
}

}  // namespace arv::app
