// Sustained write rate into the file-backed virtual writer: an image file goes
// through the transfer buffer and the recovering writer, after the set-up of the
// medium, as a writing job sends it.
//
//   arv-write-bench IMAGE [MEDIUM]     MEDIUM: a kind arv-vdrive knows (DVD+R)
//
// Prints the time, the rate, the CPU time per MB of this process and the ring's
// counters; the drive folder is made in a temporary folder and removed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/wfile_stream.h"
#include "device/spti_device.h"
#include "device/virtual_drive.h"
#include "engine/recovering_sink.h"
#include "engine/transfer_buffer.h"
#include "engine/write_engine.h"
#include "platform/window_messages.h"

namespace fs = std::filesystem;
using namespace arv;

namespace {

// Hands every SCSI request to the virtual drive, so the device class runs its usual command path
// against the drive folder.
struct Transport final : device::ScsiTransport {
    explicit Transport(device::VirtualDrive& d) : drive(d) {}
    device::ScsiOutcome Execute(const device::ScsiRequest& r) override { return drive.Execute(r); }
    device::VirtualDrive& drive;
};

// User plus system CPU time of this process in seconds; the difference of two calls is the cost of
// the transfer between them.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Errors print with the tool's prefix and give exit code 1.
int Fail(const std::string& text) {
    std::fprintf(stderr, "arv-write-bench: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Fail("usage: arv-write-bench IMAGE [MEDIUM]");
    const fs::path image = argv[1];
    // DVD+R unless a second argument names another kind; an unknown name gives an empty result.
    const auto kind = device::MediumKindFromName(argc > 2 ? argv[2] : "DVD+R");
    if (!kind)
        return Fail("unknown medium kind");
    std::error_code ec;
    // The process id in the name keeps simultaneous runs apart.
    const fs::path folder =
        fs::temp_directory_path() / ("arv-write-bench-" + std::to_string(getpid()));
    // The destructor removes the folder on every way out of main, the returns inside the try and
    // the one in the catch included; errors while removing are ignored.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{folder};
    try {
        // The drive folder has to exist before a VirtualDrive can open it.
        device::VirtualDrive::Create(folder, "ARVBENCH", "Virtual Writer", "1.00");
        device::VirtualDrive drive(folder);
        drive.InsertMedium(*kind);
        device::TSptiDevice dev(nullptr, 'B', {}, std::make_unique<Transport>(drive));
        (void)dev.WaitUntilReady(0, nullptr);  // reads off the medium change
        if (!dev.Inquiry())
            return Fail("the virtual writer does not answer");

        TWFileStream file(image, fmOpenRead);
        // Whole 2048-byte sectors, rounded up: a 5000-byte image gives 3 sectors.
        const uint32_t total = uint32_t((file.Size() + 2047) / 2048);
        engine::TWriteEngine writeEngine(dev);
        writeEngine.SetLog([](TSeverity, std::string_view text) {
            std::printf("  %.*s\n", int(text.size()), text.data());
        });
        // The set-up runs in the writing job's order: the profile, formatting when needed, the
        // total size, then SetupForMedia.
        writeEngine.GetCurrentProfile();
        (void)writeEngine.FormatIfNeeded();
        writeEngine.SetTotalSectors(total);
        if (!writeEngine.SetupForMedia())
            return Fail("the set-up failed");

        engine::TStreamSectorSource source(file);
        engine::TRecoveringWriteSink sink(dev);
        // The sink writes in the mode the set-up chose.
        sink.SetWriteMode(writeEngine.WriteMode());
        engine::TBuffer buffer;
        bool ended = false, aborted = false;
        engine::TBufferHooks hooks;
        // OnEnd is the only signal the wait below looks for; its argument says whether the
        // transfer aborted.
        hooks.OnEnd = [&](bool a) {
            ended = true;
            aborted = a;
        };
        hooks.OnReport = [](std::string_view text) {
            std::printf("  %.*s\n", int(text.size()), text.data());
        };
        buffer.SetHooks(std::move(hooks));
        // The ring covers the sector range the set-up settled on.
        buffer.SetFirstSector(writeEngine.FirstSector());
        buffer.SetEndSector(writeEngine.EndSector());

        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        if (!buffer.Start(source, sink, true))
            return Fail("the transfer did not start");
        // Each wait lasts at most 100 ms and returns early once ended is set; the outer loop
        // repeats it after a timeout until OnEnd has run.
        while (!ended)
            (void)platform::WaitPumpingMessages(std::chrono::milliseconds(100),
                                                [&] { return ended; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        // Binary megabytes of the rounded-up sector count, so the padding of the last sector
        // counts too: 2 295 104 sectors make 4482.6 MB.
        const double mb = double(total) * 2048 / 1048576;
        const auto stats = buffer.Stats();
        std::printf("medium %s (%s), %u sectors, %s\n",
                    std::string(device::TraitsOf(*kind).name).c_str(),
                    std::string(writeEngine.WriteModeName()).c_str(), total,
                    aborted ? "ABORTED" : "written");
        // CPU milliseconds per MB is cpu × 1000 / mb, e.g. 0.9 s over 4482.6 MB prints 0.20 ms.
        std::printf("write: %.2f s, %.1f MB/s, CPU %.2f s (%.2f ms per MB)\n", seconds,
                    mb / seconds, cpu, cpu * 1000 / mb);
        std::printf("ring: %u sectors at the writer's start, %u underruns, %u reader naps\n",
                    stats.filled_at_writer_start, stats.underruns, stats.reader_naps);
        // An aborted transfer exits 1 even though its figures were printed.
        return aborted ? 1 : 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
