#pragma once
// The project file: the project's property tree as an XML document with a
// small frame (program name and version) in front, written in UTF-8. Files
// declared ISO-8859-1 load too: those of older versions, which held UTF-8
// under that declaration, and those that hold ISO-8859-1 bytes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "core/text_storage.h"

namespace arv {

class TLog;

inline constexpr std::string_view kProjectAppName = "VidmorphToDVD";
inline constexpr std::string_view kProjectMinVersion = "2.0.0.95";
inline constexpr std::string_view kProjectExtension = ".Morphproj";
inline constexpr int kMaxProjectSegments = 64;

// The lines a project's saving and loading log, in English; the window's
// table that holds them translates them.
[[nodiscard]] const std::vector<std::string>& ProjectFileTextsEnglish();

// The whole document.
std::string ProjectFileText(const TVideo_segments_collection& segments, const TMenuStorage& menu,
                            std::string_view appVersion);

// Saves under the chosen name with its extension replaced by ".Morphproj"
// (a file of the typed name is left alone); the project takes the file's name.
// The file is written beside and renamed over any old one. Logs the save and
// answers the file written; throws EFCreateError when it cannot be written.
std::filesystem::path SaveProjectFile(const std::filesystem::path& chosen,
                                      TVideo_segments_collection& segments,
                                      const TMenuStorage& menu, std::string_view appVersion,
                                      TLog& log, const TTextStorage* texts = nullptr);

enum class EProjectLoad : uint8_t {
    Loaded,           // the project was replaced (maybe by nothing usable)
    NotAProjectFile,  // unreadable, not ours, or not whole: nothing changed
    TooOld,           // from a version no longer supported: nothing changed
};

struct TProjectLoadResult {
    EProjectLoad Status = EProjectLoad::NotAProjectFile;
    bool FilesMissing = false;  // a segment was dropped for a missing or changed source
    int Segments = 0;           // segments left

    // True when at least one segment was loaded.
    bool Succeeded() const { return Status == EProjectLoad::Loaded && Segments > 0; }
};

// Reads the file into the project. The file's frame and every list in it are
// checked before anything of the current project changes; then the segments
// past the 64th are cut, segments whose sources are missing or changed are
// dropped and external subtitles are reloaded (those that give nothing are
// dropped). Each step is logged, in the words of texts (English without);
// the caller shows the boxes.
TProjectLoadResult LoadProjectFile(const std::filesystem::path& file,
                                   TVideo_segments_collection& segments, TMenuStorage& menu,
                                   std::string_view appVersion,
                                   std::string_view defaultSubtitleLanguage, TLog& log,
                                   const TTextStorage* texts = nullptr);

}  // namespace arv
