#pragma once
// The ASPI library loaded by name: SendASPI32Command is required, the other
// entry points are used when the library has them.

#include <memory>
#include <string>

#include "device/aspi_abi.h"

namespace arv::device {

class TAspiLibrary {
  public:
    // nullptr (with the reason logged, and put into *why when given) when the
    // library cannot be loaded or lacks SendASPI32Command. The name is
    // ARV_ASPI_LIBRARY's unless ARV_ASPI_LIBRARY_PATH names another file.
    static std::unique_ptr<TAspiLibrary> Load(std::string* why = nullptr);
    static std::unique_ptr<TAspiLibrary> Load(const std::string& name, std::string* why = nullptr);
    ~TAspiLibrary();
    TAspiLibrary(const TAspiLibrary&) = delete;
    TAspiLibrary& operator=(const TAspiLibrary&) = delete;

    // Frees and loads the library again (the hosts are asked afresh).
    bool Reload();

    uint32_t SendCommand(void* request) const { return send_(request); }
    // Host adapters (low 7 bits of the support information); 8 without the entry.
    int HostCount() const;
    int DllVersion() const { return version_ ? int(version_()) : 0; }
    bool HasVersion() const { return version_ != nullptr; }
    bool HasLockVolume() const { return lock_ != nullptr; }
    bool LockVolume(bool lock, uint8_t host, uint8_t target, uint8_t lun) const;
    // A data buffer from the library when it offers both buffer entries.
    bool HasBuffers() const { return getBuffer_ && freeBuffer_; }
    bool GetBuffer(ArvAspiBuffer& buffer) const { return getBuffer_(&buffer) != 0; }
    void FreeBuffer(ArvAspiBuffer& buffer) const { (void)freeBuffer_(&buffer); }
    // The full path of the loaded file.
    const std::string& Path() const { return path_; }

  private:
    explicit TAspiLibrary(std::string name) : name_(std::move(name)) {}
    bool Bind();
    void Unbind();

    std::string name_;
    std::string path_;
    std::string failure_;  // why the last Bind failed
    void* handle_ = nullptr;
    ArvSendAspiCommand send_ = nullptr;
    ArvGetAspiSupportInfo support_ = nullptr;
    ArvGetAspiBuffer getBuffer_ = nullptr;
    ArvFreeAspiBuffer freeBuffer_ = nullptr;
    ArvTranslateAspiAddress translate_ = nullptr;
    ArvGetAspiDllVersion version_ = nullptr;
    ArvLockAspiVolume lock_ = nullptr;
};

}  // namespace arv::device
