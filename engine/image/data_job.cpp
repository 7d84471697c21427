// The image rules of a data writing job, shared with arv-mkimage.

#include "engine/image/data_job.h"

namespace arv::image {

void SetUpDataJob(TImageTree& tree, const std::filesystem::path& source) {
    tree.Reset();
    tree.SetSourceFolder(source);
    tree.SetTargetFolder("");
    tree.SetIncludeHidden(true);
    tree.SetIncludeSystem(true);
    tree.BuildIso = true;
    tree.BuildJoliet = true;
    tree.BuildUdf = false;
    tree.SystemUseBytes = false;
    tree.VersionSuffix = false;
    tree.UpperCaseDvdNames = false;
}

}  // namespace arv::image
