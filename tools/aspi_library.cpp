// libarv-aspi.so: the ASPI entry points over our optical drives, loaded by
// name by the engine's ASPI back end.

#include <cstdlib>
#include <cstring>

#include "device/aspi_abi.h"
#include "device/aspi_service.h"

using arv::device::TAspiService;

extern "C" {

__attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
    return TAspiService::Instance().Send(request);
}

__attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo(void) {
    return TAspiService::Instance().SupportInfo();
}

__attribute__((visibility("default"))) int GetASPI32Buffer(ArvAspiBuffer* buffer) {
    if (!buffer || buffer->size == 0)
        return 0;
    // Rounds the size up to a multiple of 64, as aligned_alloc with alignment 64 expects; a size
    // of 100 allocates 128 bytes.
    buffer->data = static_cast<uint8_t*>(std::aligned_alloc(64, (buffer->size + 63) / 64 * 64));
    // Only the requested size is zeroed, not the padding added by rounding up.
    if (buffer->data && buffer->zeroFill)
        std::memset(buffer->data, 0, buffer->size);
    // Answers 1 when the allocation succeeded, 0 when it failed.
    return buffer->data != nullptr;
}

__attribute__((visibility("default"))) int FreeASPI32Buffer(ArvAspiBuffer* buffer) {
    if (!buffer)
        return 0;
    std::free(buffer->data);
    // Clearing data makes a second call harmless, since free of a null pointer does nothing.
    buffer->data = nullptr;
    return 1;
}

__attribute__((visibility("default"))) uint32_t GetASPI32DLLVersion(void) {
    return 2;
}

__attribute__((visibility("default"))) int LockASPINTVolume(int lock, uint8_t host, uint8_t target,
                                                            uint8_t lun) {
    // Any nonzero lock means lock; the service's bool answer becomes 1 or 0.
    return TAspiService::Instance().LockVolume(lock != 0, host, target, lun) ? 1 : 0;
}
}
