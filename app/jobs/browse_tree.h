#pragma once
// Copies the source files of a project into a folder of the DVD (the
// "original files") on a worker thread, and measures a folder by listing it.
// The owner calls Tick every 100 ms while Copying(): it reports progress and,
// once the worker is done, the end of the copy, both on the owner's thread.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log_consts.h"

namespace arv::app {

class TBrowseTree;

// One file or folder of the copy list.
class TFileEntry {
  public:
    TFileEntry(TBrowseTree* owner, TFileEntry* parent) : owner_(owner), parent_(parent) {}

    bool IsFolder() const { return folder_; }
    int64_t Size() const { return size_; }
    const std::string& SourceName() const { return source_name_; }
    const std::string& DestinationName() const { return destination_name_; }
    std::filesystem::path SourcePath() const;
    std::filesystem::path DestinationPath() const;
    const std::vector<std::unique_ptr<TFileEntry>>& Children() const { return children_; }

  private:
    friend class TBrowseTree;

    // Lists the folder's files and the folders not starting with ".".
    void Enumerate(bool recursive, int64_t& total);
    bool ReadAttributes(const std::filesystem::path& path);

    TBrowseTree* owner_;
    TFileEntry* parent_;
    std::vector<std::unique_ptr<TFileEntry>> children_;
    bool folder_ = false;
    bool added_by_path_ = false;
    uint32_t mode_ = 0;  // permission bits given to the copy
    struct timespec access_time_ = {};
    struct timespec write_time_ = {};
    int64_t size_ = 0;
    std::string source_name_;
    std::string destination_name_;
};

enum class TCopyResult : uint8_t { Copied, Failed, Cancelled };

class TBrowseTree : public TLoggingObject {
  public:
    // The English formats of the lines the copy logs, for the table that
    // holds them.
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

    static constexpr size_t kCopyBlock = 262144;
    static constexpr int kProgressScale = 65535;

    TBrowseTree();
    // Cancels a running copy and waits for the worker; raises no event.
    ~TBrowseTree() override;
    TBrowseTree(const TBrowseTree&) = delete;
    TBrowseTree& operator=(const TBrowseTree&) = delete;

    // Lists a folder (its files, and with recursive its sub-folders) and sums
    // their sizes into a total that starts at 0. False while a listing or a
    // copy runs.
    bool Browse(const std::filesystem::path& folder, bool recursive);
    // Empties the list and both byte counters.
    void Reset();
    // Adds files by full path, numbered "01 - name" (as many digits as the
    // count has); files that can't be opened are left out. True when any was
    // added.
    bool AddFiles(const std::vector<std::filesystem::path>& paths);
    // Starts the worker; false when the list is empty or a copy runs.
    bool StartCopy(const std::filesystem::path& destination);
    // Asks a running copy to stop; true when it asked. Unless no_wait, waits
    // for the worker and ends the copy (OnCopyEnd) before returning.
    bool Cancel(bool no_wait = false);
    // The owner's 100 ms timer.
    void Tick();

    bool Copying() const { return copying_; }
    int64_t BytesCopied() const { return bytes_copied_; }
    int64_t BytesTotal() const { return bytes_total_; }
    const TFileEntry& Root() const { return *root_; }

    std::function<void(TBrowseTree&)> OnBrowseStart;
    std::function<void(TBrowseTree&)> OnBrowseEnd;
    std::function<void(TBrowseTree&)> OnCopyStart;
    std::function<void(TBrowseTree&, TCopyResult)> OnCopyEnd;
    std::function<void(TBrowseTree&, int progress, const TFileEntry* entry)> OnCopyProgress;

  private:
    void Work();
    bool CopyChildren(const TFileEntry& folder);
    bool CopyFile(const TFileEntry& entry);
    bool CopyBytes(const TFileEntry& entry, int source, int destination);
    void FinishCopy();

    std::unique_ptr<TFileEntry> root_;
    std::vector<uint8_t> buffer_;
    std::thread worker_;
    std::atomic<bool> cancel_ = false;
    std::atomic<bool> done_ = false;
    std::atomic<bool> succeeded_ = false;
    std::atomic<const TFileEntry*> current_ = nullptr;
    std::atomic<int64_t> bytes_copied_ = 0;
    int64_t bytes_total_ = 0;
    bool copying_ = false;
    bool listing_ = false;
};

}  // namespace arv::app
