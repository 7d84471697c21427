#include "engine/image/image_file.h"

#include <vector>

#include "core/wfile_stream.h"

namespace arv::image {

uint64_t WriteImageFile(TStream& image, const std::filesystem::path& target) {
    TWFileStream out(target, fmCreate);
    std::vector<uint8_t> buffer(64 * 2048);
    uint64_t total = 0;
    for (;;) {
        size_t n = image.Read(buffer);
        if (n == 0)
            break;
        out.WriteBuffer(std::span(buffer).first(n));
        total += n;
    }
    return total;
}

}  // namespace arv::image
