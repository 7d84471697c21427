// The ASPI library loaded by name.

#include "device/aspi_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>

#include "platform/debug_output.h"

namespace arv::device {

// An empty ARV_ASPI_LIBRARY_PATH counts as unset, so the build's ARV_ASPI_LIBRARY name is used;
// any other value is opened as given.
std::unique_ptr<TAspiLibrary> TAspiLibrary::Load(std::string* why) {
    const char* path = std::getenv("ARV_ASPI_LIBRARY_PATH");
    return Load(path && *path ? path : ARV_ASPI_LIBRARY, why);
}

std::unique_ptr<TAspiLibrary> TAspiLibrary::Load(const std::string& name, std::string* why) {
    // The private constructor only stores the name; loading happens in Bind, and on failure the
    // object is dropped, so callers only ever get a bound library.
    std::unique_ptr<TAspiLibrary> library(new TAspiLibrary(name));
    if (!library->Bind()) {
        if (why)
            *why = library->failure_;
        return nullptr;
    }
    return library;
}

TAspiLibrary::~TAspiLibrary() {
    Unbind();
}

bool TAspiLibrary::Bind() {
    // RTLD_NOW resolves all of the library's symbols at load, so a library with unresolved
    // references fails here rather than at a later call.
    handle_ = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* error = dlerror();
        failure_ = "ASPI library " + name_ + " not loaded: " + (error ? error : "unknown error");
        platform::OutputDebugString(failure_);
        return false;
    }
    // Only this entry is required; the entries below may stay null, and the header either offers a
    // Has check for them or falls back (HostCount to 8, LockVolume to false).
    send_ = reinterpret_cast<ArvSendAspiCommand>(dlsym(handle_, "SendASPI32Command"));
    if (!send_) {
        failure_ = "ASPI library " + name_ + " has no SendASPI32Command";
        platform::OutputDebugString(failure_);
        Unbind();
        return false;
    }
    support_ = reinterpret_cast<ArvGetAspiSupportInfo>(dlsym(handle_, "GetASPI32SupportInfo"));
    getBuffer_ = reinterpret_cast<ArvGetAspiBuffer>(dlsym(handle_, "GetASPI32Buffer"));
    freeBuffer_ = reinterpret_cast<ArvFreeAspiBuffer>(dlsym(handle_, "FreeASPI32Buffer"));
    translate_ =
        reinterpret_cast<ArvTranslateAspiAddress>(dlsym(handle_, "TranslateASPI32Address"));
    version_ = reinterpret_cast<ArvGetAspiDllVersion>(dlsym(handle_, "GetASPI32DLLVersion"));
    lock_ = reinterpret_cast<ArvLockAspiVolume>(dlsym(handle_, "LockASPINTVolume"));
    link_map* map = nullptr;
    // The link map gives the path the loader actually opened; when dlinfo fails, the requested
    // name is kept.
    path_ = dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map ? map->l_name : name_;
    return true;
}

void TAspiLibrary::Unbind() {
    if (handle_)
        dlclose(handle_);
    // Every pointer is reset along with the handle, so after an unload the Has checks report false
    // until Bind succeeds again.
    handle_ = nullptr;
    send_ = nullptr;
    support_ = nullptr;
    getBuffer_ = freeBuffer_ = nullptr;
    translate_ = nullptr;
    version_ = nullptr;
    lock_ = nullptr;
}

bool TAspiLibrary::Reload() {
    Unbind();
    return Bind();
}

int TAspiLibrary::HostCount() const {
    // Only the low 7 bits are the count: a support value of 0x0102 yields 2.
    return support_ ? int(support_() & 0x7F) : 8;
}

bool TAspiLibrary::LockVolume(bool lock, uint8_t host, uint8_t target, uint8_t lun) const {
    // Without the lock entry this reports false; with it, any nonzero result counts as success.
    return lock_ && lock_(lock ? 1 : 0, host, target, lun) != 0;
}

}  // namespace arv::device
