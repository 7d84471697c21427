// arv-mkimage: writes the disc image of a folder to a file, the same sector
// stream the engine sends to a drive.

#include <charconv>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "engine/image/data_job.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/dvd_video_job.h"
#include "engine/image/image_file.h"
#include "engine/image/image_stream.h"
#include "engine/image/image_tree.h"
#include "engine/image/removed_on_signal.h"

namespace {

// On stdout with exit code 0 when asked for (--help), else on stderr with 2.
int Usage(bool asked = false) {
    (asked ? std::cout : std::cerr)
        << "usage: arv-mkimage [--dvd-video] [--udf] [--no-joliet] [--label TEXT]\n"
           "                   [--date UNIXTIME] SOURCE-FOLDER IMAGE-FILE\n"
           "  --dvd-video  ISO 9660 + UDF bridge; the source is the DVD folder or holds VIDEO_TS;\n"
           "               IFO start sectors are checked and corrected copies used\n"
           "  --date       seconds since 1970 (UTC) written as the volume date\n"
           "A name that starts with \"-\" is given as ./NAME.\n";
    return asked ? 0 : 2;
}

// The argument at fault named, then the usage: exit code 2.
int Refuse(const std::string& fault) {
    std::cerr << "arv-mkimage: " << fault << "\n";
    return Usage();
}

std::optional<int64_t> ParseSeconds(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Why source is no folder to make an image of; nothing when it is one.
std::optional<std::string> NoFolder(const std::filesystem::path& source) {
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec))
        return std::nullopt;
    return "\"" + source.string() + "\" is not a folder" + (ec ? ": " + ec.message() : "");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace arv::image;
    bool dvd = false, udf = false, joliet = true;
    std::string label = "CDROM";
    int64_t date = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = a == "--label" || a == "--date";
        if (valued && i + 1 == argc)
            return Refuse(a + " needs a value");
        if (a == "--help" || a == "-h") {
            return Usage(true);
        } else if (a == "--dvd-video") {
            dvd = true;
        } else if (a == "--udf") {
            udf = true;
        } else if (a == "--no-joliet") {
            joliet = false;
        } else if (a == "--label") {
            label = argv[++i];
        } else if (a == "--date") {
            const std::string value = argv[++i];
            const auto seconds = ParseSeconds(value);
            if (!seconds)
                return Refuse("--date takes seconds since 1970, not \"" + value + "\"");
            if (!ImageHoldsDate(*seconds, 0))
                return Refuse("--date " + value +
                              " is a date no image holds: its years are 1900 to 2155");
            date = *seconds;
        } else if (a.starts_with("-")) {
            return Refuse("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.size() != 2)
        return Refuse("a source folder and an image file are needed, " +
                      std::to_string(args.size()) + (args.size() == 1 ? " is" : " are") + " given");
    std::filesystem::path source = args[0], target = args[1];
    if (const auto why = NoFolder(source)) {
        std::cerr << "arv-mkimage: " << *why << "\n";
        return 1;
    }
    // A file-size limit, or a pipe whose reader went, makes the write fail with
    // its reason instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    RemoveUnfinishedWorkOnSignals();

    TImageTree tree;
    tree.SetOnLog([](const void*, arv::TSeverity, std::string_view fmt, arv::FormatArgs args) {
        std::cerr << arv::SafeFormat(fmt, args) << "\n";
    });
    tree.VolumeDate = date;
    try {
        // An image inside its source would be scanned into itself: refused before a
        // scan that may be long (a source of "/").
        CheckOutsideFolder(source, target);
        if (dvd) {
            ScanDvdVideoFolder(tree, source);
        } else {
            SetUpDataJob(tree, source);
            tree.BuildUdf = udf;
            tree.BuildJoliet = joliet;
            tree.ScanSource();
        }
        // A folder left empty is as much a loss as a file left out.
        if (!tree.UnreadableFolders().empty()) {
            for (const auto& folder : tree.UnreadableFolders())
                std::cerr << "arv-mkimage: cannot read the folder " << folder << "\n";
            return 1;
        }
        if (const auto missing = FirstLeftOut(tree)) {
            std::cerr << "arv-mkimage: " << *missing << " would be missing from the image\n";
            return 1;
        }
        tree.SetVolumeLabel(label);
        CheckOutsideSources(tree, target);
        // Corrected IFO copies live in the fixer's private folder until the image is
        // written; a data image needs none.
        std::optional<TIfoCheckAndFix> fixer;
        if (dvd && fixer.emplace().Run(tree) != 0)
            return 1;
        TImageStream stream(tree, tree.BuildLayout());
        WriteImageFile(stream, target);
    } catch (const std::exception& e) {
        std::cerr << "arv-mkimage: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
