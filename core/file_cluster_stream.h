#pragma once
// Streams over a file cluster: the parts read, or written, as one stream.

#include <cstdint>
#include <memory>

#include "core/file_cluster.h"
#include "core/stream.h"

namespace arv {

class TFileClusterReadOnlyStream : public TStream {
  public:
    // Opens every part for reading; raises EStreamError
    // "File \"<name>\" missing or modified" naming the first part that is
    // missing, unreadable or of another size than recorded (nothing stays open).
    // Each part's capacity becomes its size and its offset the sum of the sizes
    // before it, so the parts follow each other without gaps.
    explicit TFileClusterReadOnlyStream(TFileCluster& cluster);
    explicit TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster);
    ~TFileClusterReadOnlyStream() override;
    TFileClusterReadOnlyStream(const TFileClusterReadOnlyStream&) = delete;
    TFileClusterReadOnlyStream& operator=(const TFileClusterReadOnlyStream&) = delete;

    // Reads across part boundaries; stops early when a part file reads short.
    size_t Read(std::span<uint8_t> buffer) override;
    // Writes nothing.
    size_t Write(std::span<const uint8_t> data) override;
    // Refuses a negative position (-1); a position past the end is kept with the
    // last part current, so reads there return 0.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return size_; }
    // Does nothing.
    bool SetSize(int64_t size) override;

    TFileCluster& Cluster() { return *cluster_; }
    // The part file at the current position (empty when there is none).
    std::string CurrentPartName() const;

  protected:
    struct NoOpen {};
    TFileClusterReadOnlyStream(TFileCluster& cluster, NoOpen);
    TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster, NoOpen);

    TFileAtom* CurrentAtom();
    bool IsLastPart() const { return current_ + 1 >= cluster_->Count(); }
    // Makes the next part current, its file at its start.
    void NextPart();

    TFileCluster* cluster_;
    int current_ = 0;
    int64_t size_ = 0;
    int64_t position_ = 0;

  private:
    void Attach();
    void OpenAllForRead();

    std::unique_ptr<TFileCluster> owned_;
};

class TFileClusterRWStream : public TFileClusterReadOnlyStream {
  public:
    // Positions at the end of what the parts hold, so writing appends. Part
    // files are created when the first byte reaches them.
    explicit TFileClusterRWStream(TFileCluster& cluster);
    explicit TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster);

    // Fills each part to its capacity before the next; a short count when the
    // last part is full or a part can't be opened or written.
    size_t Write(std::span<const uint8_t> data) override;
    // Gives each part its share of size (up to its capacity) on disk and in its
    // recorded FileSize; parts past the size are emptied. Size and position
    // become min(size, total capacity).
    bool SetSize(int64_t size) override;

  private:
    void Start();
};

}  // namespace arv
