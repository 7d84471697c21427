#pragma once
// A conversion never writes into the DVD folder it replaces. The new disc is
// built beside it, in a temporary folder of the same parent, and its VIDEO_TS,
// AUDIO_TS and ORIGINAL take the old ones' place only once the run has
// succeeded; a failed, cancelled or killed run leaves the old folder as it
// was. While a run works on a folder it holds a lock file beside it (flock),
// so a second run into the same folder is refused instead of mixing its files
// with the first one's. What an interrupted run left beside the folder is
// removed by the next run into it.
//
// Beside dvd_folder "Film" in its parent:
//   .Film.arv-lock        the lock file, removed when the run lets go of it
//   .Film.arv-new-XXXXXX  the run's new folder (VIDEO_TS, AUDIO_TS)
// A name too long for these to fit the file system's limit is cut in them and
// marked with a hash of the whole, the same for every run.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace arv {

enum class EStageProblem : uint8_t {
    None,
    InUse,         // another run holds the folder
    NotAFolder,    // the DVD folder's name is taken by something else
    CannotCreate,  // the parent, the lock file or the new folder can't be made
};

class TDvdFolderStage {
  public:
    // Locks the folder's place for this run, removes what interrupted runs
    // left beside it and makes the new folder with VIDEO_TS and AUDIO_TS (the
    // parent is created when missing). nullopt with the problem and its reason.
    [[nodiscard]] static std::optional<TDvdFolderStage> Begin(
        const std::filesystem::path& dvd_folder, EStageProblem& problem, std::string& reason);

    TDvdFolderStage(TDvdFolderStage&& other) noexcept;
    TDvdFolderStage& operator=(TDvdFolderStage&& other) noexcept;
    TDvdFolderStage(const TDvdFolderStage&) = delete;
    TDvdFolderStage& operator=(const TDvdFolderStage&) = delete;
    // Removes the new folder unless it was committed, then lets go of the lock.
    ~TDvdFolderStage();

    // The folder the run replaces (as asked for).
    const std::filesystem::path& Folder() const { return folder_; }
    // Where the run writes: the new folder, empty once committed.
    const std::filesystem::path& Staging() const { return staging_; }
    std::filesystem::path StagingVideoTs() const { return staging_ / "VIDEO_TS"; }

    // The run succeeded: its folders replace the DVD folder's VIDEO_TS,
    // AUDIO_TS and ORIGINAL (an old one the run did not make goes too); the
    // user's other files in the DVD folder stay. A DVD folder that does not
    // exist yet is the new folder renamed. False with the reason when the
    // folders could not be moved; the lock is kept either way.
    [[nodiscard]] bool Commit(std::string& error);
    bool Committed() const { return committed_; }

  private:
    TDvdFolderStage(std::filesystem::path folder, std::filesystem::path place,
                    std::filesystem::path lock_file, platform::UniqueFd lock);
    void Discard();
    void Unlock();

    std::filesystem::path folder_;     // as asked for
    std::filesystem::path place_;      // where it is: links to a folder resolved
    std::filesystem::path lock_file_;  // empty once let go
    platform::UniqueFd lock_;
    std::filesystem::path staging_;
    bool committed_ = false;
};

// The names an interrupted run leaves beside a DVD folder of that name, on a
// file system whose names have at most name_limit bytes.
bool IsStageLeftover(std::string_view entry_name, std::string_view dvd_folder_name,
                     size_t name_limit = 255);

}  // namespace arv
