// Face files from fontconfig: the best face and its stand-ins.

#include "platform/font_match.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace arv::platform {

namespace {

// fontconfig calls and the answers cached from them.
std::mutex& FontconfigMutex() {
    // This one mutex guards every fontconfig call below and both static caches.
    static std::mutex mutex;
    return mutex;
}

struct FaceKey {
    std::string family;
    bool bold;
    bool italic;
    bool operator<(const FaceKey& o) const {
        // std::tie compares family first, then bold, then italic, which gives the map a strict
        // ordering.
        return std::tie(family, bold, italic) < std::tie(o.family, o.bold, o.italic);
    }
};

// A name from a file may hold a NUL; fontconfig would stop there anyway.
FaceKey KeyOf(std::string_view family, bool bold, bool italic) {
    // With no NUL, find returns npos and substr keeps the whole name.
    return {std::string(family.substr(0, family.find('\0'))), bold, italic};
}

// Called with the fontconfig mutex held.
void InitialiseFontconfig() {
    // The flag is only touched under the fontconfig mutex. A failed FcInit throws before the flag
    // is set, so the next call tries again.
    static bool initialised = false;
    if (!initialised) {
        if (!FcInit())
            throw EFontError("fontconfig could not be initialised");
        initialised = true;
    }
}

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

// The request with the configuration's substitutions applied.
PatternPtr RequestPattern(const FaceKey& key) {
    PatternPtr pattern(FcPatternCreate());
    if (!pattern)
        throw EFontError("out of memory in fontconfig");
    // An empty family adds no FC_FAMILY, which leaves the choice to the configuration's default
    // substitutions.
    if (!key.family.empty())
        FcPatternAddString(pattern.get(), FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(key.family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, key.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, key.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // Configuration edits are applied first, then defaults fill the fields still unset.
    // FcFontMatch and FcFontSort are given patterns prepared in this order.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

// The face file of a font pattern; an empty path when it names none.
FaceFile FaceOf(const FcPattern* font, bool bold, bool italic) {
    // The getters take a non-const pattern, but here the pattern is only read. The strings they
    // return belong to the pattern, so they are copied into face.
    auto* p = const_cast<FcPattern*>(font);
    FaceFile face;
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) == FcResultMatch && file)
        face.path = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch)
        face.index = index;
    FcChar8* found_family = nullptr;
    if (FcPatternGetString(p, FC_FAMILY, 0, &found_family) == FcResultMatch && found_family)
        face.family = reinterpret_cast<const char*>(found_family);
    // These defaults remain when the pattern has no weight or slant, so a missing value counts as
    // regular and upright.
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    // Bold is synthesised only when the face found is lighter than demibold, and italic only when
    // it is upright. An oblique face counts as slanted.
    face.synthetic_bold = bold && weight < FC_WEIGHT_DEMIBOLD;
    face.synthetic_italic = italic && slant == FC_SLANT_ROMAN;
    return face;
}

FaceFile MatchWithFontconfig(const FaceKey& key) {
    PatternPtr pattern = RequestPattern(key);
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FaceFile face;
    // When FcFontMatch returns null, face.path stays empty and the same error is thrown as for a
    // match that names no file.
    if (match)
        face = FaceOf(match.get(), key.bold, key.italic);
    if (face.path.empty())
        throw EFontError("no font face is installed for \"" + key.family + "\"");
    return face;
}

}  // namespace

struct FallbackFaces::Entry {
    struct CharSetDeleter {
        void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
    };
    using CharSetPtr = std::unique_ptr<FcCharSet, CharSetDeleter>;
    FaceFile face;
    // FcCharSetCopy takes a reference, so the charset outlives the sorted font set that is
    // destroyed after it is filled.
    CharSetPtr charset;  // a reference of our own
};

FallbackFaces::FallbackFaces() = default;
FallbackFaces::~FallbackFaces() = default;

int FallbackFaces::FindFaceFor(char32_t c) const {
    // The scan follows fontconfig's sort order, so the best-ranked face covering c wins, and the
    // index it returns is the one Face takes.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (FcCharSetHasChar(entries_[i].charset.get(), c))
            return static_cast<int>(i);
    return -1;
}

const FaceFile& FallbackFaces::Face(int index) const {
    // at throws std::out_of_range for a bad index. A -1 becomes a huge size_t and throws too.
    return entries_.at(static_cast<std::size_t>(index)).face;
}

int FallbackFaces::Count() const {
    return static_cast<int>(entries_.size());
}

FaceFile FindFace(std::string_view family, bool bold, bool italic) {
    std::lock_guard lock(FontconfigMutex());
    InitialiseFontconfig();
    static std::map<FaceKey, FaceFile> cache;
    FaceKey key = KeyOf(family, bold, italic);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    // When matching throws, nothing is cached, so a later call asks fontconfig again.
    FaceFile face = MatchWithFontconfig(key);
    cache.emplace(std::move(key), face);
    return face;
}

std::shared_ptr<const FallbackFaces> FindFallbackFaces(std::string_view family, bool bold,
                                                       bool italic) {
    std::lock_guard lock(FontconfigMutex());
    InitialiseFontconfig();
    static std::map<FaceKey, std::shared_ptr<const FallbackFaces>> cache;
    FaceKey key = KeyOf(family, bold, italic);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;

    // The list is filled before it is cached and never changed after that, which lets any thread
    // read it without the lock.
    auto list = std::make_shared<FallbackFaces>();
    PatternPtr pattern = RequestPattern(key);
    FcResult result = FcResultNoMatch;
    // Trimmed: a face that adds no character to those before it is left out.
    FcFontSet* set = FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcCharSet* charset = nullptr;
            // Faces with no charset or no file are skipped, so list indices need not match the
            // font set's.
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch)
                continue;
            FaceFile face = FaceOf(set->fonts[i], key.bold, key.italic);
            if (face.path.empty())
                continue;
            list->entries_.push_back(
                {std::move(face), FallbackFaces::Entry::CharSetPtr(FcCharSetCopy(charset))});
        }
        FcFontSetDestroy(set);
    }
    // An empty list is cached too when FcFontSort gives no set, so later calls do not ask again.
    cache.emplace(std::move(key), list);
    return list;
}

std::vector<std::string> InstalledFamilies() {
    std::lock_guard lock(FontconfigMutex());
    InitialiseFontconfig();
    PatternPtr pattern(FcPatternCreate());
    if (!pattern)
        throw EFontError("out of memory in fontconfig");
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_FAMILY, nullptr), &FcObjectSetDestroy);
    std::vector<std::string> families;
    if (FcFontSet* set = FcFontList(nullptr, pattern.get(), objects.get())) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            // The first name is the family's own; others are translations.
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
                families.emplace_back(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(set);
    }
    // Many faces share a family, so sorting and then unique leaves each name once.
    std::sort(families.begin(), families.end());
    families.erase(std::unique(families.begin(), families.end()), families.end());
    return families;
}

bool FaceHasCharacters(std::string_view family, std::u32string_view characters) {
    std::lock_guard lock(FontconfigMutex());
    InitialiseFontconfig();
    // The request is always regular and upright and bypasses the cache.
    PatternPtr pattern = RequestPattern(KeyOf(family, false, false));
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FcCharSet* charset = nullptr;
    if (!match || FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &charset) != FcResultMatch)
        return false;
    // all_of is true for an empty characters list whenever a face matched.
    return std::all_of(characters.begin(), characters.end(),
                       [&](char32_t c) { return FcCharSetHasChar(charset, c) == FcTrue; });
}

}  // namespace arv::platform
