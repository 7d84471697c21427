#pragma once
// Face files from fontconfig: the best face for a family, weight and slant, and
// the faces that stand in for it, best first, for characters it lacks.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace arv::platform {

// A font library that cannot start, a face that is missing or unusable.
class EFontError : public Exception {
  public:
    using Exception::Exception;
};

// The face file fontconfig chose, and what must be synthesised because that
// file lacks it.
struct FaceFile {
    std::filesystem::path path;
    int index = 0;       // face index inside the file
    std::string family;  // the family actually found (a substitute for unknown names)
    bool synthetic_bold = false;
    bool synthetic_italic = false;
};

// Finds the best installed face for the family, weight and slant; the family is
// passed as a plain value, never parsed as a fontconfig name. Answers are cached
// for the life of the process. Throws EFontError when no face is installed.
FaceFile FindFace(std::string_view family, bool bold, bool italic);

// fontconfig's sorted list of faces for a family, weight and slant, each with
// the characters it covers. Immutable once made, so any thread may read it.
class FallbackFaces {
  public:
    FallbackFaces();
    ~FallbackFaces();
    FallbackFaces(const FallbackFaces&) = delete;
    FallbackFaces& operator=(const FallbackFaces&) = delete;

    // The first face that has a glyph for c, or -1 when none has.
    int FindFaceFor(char32_t c) const;
    const FaceFile& Face(int index) const;
    int Count() const;

  private:
    friend std::shared_ptr<const FallbackFaces> FindFallbackFaces(std::string_view, bool, bool);
    struct Entry;
    std::vector<Entry> entries_;
};

// Cached for the life of the process; an empty list when fontconfig has none.
std::shared_ptr<const FallbackFaces> FindFallbackFaces(std::string_view family, bool bold,
                                                       bool italic);

// The families of the installed scalable faces, sorted, each once.
std::vector<std::string> InstalledFamilies();

// True when the face chosen for the family (FindFace's, without stand-ins)
// has a glyph for every character; false when no face is installed.
bool FaceHasCharacters(std::string_view family, std::u32string_view characters);

}  // namespace arv::platform
