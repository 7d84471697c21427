// The project file: the property tree as XML, written and read.
#include "app/project/project_file.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "app/project/project_properties.h"
#include "core/file_replace.h"
#include "core/logger.h"
#include "core/various_utils.h"
#include "platform/regular_file.h"
#include "platform/utf8.h"

namespace arv {

namespace {

// Deeper than any project nests: a file beyond it is hostile.
constexpr int kMaxDepth = 32;

// Letters, "_" and every byte from 0x80 may start an element name, so the bytes of a UTF-8 name
// pass unchanged; ":" is not taken.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// Digits, "-" and "." are allowed only after the first character.
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Characters an element name cannot hold become "_".
std::string ElementName(std::string_view name) {
    // Works byte by byte: "3D view" becomes "_D_view" and an empty name becomes "_"; names are not
    // changed back on reading.
    std::string out(name);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (i == 0 ? !IsNameStart(c) : !IsNameChar(c))
            out[i] = '_';
    }
    return out.empty() ? "_" : out;
}

void AppendNode(pugi::xml_node parent, const TPropertyNode& node) {
    pugi::xml_node element = parent.append_child(ElementName(node.Name).c_str());
    // A node with children writes only its children, so any Text it holds is not saved.
    if (node.Children.empty()) {
        element.text().set(node.Text.c_str());
        return;
    }
    for (const auto& child : node.Children)
        AppendNode(element, child);
}

void ReadNode(const pugi::xml_node& element, TPropertyNode& node, int depth) {
    // The root is read at depth 0, so 33 levels in all are accepted before the exception.
    if (depth > kMaxDepth)
        throw EProjectTreeError("Elements nest too deep");
    node.Name = element.name();
    node.Text = element.text().get();
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        // Text, comments and processing instructions between elements are skipped; only elements
        // become child nodes.
        if (child.type() != pugi::node_element)
            continue;
        TPropertyNode& sub = node.Children.emplace_back();
        ReadNode(child, sub, depth + 1);
    }
}

std::string Text(const TPropertyNode& root, std::string_view name) {
    const TPropertyNode* node = root.Find(name);
    // A missing node reads as an empty string, which fails the AppName check on load.
    return node ? node->Text : std::string();
}

// Drops the segments whose sources are gone and the subtitle files that give
// nothing; answers whether a segment was dropped.
bool DropMissingFiles(TVideo_segments_collection& segments, std::string_view defaultLanguage,
                      TLog& log, const TTextStorage& texts) {
    bool missing = false;
    // n moves on only when the segment stays, since Delete closes the gap and the next segment
    // then sits at position n.
    for (int n = 0; n < segments.Count();) {
        TVideoSegmentstorage& segment = segments[n];
        std::string changed;
        bool sourcesOk = true;
        // Checking stops at the first file that fails; changed is filled by CheckFiles and shown
        // in the warning.
        for (int f = 0; f < segment.FileSet().Count() && sourcesOk; ++f)
            sourcesOk = segment.FileSet()[f].Cluster().CheckFiles(changed);
        if (!sourcesOk) {
            log.AddWarning(texts.Format("File not found or changed: \"%s\"", {changed}));
            segments.Delete(n);
            missing = true;
            continue;
        }
        Texternal_subt_collection& subtitles = segment.External_Subts();
        // Subtitles are dropped the same way, but a dropped subtitle does not make the answer
        // true.
        for (int s = 0; s < subtitles.Count();) {
            if (subtitles[s].LoadStreams(defaultLanguage)) {
                ++s;
                continue;
            }
            log.AddWarning(texts.Format("Subtitle file not found or changed: \"%s\"",
                                        {subtitles[s].filename()}));
            subtitles.Delete(s);
        }
        ++n;
    }
    return missing;
}

// Parses the file's bytes. UTF-8 is read as UTF-8 whatever the declaration
// says: older versions wrote UTF-8 under an ISO-8859-1 declaration. Bytes that
// are not UTF-8 are the ISO-8859-1 they were declared as.
pugi::xml_parse_result ParseProjectFile(pugi::xml_document& doc, std::string_view bytes) {
    // Pure ASCII passes the UTF-8 test and reads the same either way.
    const pugi::xml_encoding encoding =
        platform::IsValidUtf8(bytes) ? pugi::encoding_utf8 : pugi::encoding_latin1;
    return doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, encoding);
}

// Without a table the English lines serve, built once on first use.
const TTextStorage& Words(const TTextStorage* texts) {
    static const TTextStorage english{ProjectFileTextsEnglish()};
    return texts != nullptr ? *texts : english;
}

}  // namespace

// The literals given to Format in this file are these strings, so the two must be changed
// together.
const std::vector<std::string>& ProjectFileTextsEnglish() {
    static const std::vector<std::string> lines = {
        "File not found or changed: \"%s\"",
        "Subtitle file not found or changed: \"%s\"",
        "Project \"%s\" saved.",
        "File \"%s\" is not a valid project file",
        "File \"%s\" comes from an older version (%s) that is no longer supported.",
        "File \"%s\" was created with an earlier version, you should save to update to this "
        "version.",
        "This save contains more segments (%d) than the limit (%d). Last segments will be "
        "removed.",
    };
    return lines;
}

std::string ProjectFileText(const TVideo_segments_collection& segments, const TMenuStorage& menu,
                            std::string_view appVersion) {
    TPropertyNode root = SaveProject(segments, menu, std::string(kProjectAppName));
    std::vector<TPropertyNode> frame = {
        {"AppName", std::string(kProjectAppName), {}},
        {"AppVersion", std::string(appVersion), {}},
        {"AppMinVersion", std::string(kProjectMinVersion), {}},
    };
    // The three frame nodes go before the saved properties, so AppName, AppVersion and
    // AppMinVersion are the root's first children.
    root.Children.insert(root.Children.begin(), frame.begin(), frame.end());

    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "no";
    AppendNode(doc, root);
    std::ostringstream out;
    // Written as UTF-8 with two-space indentation, matching the declaration above.
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

std::filesystem::path SaveProjectFile(const std::filesystem::path& chosen,
                                      TVideo_segments_collection& segments,
                                      const TMenuStorage& menu, std::string_view appVersion,
                                      TLog& log, const TTextStorage* texts) {
    std::filesystem::path file = chosen;
    // Whatever extension the user gave is replaced: "film.txt" becomes "film" with the project
    // extension.
    file.replace_extension(kProjectExtension);
    // The project name is set from the file name before the text is built from the segments.
    segments.SetProject_Name(file.stem().string());
    ReplaceFileContents(file, ProjectFileText(segments, menu, appVersion));
    log.AddInfo(Words(texts).Format("Project \"%s\" saved.", {file.string()}));
    return file;
}

TProjectLoadResult LoadProjectFile(const std::filesystem::path& file,
                                   TVideo_segments_collection& segments, TMenuStorage& menu,
                                   std::string_view appVersion,
                                   std::string_view defaultSubtitleLanguage, TLog& log,
                                   const TTextStorage* texts) {
    const TTextStorage& t = Words(texts);
    TProjectLoadResult result;
    TPropertyNode root;
    try {
        // Only a regular file: a FIFO of that name would make the open wait for ever.
        const std::optional<std::string> bytes = platform::ReadRegularFile(file);
        // errno is read straight after the failed read, for the reason logged.
        if (!bytes)
            throw EProjectTreeError(std::strerror(errno));
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = ParseProjectFile(doc, *bytes);
        const pugi::xml_node element = doc.document_element();
        // A parse error and a document without a root element both count as invalid files.
        if (!parsed || !element)
            throw EProjectTreeError(parsed.description());
        ReadNode(element, root, 0);
        if (Text(root, "AppName") != kProjectAppName)
            throw EProjectTreeError("Not a project");
    } catch (const EProjectTreeError& e) {
        log.AddError(t.Format("File \"%s\" is not a valid project file", {file.string()}));
        log.AddError(e.what());
        // An invalid file leaves segments and menu untouched and returns the result as it was
        // first made.
        return result;
    }

    const std::string version = Text(root, "AppVersion");
    // A file older than kProjectMinVersion stops here with TooOld, before anything is loaded.
    if (CompareNumberedText(version, kProjectMinVersion) < 0) {
        log.AddError(
            t.Format("File \"%s\" comes from an older version (%s) that is no longer supported.",
                     {file.string(), version}));
        result.Status = EProjectLoad::TooOld;
        return result;
    }
    // A file from an earlier version only warns; one from a later version loads without a word.
    if (CompareNumberedText(appVersion, version) > 0)
        log.AddWarning(t.Format(
            "File \"%s\" was created with an earlier version, you should save to update to this "
            "version.",
            {file.string()}));

    // Every list is checked on scratch objects before the project is touched.
    try {
        // If this trial throws, the real segments and menu were never touched; when it passes, the
        // tree is loaded a second time into them.
        TVideo_segments_collection scratch;
        TMenuStorage scratchMenu;
        LoadProject(root, scratch, scratchMenu);
    } catch (const EProjectTreeError& e) {
        log.AddError(t.Format("File \"%s\" is not a valid project file", {file.string()}));
        log.AddError(e.what());
        return result;
    }
    LoadProject(root, segments, menu);
    result.Status = EProjectLoad::Loaded;

    // Segments beyond the limit are removed from the end, last first, before any files are
    // checked.
    if (segments.Count() > kMaxProjectSegments) {
        log.AddWarning(t.Format(
            "This save contains more segments (%d) than the limit (%d). Last segments will be "
            "removed.",
            {segments.Count(), kMaxProjectSegments}));
        while (segments.Count() > kMaxProjectSegments)
            segments.Delete(segments.Count() - 1);
    }
    // Only the segments kept are checked; FilesMissing is true only when a segment was dropped,
    // not a subtitle.
    result.FilesMissing = DropMissingFiles(segments, defaultSubtitleLanguage, log, t);
    // The count after every drop.
    result.Segments = segments.Count();
    return result;
}

}  // namespace arv
