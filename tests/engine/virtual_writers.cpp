// The shared folder of virtual drives with its one writer.
#include "tests/engine/virtual_writers.h"

#include <cstdlib>

#include "device/virtual_drive.h"

namespace arv::test {

VirtualWriters::VirtualWriters(const std::string& model, int64_t operationMs) {
    setenv("ARV_VIRTUAL_DRIVES", folder_.path().c_str(), 1);
    device::VirtualDrive::Create(Writer(), "ARVTEST", model, "1.00");
    device::VirtualDrive(Writer()).SetOperationTimes(operationMs, operationMs, operationMs, 10);
}

VirtualWriters::~VirtualWriters() {
    unsetenv("ARV_VIRTUAL_DRIVES");
}

}  // namespace arv::test
