#include "conversion/source_files.h"

#include "core/file_cluster.h"

namespace arv {

bool AddSourceFiles(Tav_titleset& titleset, std::span<const std::filesystem::path> files,
                    double chapter_seconds) {
    TAv_input_file* previous = nullptr;
    for (const auto& path : files) {
        TFileCluster parts;
        parts.LoadFromFile(path);
        TAv_input_file* file = titleset.AddInputFile(parts, 0, previous, 0, -1);
        if (file == nullptr)
            return false;
        // The scan leaves the file where it stopped reading.
        file->ScanStartOffsets();
        file->Seek(0);
        if (chapter_seconds > 0) {
            const int64_t step = static_cast<int64_t>(chapter_seconds * 90000);
            const int64_t end = file->GetDuration() * 9 / 100 - 90000;  // none in the last second
            for (int64_t t = step; t < end; t += step)
                file->Chapters().AddMark(t);
        }
        previous = file;
    }
    for (int i = 0; i < titleset.StreamCount(); ++i)
        titleset.Stream(i).discard = false;
    return true;
}

}  // namespace arv
