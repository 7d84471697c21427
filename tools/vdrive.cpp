// arv-vdrive: makes virtual DVD writers and handles their media, as one would
// at the drive's front panel: create a drive, insert a blank medium of a
// kind, eject it, show the drive and what the medium holds, extract the
// recorded medium as an image file, and arm faults for tests.

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "device/virtual_drive.h"
#include "device/virtual_drive_folders.h"
#include "engine/image/image_file.h"
#include "engine/image/removed_on_signal.h"

namespace {

namespace fs = std::filesystem;
using namespace arv::device;

// On stdout with exit code 0 when asked for (--help), else on stderr with 2.
int Usage(bool asked = false) {
    (asked ? std::cout : std::cerr)
        << "usage: arv-vdrive [--root FOLDER] COMMAND ...\n"
           "  create NAME [--vendor V] [--product P] [--revision R]\n"
           "  list\n"
           "  kinds\n"
           "  insert NAME KIND [IMAGE]      KIND as listed by 'kinds'; IMAGE for DVD-ROM only\n"
           "  eject NAME\n"
           "  mount NAME | unmount NAME     another program uses the medium, or no more\n"
           "  show NAME\n"
           "  extract NAME IMAGE-FILE\n"
           "  fault NAME OPCODE NTH sense KEY ASC ASCQ | stall MS | short BYTES\n"
           "  clear-faults NAME\n"
           "  timing NAME BLANK-MS FORMAT-MS CLOSE-MS SYNC-MS\n"
           "The drives live in --root, else in $ARV_VIRTUAL_DRIVES.\n";
    return asked ? 0 : 2;
}

// The text of an ISO 9660 volume label at sector 16, when the medium has one.
// Read from the image itself, so looking does not count as a host command.
std::string VolumeLabel(const VirtualDrive& drive) {
    std::ifstream image(drive.ImagePath(), std::ios::binary);
    char sector[2048] = {};
    if (!image.seekg(16 * 2048) || !image.read(sector, sizeof sector) ||
        std::memcmp(&sector[1], "CD001", 5) != 0)
        return {};
    std::string label(&sector[40], 32);
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

void Show(VirtualDrive& drive) {
    // Never waits for another program that uses the drive: says so instead.
    const auto [s, busy] = drive.StateAtAGlance();
    std::cout << "drive: " << drive.Folder().filename().string() << "\n"
              << "identity: " << s.vendor << " | " << s.product << " | " << s.revision << "\n"
              << "tray: " << (s.trayOpen ? "open" : "closed")
              << (s.preventRemoval ? ", removal prevented" : "") << "\n";
    if (busy)
        std::cout << "busy: " << *busy << "\n";
    if (!s.medium) {
        std::cout << "medium: none\n";
        return;
    }
    const auto& m = *s.medium;
    const auto& t = TraitsOf(m.kind);
    char profile[8];
    std::snprintf(profile, sizeof profile, "%04Xh",
                  m.formatted ? t.formattedProfile : t.blankProfile);
    std::cout << "medium: " << t.name << " (profile " << profile << ")\n"
              << "capacity: " << (t.capacity ? t.capacity : m.romSectors) << " sectors\n"
              << "recorded: " << (m.kind == MediumKind::DvdRom ? m.romSectors : m.written)
              << " sectors\n"
              << "formatted: " << (m.formatted ? "yes" : "no") << "\n"
              << "closed: "
              << (m.discClosed    ? "disc"
                  : m.trackClosed ? "track"
                                  : "no")
              << "\n";
    if (m.reserved)
        std::cout << "reserved track: " << m.reserved << " sectors\n";
    if (m.mounted)
        std::cout << "mounted: yes\n";
    if (t.dualLayer)
        std::cout << "layer 0: " << (m.layer0 ? std::to_string(m.layer0) : "not set") << "\n";
    if (!m.timestamp.empty())
        std::cout << "time stamp: " << m.timestamp << "\n";
    char book[4];
    std::snprintf(book, sizeof book, "%02X", m.bookType);
    std::cout << "book type: " << book << "h\n";
    // A drive whose image is not the medium's any more answers nothing: its
    // label would be another file's.
    if (auto why = VirtualDrive::WhyUnusable(drive.Folder()))
        std::cout << "gone from the bus: " << *why << "\n";
    else if (auto label = VolumeLabel(drive); !label.empty())
        std::cout << "volume label: " << label << "\n";
    for (const auto& rule : s.faults)
        std::cout << "fault: " << FaultRuleText(rule) << "\n";
}

// A drive is one folder directly under the drives folder: its name is one
// plain folder name, never the drives folder itself, a folder outside it or
// one below another; nor one that reads as an option or holds a control
// character (a line feed would split the list).
bool IsDriveName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.front() != '-' && std::none_of(name.begin(), name.end(), [](unsigned char ch) {
               return ch < 0x20 || ch == 0x7F;
           });
}

// A number of milliseconds an operation may take, written in decimal digits.
std::optional<int64_t> Milliseconds(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.front() == '-' || error != std::errc() || at != end ||
        value > VirtualDrive::kLongestOperationMs)
        return std::nullopt;
    return value;
}

int Run(const fs::path& root, const std::vector<std::string>& args) {
    const std::string& command = args[0];
    if ((command == "kinds" || command == "list") && args.size() != 1)
        return Usage();
    if (command == "kinds") {
        for (const auto& t : AllMediumTraits())
            std::cout << t.name << "\n";
        return 0;
    }
    if (command == "list") {
        // A folder that cannot be listed holds no drives to list: say why.
        std::error_code unlisted;
        (void)fs::directory_iterator(root, unlisted);
        if (unlisted) {
            std::cerr << "arv-vdrive: cannot list the drives folder " << root.string() << ": "
                      << unlisted.message() << "\n";
            return 1;
        }
        for (const auto& folder : ListVirtualDrives(root))
            std::cout << folder.filename().string() << "\n";
        return 0;
    }
    if (args.size() < 2)
        return Usage();
    if (!IsDriveName(args[1])) {
        std::cerr << "arv-vdrive: \"" << args[1]
                  << "\" is not a drive name: a drive is named by one folder name, without "
                     "control characters and not starting with \"-\"\n";
        return 1;
    }
    const fs::path folder = root / args[1];
    if (command == "create") {
        std::string vendor = "ARV", product = "Virtual DVD-RW", revision = "1.00";
        if (args.size() % 2 != 0)  // an option without its value, or a word too many
            return Usage();
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "--vendor")
                vendor = args[i + 1];
            else if (args[i] == "--product")
                product = args[i + 1];
            else if (args[i] == "--revision")
                revision = args[i + 1];
            else
                return Usage();
        }
        if (VirtualDrive::IsDriveFolder(folder)) {
            std::cerr << "arv-vdrive: drive " << args[1] << " exists already\n";
            return 1;
        }
        VirtualDrive::Create(folder, vendor, product, revision);
        return 0;
    }
    VirtualDrive drive(folder);
    if (command == "insert" && (args.size() == 3 || args.size() == 4)) {
        const auto kind = MediumKindFromName(args[2]);
        if (!kind) {
            std::cerr << "arv-vdrive: unknown medium kind " << args[2] << "\n";
            return 1;
        }
        // Only a pressed disc is made from an image; the others go in blank.
        if (args.size() == 4 && *kind != MediumKind::DvdRom) {
            std::cerr << "arv-vdrive: a " << args[2] << " goes in blank; only a DVD-ROM is "
                      << "pressed from an image, not from " << args[3] << "\n";
            return 1;
        }
        drive.InsertMedium(*kind, args.size() == 4 ? fs::path(args[3]) : fs::path());
        return 0;
    }
    if (command == "eject" && args.size() == 2) {
        if (!drive.EjectMedium()) {
            std::cerr << "arv-vdrive: the host prevents medium removal\n";
            return 1;
        }
        return 0;
    }
    if ((command == "mount" || command == "unmount") && args.size() == 2) {
        if (!drive.SetMounted(command == "mount")) {
            std::cerr << "arv-vdrive: the drive holds no medium\n";
            return 1;
        }
        return 0;
    }
    if (command == "show" && args.size() == 2) {
        Show(drive);
        return 0;
    }
    if (command == "extract" && args.size() == 3) {
        if (const auto holder = DriveFolderHolding(root, args[2])) {
            std::cerr << "arv-vdrive: cannot extract into " << args[2]
                      << ": it is inside the drive folder " << holder->string()
                      << ", whose files are the drive's own\n";
            return 1;
        }
        // Complete or not at all: the file appears once it holds the medium, and
        // a file-size limit, or a pipe whose reader went, fails the write with
        // its reason instead of killing us.
        std::signal(SIGXFSZ, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        arv::image::RemoveUnfinishedWorkOnSignals();
        drive.ReadRecordedMedium([&](arv::TStream& medium) {
            if (medium.Size() == 0)  // an empty file would pass for a disc
                throw EVirtualDriveError("the medium in drive " + args[1] +
                                         " is blank: nothing is recorded on it");
            (void)arv::image::WriteImageFile(medium, args[2]);
        });
        return 0;
    }
    if (command == "fault" && args.size() >= 6) {
        std::string text;
        for (size_t i = 2; i < args.size(); ++i)
            text += args[i] + " ";
        const auto rule = ParseFaultRule(text);
        if (!rule) {
            std::cerr << "arv-vdrive: bad fault rule: " << text << "\n";
            return 1;
        }
        drive.AddFault(*rule);
        return 0;
    }
    if (command == "timing" && args.size() == 6) {
        int64_t ms[4] = {};
        for (size_t i = 0; i < 4; ++i) {
            const auto value = Milliseconds(args[2 + i]);
            if (!value) {
                std::cerr << "arv-vdrive: \"" << args[2 + i]
                          << "\" is not a number of milliseconds from 0 to "
                          << VirtualDrive::kLongestOperationMs << "\n";
                return 1;
            }
            ms[i] = *value;
        }
        drive.SetOperationTimes(ms[0], ms[1], ms[2], ms[3]);
        return 0;
    }
    if (command == "clear-faults" && args.size() == 2) {
        drive.ClearFaults();
        return 0;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h"))
        return Usage(true);
    std::optional<fs::path> root = VirtualDriveRoot();
    if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return Usage();
    if (!root) {
        std::cerr << "arv-vdrive: no drive folder: set ARV_VIRTUAL_DRIVES or pass --root\n";
        return 2;
    }
    try {
        return Run(*root, args);
    } catch (const std::exception& e) {
        std::cerr << "arv-vdrive: " << e.what() << "\n";
        return 1;
    }
}
