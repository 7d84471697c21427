#pragma once
// The user's folders in Linux terms: application data, configuration,
// documents and the private runtime folder, plus the program's own file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace arv::platform {

// A folder that must be private to us is missing, foreign or open to others.
class EPrivateFolderError : public Exception {
  public:
    using Exception::Exception;
};

// $HOME, else the password database's home folder; empty when neither is known.
std::filesystem::path HomeFolder();

// Application data: $XDG_DATA_HOME (absolute), else ~/.local/share.
std::filesystem::path AppDataFolder();
// Configuration: $XDG_CONFIG_HOME (absolute), else ~/.config.
std::filesystem::path ConfigFolder();
// Documents: what "xdg-user-dir DOCUMENTS" names, else ~/Documents.
std::filesystem::path DocumentsFolder();

// The temporary folder: $TMPDIR (absolute), else /tmp.
std::filesystem::path TemporaryFolder();

// $XDG_RUNTIME_DIR when it is a folder of ours closed to others, else
// arv-runtime-<uid> in the temporary folder, created 0700 when missing. When
// that name is taken by something not ours, a new private folder of an
// unguessable name (mkdtemp) serves this process for its life and is removed
// at its end; other processes can't find it. Throws EPrivateFolderError only
// when no private folder at all can be had.
std::filesystem::path RuntimeFolder();
// Why this process uses a folder of its own (the check's words), and which
// folder it is; nothing unless it does.
struct TRuntimeFolderFallback {
    std::string reason;
    std::filesystem::path folder;
};
std::optional<TRuntimeFolderFallback> RuntimeFolderFallback();
// Why $XDG_RUNTIME_DIR, when it names a folder, is passed over (the check's
// words, as "The folder ... is not private: ..."); nothing when it is used or unset.
std::optional<std::string> RuntimeDirPassedOver();

// Creates (0700) or checks a folder: a real folder (not a link), owned by this
// user, with no access for group or others. Throws EPrivateFolderError.
void EnsurePrivateFolder(const std::filesystem::path& folder);
// The runtime folder's subfolder of that name, made private as above.
std::filesystem::path PrivateRuntimeFolder(std::string_view name);

// Full path of the running program (/proc/self/exe) and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

}  // namespace arv::platform
