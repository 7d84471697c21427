#pragma once
// The Linux SCSI generic pass-through as a transport: each command is one
// SG_IO ioctl on an open /dev/srN. The ioctl is a parameter so the transport
// can be driven without a drive (tests, the virtual writer).

#include <filesystem>
#include <functional>
#include <memory>

#include "device/scsi_transport.h"
#include "platform/unique_fd.h"

struct sg_io_hdr;

namespace arv::device {

using IoctlFunction = std::function<int(int fd, unsigned long request, void* argument)>;

// The system's ioctl.
IoctlFunction SystemIoctl();

class SgIoTransport final : public ScsiTransport {
  public:
    SgIoTransport(platform::UniqueFd fd, IoctlFunction ioctl = SystemIoctl());

    // Opens a drive node read-write and non-blocking (read-only when writing is
    // refused, as for a user without write access); nullptr when it cannot be opened.
    static std::unique_ptr<SgIoTransport> Open(const std::filesystem::path& node,
                                               IoctlFunction ioctl = SystemIoctl());

    [[nodiscard]] ScsiOutcome Execute(const ScsiRequest& request) override;
    int Fd() const { return fd_.get(); }

  private:
    platform::UniqueFd fd_;
    IoctlFunction ioctl_;
};

// The other side of SG_IO: answers one request header with a transport, as a
// driver would fill it. Used by the bridge that lets programs reach virtual
// drives and by tests that inject SG_IO. Returns 0, or -1 with errno EINVAL
// for a header that is not a version 3 request.
int AnswerSgIo(ScsiTransport& target, sg_io_hdr& header);

}  // namespace arv::device
