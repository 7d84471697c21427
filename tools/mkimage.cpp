// arv-mkimage: writes the disc image of a folder to a file, the same sector
// stream the engine sends to a drive.

#include <iostream>
#include <string>
#include <vector>

#include "core/format.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/image_file.h"
#include "engine/image/image_stream.h"
#include "engine/image/image_tree.h"

namespace {

int Usage() {
    std::cerr
        << "usage: arv-mkimage [--dvd-video] [--udf] [--no-joliet] [--label TEXT]\n"
           "                   [--date UNIXTIME] SOURCE-FOLDER IMAGE-FILE\n"
           "  --dvd-video  ISO 9660 + UDF bridge; the source is the DVD folder or holds VIDEO_TS;\n"
           "               IFO start sectors are checked and corrected copies used\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace arv::image;
    bool dvd = false, udf = false, joliet = true;
    std::string label = "CDROM";
    int64_t date = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dvd-video")
            dvd = true;
        else if (a == "--udf")
            udf = true;
        else if (a == "--no-joliet")
            joliet = false;
        else if (a == "--label" && i + 1 < argc)
            label = argv[++i];
        else if (a == "--date" && i + 1 < argc)
            date = std::stoll(argv[++i]);
        else if (a.starts_with("--"))
            return Usage();
        else
            args.push_back(a);
    }
    if (args.size() != 2)
        return Usage();
    std::filesystem::path source = args[0], target = args[1];
    if (!std::filesystem::is_directory(source)) {
        std::cerr << "arv-mkimage: not a folder: " << source << "\n";
        return 1;
    }

    TImageTree tree;
    tree.SetOnLog([](const void*, arv::TSeverity, std::string_view fmt, arv::FormatArgs args) {
        std::cerr << arv::SafeFormat(fmt, args) << "\n";
    });
    tree.SetSourceFolder(source);
    tree.SetVolumeLabel(label);
    tree.VolumeDate = date;
    if (dvd) {
        tree.BuildUdf = true;
        tree.BuildJoliet = false;
        // A DVD folder goes into VIDEO_TS unless it holds one; an empty AUDIO_TS joins it.
        if (!std::filesystem::is_directory(source / "VIDEO_TS"))
            tree.SetTargetFolder("VIDEO_TS");
    } else {
        tree.BuildUdf = udf;
        tree.BuildJoliet = joliet;
    }
    try {
        tree.ScanSource();
        if (dvd && !tree.Root().FindFolderNamed("AUDIO_TS"))
            tree.ForceFolder("AUDIO_TS");
        // Corrected IFO copies live in the fixer's private folder until the image is written.
        TIfoCheckAndFix fixer;
        if (dvd && fixer.Run(tree) != 0)
            return 1;
        TImageStream stream(tree, tree.BuildLayout());
        WriteImageFile(stream, target);
    } catch (const std::exception& e) {
        std::cerr << "arv-mkimage: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
