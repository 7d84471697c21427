#pragma once
// A file cluster: an ordered set of part files read or written as one stream
// (a movie split into numbered pieces, the VOB files of a titleset, the output
// VOB files of a title, the pieces of a disc image).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/wfile_stream.h"

namespace arv {

class TFileClusterReadOnlyStream;
class TFileClusterRWStream;

// Output VOB parts hold at most 1 GiB less 32 KiB each.
inline constexpr int64_t kVobPartCapacity = 0x3FFF8000;

// One part file. FileName, Cluster_offset and FileSize are what a project saves.
class TFileAtom {
  public:
    TFileAtom() = default;
    // Copies name, offset, capacity and size, never the open stream.
    TFileAtom(const TFileAtom& other);
    TFileAtom& operator=(const TFileAtom& other);
    TFileAtom(TFileAtom&&) noexcept = default;
    TFileAtom& operator=(TFileAtom&&) noexcept = default;
    ~TFileAtom() = default;

    const std::string& FileName() const { return file_name_; }
    void SetFileName(std::string name) { file_name_ = std::move(name); }
    int64_t Cluster_offset() const { return cluster_offset_; }
    void SetCluster_offset(int64_t offset) { cluster_offset_ = offset; }
    int64_t Capacity() const { return capacity_; }
    int64_t FileSize() const { return file_size_; }
    // Raises the capacity to at least size and, when the part is open, sets the
    // open file's size to it.
    void SetFileSize(int64_t size);

    // Opens for reading (others may read and write); true only when the file's
    // size is the recorded FileSize. The capacity becomes FileSize either way.
    [[nodiscard]] bool OpenForRead();
    // Creates the file (and its folders) when missing, then opens it for reading
    // and writing.
    [[nodiscard]] bool OpenForWrite();
    void CloseStream() { stream_.reset(); }
    TWFileStream* Stream() const { return stream_.get(); }

  private:
    friend class TFileCluster;
    friend class TFileClusterRWStream;

    std::string file_name_;
    int64_t cluster_offset_ = 0;
    int64_t capacity_ = 0;
    int64_t file_size_ = 0;
    std::unique_ptr<TWFileStream> stream_;
};

class TFileCluster {
  public:
    TFileCluster() = default;
    // Copies the parts and the path; not the open streams.
    TFileCluster(const TFileCluster& other);
    TFileCluster& operator=(const TFileCluster& other);
    ~TFileCluster() = default;

    int Count() const { return static_cast<int>(atoms_.size()); }
    TFileAtom& operator[](int index) { return atoms_.at(static_cast<size_t>(index)); }
    const TFileAtom& operator[](int index) const { return atoms_.at(static_cast<size_t>(index)); }
    void Clear() { atoms_.clear(); }
    // An empty atom at the end, for restoring saved parts (set its fields).
    TFileAtom& Add();

    // Appends a part: its size on disk (0 when missing), capacity the larger of
    // that and requested (-1: the file's own size), offset after the last part.
    TFileAtom& AddFile(const std::filesystem::path& name, int64_t requested);

    // Fills the cluster from one chosen source file, by its extension.
    void LoadFromFile(const std::filesystem::path& name);
    // name, then name.001, name.002... (up to 998); else, for "stem.01.ext",
    // stem.02.ext, stem.03.ext... in the same width (at most 9 digits).
    void LoadNumberedParts(const std::filesystem::path& name);
    // "VTS_nn_m.VOB" and the following parts m+1... 9 while they exist.
    void LoadVobRun(const std::filesystem::path& name);
    // The menu VOB or the title VOBs of the titleset named by an IFO/BUP/VOB
    // name ("VTS_nn_..."); "VIDEO_TS.VOB" for the video manager's menu. Part
    // names are found ignoring ASCII case.
    void LoadTitlesetVobs(const std::filesystem::path& name, bool menu);
    static std::unique_ptr<TFileCluster> CreateForTitleset(const std::filesystem::path& name,
                                                           bool menu);
    // The output parts of titleset nn ("VTS_nn_1.VOB" to "VTS_nn_9.VOB") or of
    // the menu ("VIDEO_TS.VOB") below Path, each exactly kVobPartCapacity bytes
    // of the cluster. Stale files are not touched (DeleteFiles does that).
    void PrepareOutputVobs(int nn, bool menu);

    // Every name of the list that is an existing file, at its own size.
    void LoadFromList(std::span<const std::string> names);
    static std::unique_ptr<TFileCluster> CreateFromList(std::span<const std::string> names);
    // Names separated by ";", each trimmed and optionally double-quoted.
    static std::unique_ptr<TFileCluster> CreateFromText(std::string_view text);

    // False with the first part whose size on disk differs from its FileSize.
    bool CheckFiles(std::string& name) const;
    // Deletes every part file (a part already missing counts as deleted) and
    // sets each FileSize to 0.
    bool DeleteFiles();
    int64_t GetTotalSize() const;

    // The folder of the parts with a trailing "/"; when unset, the first part's.
    std::string Path() const;
    void SetPath(std::string_view path);

    // A stream over this cluster; the cluster must outlive it. To have the
    // stream own a cluster, construct the stream from a unique_ptr.
    std::unique_ptr<TFileClusterReadOnlyStream> OpenReadStream();
    std::unique_ptr<TFileClusterRWStream> OpenWriteStream();
    // The last stream opened over the cluster while it lives, else null.
    TFileClusterReadOnlyStream* CurrentStream() const { return current_stream_; }

  private:
    friend class TFileClusterReadOnlyStream;

    std::vector<TFileAtom> atoms_;
    std::string path_;
    TFileClusterReadOnlyStream* current_stream_ = nullptr;
};

}  // namespace arv
