#pragma once
// The whole image as a read-only stream of 2048-byte sectors: metadata from
// memory, file data read from the source files as the stream reaches them.

#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/wfile_stream.h"
#include "engine/image/image_metadata.h"
#include "engine/image/image_tree.h"

namespace arv::image {

// Stands in for a source file that cannot be opened: zeros of a given size.
class TEmptyStream : public TSizedReadStream {
  public:
    explicit TEmptyStream(int64_t size) : TSizedReadStream(size) {}
    size_t Read(std::span<uint8_t> buffer) override;
};

class TImageStream : public TStream {
  public:
    // The tree must outlive the stream; BuildLayout must have run.
    TImageStream(TImageTree& tree, TImageMetadata metadata);
    ~TImageStream() override;

    // Reads buffer.size() div 2048 whole sectors; returns the bytes read. A source that
    // cannot be read as scanned raises EFOpenError or EReadError unless the tree's query
    // hook accepts zeros in its place.
    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t>) override { return 0; }
    // Positions are whole sectors (an offset inside a sector is rounded down).
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return int64_t{metadata_.TotalSectors()} * 2048; }
    bool SetSize(int64_t) override { return false; }

    // "none", "Outside filesystem", "Zeroed file" or the current source path.
    const std::string& CurrentSource() const { return current_source_; }

  private:
    void ReadFileSectors(size_t index, uint32_t sector, uint32_t count, uint8_t* out);
    void OpenFile(size_t index);
    void CloseFile();
    // A source gave less than its recorded size: a read error, or a file that shrank
    // (zeros when the query accepts it); raises EReadError otherwise.
    void CheckShortRead(const TFileEntry& entry, uint64_t reached);

    TImageTree& tree_;
    TImageMetadata metadata_;
    std::vector<TFileEntry*> files_;
    uint32_t sector_ = 0;
    int64_t file_index_ = -1;
    std::unique_ptr<TStream> source_;
    TWFileStream* file_ = nullptr;  // source_ when it is a file (not a zeroed stand-in)
    std::string current_source_ = "none";
};

}  // namespace arv::image
