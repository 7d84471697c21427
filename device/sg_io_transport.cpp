// The Linux SCSI generic pass-through (SG_IO) as a transport.

#include "device/sg_io_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace arv::device {

// Wraps ::ioctl. This is the default for both the constructor and Open, so requests reach the
// kernel unless a test passes its own function.
IoctlFunction SystemIoctl() {
    return [](int fd, unsigned long request, void* argument) {
        return ::ioctl(fd, request, argument);
    };
}

SgIoTransport::SgIoTransport(platform::UniqueFd fd, IoctlFunction ioctl)
    : fd_(std::move(fd)), ioctl_(std::move(ioctl)) {}

// The non-blocking flag lets a node open even with no medium in the drive. Only EACCES or EROFS
// lead to the read-only retry; any other failure, such as a missing node, returns nullptr at once.
std::unique_ptr<SgIoTransport> SgIoTransport::Open(const std::filesystem::path& node,
                                                   IoctlFunction ioctl) {
    platform::UniqueFd fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && (errno == EACCES || errno == EROFS))
        fd.reset(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return nullptr;
    return std::make_unique<SgIoTransport>(std::move(fd), std::move(ioctl));
}

ScsiOutcome SgIoTransport::Execute(const ScsiRequest& request) {
    ScsiOutcome outcome;
    // A CDB outside 1 to 16 bytes, or a buffer too long for the header's unsigned length field,
    // returns the default outcome without an ioctl; its transportOk is false.
    if (request.cdb.empty() || request.cdb.size() > 16 || request.data.size() > UINT_MAX)
        return outcome;
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.dxfer_direction = request.direction == DataDirection::In    ? SG_DXFER_FROM_DEV
                             : request.direction == DataDirection::Out ? SG_DXFER_TO_DEV
                                                                       : SG_DXFER_NONE;
    // An empty buffer is sent as no transfer, whatever direction was asked.
    if (request.data.empty())
        header.dxfer_direction = SG_DXFER_NONE;
    header.cmd_len = uint8_t(request.cdb.size());
    header.cmdp = const_cast<unsigned char*>(request.cdb.data());
    header.dxfer_len = unsigned(request.data.size());
    header.dxferp = request.data.empty() ? nullptr : request.data.data();
    header.mx_sb_len = uint8_t(outcome.sense.size());
    header.sbp = outcome.sense.data();
    // SG_IO takes milliseconds in an unsigned field: a zero or negative timeout becomes 1 ms, and
    // larger values are capped at UINT_MAX.
    header.timeout = unsigned(std::clamp<int64_t>(request.timeout.count(), 1, UINT_MAX));
    if (ioctl_(fd_.get(), SG_IO, &header) < 0)
        return outcome;  // the transport failed: never a success
    outcome.transportOk = true;
    outcome.scsiStatus = header.status;
    outcome.hostStatus = header.host_status;
    outcome.driverStatus = header.driver_status;
    // The min keeps SenseKey, Asc and Ascq inside the 32-byte array whatever the kernel reports. A
    // negative resid counts as nothing left over.
    outcome.senseLength = std::min<uint8_t>(header.sb_len_wr, uint8_t(outcome.sense.size()));
    outcome.residual = size_t(std::max(header.resid, 0));
    return outcome;
}

// Fills the same header fields that SgIoTransport::Execute reads back, so that transport can be
// pointed at this function through its ioctl parameter. Scatter lists (a nonzero iovec_count) are
// refused.
int AnswerSgIo(ScsiTransport& target, sg_io_hdr& header) {
    if (header.interface_id != 'S' || header.cmd_len == 0 || header.cmdp == nullptr ||
        header.iovec_count != 0) {
        errno = EINVAL;
        return -1;
    }
    DataDirection direction = DataDirection::None;
    switch (header.dxfer_direction) {
        case SG_DXFER_TO_DEV:
            direction = DataDirection::Out;
            break;
        case SG_DXFER_FROM_DEV:
        // A two-way transfer is handled as a read into the buffer; any other direction value
        // becomes no transfer.
        case SG_DXFER_TO_FROM_DEV:
            direction = DataDirection::In;
            break;
        default:
            break;
    }
    auto* data = static_cast<uint8_t*>(header.dxferp);
    const size_t length = data ? header.dxfer_len : 0;
    const auto outcome = target.Execute({.cdb = {header.cmdp, header.cmd_len},
                                         .direction = direction,
                                         .data = {data, length},
                                         .timeout = std::chrono::milliseconds(header.timeout)});
    header.status = outcome.scsiStatus;
    // masked_status is the status shifted right one bit, so CHECK CONDITION 0x02 becomes 1.
    header.masked_status = uint8_t(outcome.scsiStatus >> 1);
    header.host_status = outcome.hostStatus;
    header.driver_status = outcome.driverStatus;
    header.resid = int(outcome.residual);
    header.sb_len_wr = 0;
    if (header.sbp && outcome.senseLength) {
        header.sb_len_wr = std::min(header.mx_sb_len, outcome.senseLength);
        std::memcpy(header.sbp, outcome.sense.data(), header.sb_len_wr);
    }
    header.duration = 0;
    // The header is filled even when the transport failed, and only then is -1 with EIO returned.
    // info says CHECK for every outcome that is not Succeeded.
    header.info = outcome.Succeeded() ? SG_INFO_OK : SG_INFO_CHECK;
    if (!outcome.transportOk) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace arv::device
