/*
 * Tests the project file writer and reader: SaveProjectFile and ProjectFileText turn segments and
 * a menu into XML, and LoadProjectFile reads them back. The hex codec for ten-byte extended floats
 * is tested too. The fixture writes a real source file and an SRT into a temporary folder, so
 * segments built by AddSegment point at files that exist. Its log lets tests look for the lines a
 * save or load wrote. Most tests take a saved text, alter one element with Replaced, load the
 * result, and check the status, the log and the values that came back. A refused load must leave
 * the caller's project and menu as they were.
 */
#include "app/project/project_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/project/project_properties.h"
#include "core/extended_float.h"
#include "core/logger.h"
#include "core/property_limits.h"
#include "platform/utf8.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Passed as the running program's own version; the version-gate cases compare the other versions
// against it.
constexpr std::string_view kVersion = "2.1.0.7";

// Scans every event of the log for part anywhere in its text. It returns true at the first match
// and false for an empty log.
bool Logged(const TLog& log, std::string_view part) {
    for (size_t i = 0; i < log.Count(); ++i)
        if (log.GetEvent(i).Text.find(part) != std::string::npos)
            return true;
    return false;
}

class ProjectFile : public ::testing::Test {
  protected:
    // A segment over an existing source, with streams, chapters and an SRT.
    void AddSegment(TVideo_segments_collection& project, std::string_view name) {
        TVideoSegmentstorage& s = project.Add();
        s.SetFriendly_name(std::string(name));
        TAvFileCluster& f = s.FileSet().Add();
        const std::string names[] = {source_.string()};
        f.Cluster().LoadFromList(names);
        // Neither float has a short exact decimal form, so the round trip exposes any loss in how
        // they are stored.
        f.SetAspect_ratio(16.0f / 9.0f);
        f.SetFrame_rate(29.97003f);
        // A negative start, so a signed value must survive saving.
        f.SetStart_Pts(-33366);
        Tsegment_stream& v = s.Streams().Add();
        v.SetStream_type(ST_VIDEO);
        Tsegment_stream& a = s.Streams().Add();
        a.SetStream_type(ST_AUDIO);
        a.SetLanguage("fr");
        // Markup characters and quotes must be escaped on save and come back exactly.
        a.SetDescription("Piste <française> & \"son\"");
        s.Chapters().Add().SetStart(60000);
        s.Chapters().Add().SetStart(120000);
        TExternal_Subt& sub = s.External_Subts().Add();
        sub.SetFilename(srt_.string());
        // LoadStreams reads the SRT written in SetUp, hence the ASSERT. The delay set on its first
        // stream is checked after reload.
        ASSERT_TRUE(sub.LoadStreams("nl"));
        sub.Streams()[0].SetUser_delay(250000);
    }

    void BuildMenu(TMenuStorage& menu) {
        menu.SetTitle("Été à Zürich — 夏");
        menu.SetEntries_per_pages(6);
        menu.Title_Font().SetName("DejaVu Serif");
        // The colour is compared raw after load, so any colour without a name must survive as a
        // number.
        menu.Title_Font().SetColor(0x00123456);
        menu.Title_Font().SetStyle(0b0101);  // bold, underline
        // The first test expects white to be written by name, as clWhite.
        menu.Items_Font().SetColor(0x00FFFFFF);
        menu.SetLoop_playback(false);
    }

    // Each test gets a 4096-byte source and a one-cue SRT, the files that segments refer to. Tests
    // that delete them check what a load does without them.
    void SetUp() override {
        test::WriteFile(source_, std::string(4096, 'v'));
        test::WriteFile(srt_, "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n");
    }

    // Declared first, so it is built before the paths and the log that use it; members initialize
    // in declaration order.
    test::TempDir dir_;
    fs::path source_ = dir_ / "clip one.mpg";
    fs::path srt_ = dir_ / "clip one.srt";
    TLog log_{dir_.path()};
};

TEST_F(ProjectFile, SaveLoadSaveIsByteIdenticalAndWellFormed) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    AddSegment(project, "First");
    AddSegment(project, "Second");
    BuildMenu(menu);
    // Saving under a .xml name writes trip.Morphproj instead, creates no .xml file, leaves no .tmp
    // file behind and logs the saved line.
    const fs::path file = SaveProjectFile(dir_ / "trip.xml", project, menu, kVersion, log_);
    EXPECT_EQ(file, dir_ / "trip.Morphproj");
    EXPECT_FALSE(fs::exists(dir_ / "trip.xml"));
    EXPECT_FALSE(fs::exists(dir_ / "trip.Morphproj.tmp"));
    EXPECT_TRUE(Logged(log_, "Project \"" + file.string() + "\" saved."));

    const std::string text = test::ReadFile(file);
    // rfind at position 0 checks that the text starts with the UTF-8 declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>", 0), 0u);
    for (std::string_view part :
         {"<AppName>VidmorphToDVD</AppName>", "<AppVersion>2.1.0.7</AppVersion>",
          "<AppMinVersion>2.0.0.95</AppMinVersion>", "<Count>2</Count>", "<Item1>",
          "<Project_Name>trip</Project_Name>", "<stream_type>ST_AUDIO</stream_type>",
          "<Format>SFF_SRT</Format>", "<fsBold>TRUE</fsBold>", "<fsItalic>FALSE</fsItalic>",
          "<Color>clWhite</Color>", "<Charset>DEFAULT_CHARSET</Charset>",
          "<loop_playback>FALSE</loop_playback>", "&lt;française&gt; &amp;",
          "<title>Été à Zürich — 夏</title>"})
        EXPECT_NE(text.find(part), std::string::npos) << part;

    TVideo_segments_collection restored;
    TMenuStorage restoredMenu;
    const TProjectLoadResult r =
        LoadProjectFile(file, restored, restoredMenu, kVersion, "en", log_);
    ASSERT_TRUE(r.Succeeded());
    EXPECT_FALSE(r.FilesMissing);
    // Turning the restored project back into text must reproduce the saved file byte for byte, so
    // any value that fails to round-trip shows up here.
    EXPECT_EQ(ProjectFileText(restored, restoredMenu, kVersion), text);
    ASSERT_EQ(restored.Count(), 2);
    EXPECT_EQ(restored[1].friendly_name(), "Second");
    EXPECT_EQ(restored[0].FileSet()[0].aspect_ratio(), 16.0f / 9.0f);
    EXPECT_EQ(restored[0].FileSet()[0].frame_rate(), 29.97003f);
    EXPECT_EQ(restored[0].Streams()[1].description(), "Piste <française> & \"son\"");
    EXPECT_EQ(restored[0].External_Subts()[0].Streams()[0].user_delay(), 250000);
    EXPECT_EQ(restoredMenu.title(), "Été à Zürich — 夏");
    EXPECT_EQ(restoredMenu.Title_Font().Style(), 0b0101);
    EXPECT_EQ(restoredMenu.Title_Font().Color(), 0x00123456);

    ARV_REQUIRE_TOOL("xmllint");
    const test::CommandResult lint = test::Run({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
}

// The values cover both zeros, subnormals down to the smallest, the largest double, infinity, and
// floats widened to double.
TEST(ExtendedFloat, MatchesTheProcessorsOwnBytes) {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -2.5,
                             29.97003f,
                             16.0 / 9.0,
                             2.35f,
                             1e-310,
                             -4.9e-324,
                             1.7976931348623157e308,
                             1.0 / 3,
                             65536.0,
                             std::numeric_limits<double>::infinity()};
    for (double v : values) {
        const TExtendedBytes ours = ToExtended(v);
#if defined(__x86_64__) || defined(__i386__)
        const long double x87 = v;
        uint8_t bytes[sizeof(long double)] = {};
        std::memcpy(bytes, &x87, sizeof x87);
        EXPECT_EQ(std::memcmp(ours.data(), bytes, 10), 0) << v << " " << ExtendedToHex(v);
#endif
        const auto back = FromExtended(ours);
        ASSERT_TRUE(back.has_value());
        // -0.0 compares equal to 0.0, so the sign is checked apart from the value.
        EXPECT_EQ(std::signbit(*back), std::signbit(v));
        EXPECT_EQ(*back, v);
    }
    // The hex form is read back with either letter case.
    EXPECT_EQ(ExtendedToHex(1.0), "0000000000000080FF3F");
    EXPECT_EQ(HexToExtended("0000000000000080FF3F"), 1.0);
    EXPECT_EQ(HexToExtended("0000000000000080ff3f"), 1.0);
    // Refused: empty, one digit short, one digit too many, a non-hex character, and the two
    // encodings the inline comments name.
    for (std::string_view bad : {"", "0000000000000080FF3", "0000000000000080FF3F0",
                                 "00000000000000G0FF3F", "0000000000000000FF3F" /* unnormal */,
                                 "0000000000000080000"
                                 "0" /* pseudo-denormal */})
        EXPECT_FALSE(HexToExtended(bad).has_value()) << bad;
}

TEST_F(ProjectFile, VersionGate) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    AddSegment(project, "Only");
    struct Case {
        std::string_view version;
        EProjectLoad status;
        bool earlierWarning;
    };
    const Case cases[] = {{"2.0.0.94", EProjectLoad::TooOld, false},
                          {"2.0.0.95", EProjectLoad::Loaded, true},
                          {"2.0.0.100", EProjectLoad::Loaded, true},
                          {"", EProjectLoad::TooOld, false},
                          {kVersion, EProjectLoad::Loaded, false}};
    for (const Case& c : cases) {
        const fs::path file = dir_ / "v.Morphproj";
        // Each case writes the same one-segment project under a different application version.
        test::WriteFile(file, ProjectFileText(project, menu, c.version));
        TLog log(dir_.path());
        TVideo_segments_collection current;
        current.Add().SetFriendly_name("kept");
        TMenuStorage currentMenu;
        const TProjectLoadResult r =
            LoadProjectFile(file, current, currentMenu, kVersion, "en", log);
        EXPECT_EQ(r.Status, c.status) << c.version;
        EXPECT_EQ(Logged(log, "created with an earlier version"), c.earlierWarning) << c.version;
        if (c.status == EProjectLoad::TooOld) {
            EXPECT_TRUE(Logged(log, "that is no longer supported")) << c.version;
            ASSERT_EQ(current.Count(), 1);
            EXPECT_EQ(current[0].friendly_name(), "kept");
        }
    }
}

// Replaces the first occurrence of from in text.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    // A missing pattern fails the test here, instead of silently leaving the text unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Every case must be refused as NotAProjectFile with its log line, leaving the kept segment and
// the title mine untouched.
TEST_F(ProjectFile, HostileFilesAreRefusedAndChangeNothing) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    AddSegment(project, "Only");
    const std::string good = ProjectFileText(project, menu, kVersion);
    // 100,000 nested a elements below a segment item.
    std::string deep =
        "<VidmorphToDVD><AppName>VidmorphToDVD</AppName>"
        "<AppVersion>2.1</AppVersion><segments><Count>1</Count><Item0>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    deep += "</Item0></segments></VidmorphToDVD>";
    // The segment's item renamed past the count, its nested lists untouched.
    std::string renamed = Replaced(good, "<Item0>", "<Item7>");
    // The last </Item0> is the segment's own closing tag, since nested lists close theirs earlier.
    renamed.replace(renamed.rfind("</Item0>"), 8, "</Item7>");
    // Each case must be treated as a broken file: empty text, non-XML, cut-off text, another
    // program's name, or no name. So must counts beyond 32 bits, beyond 64 bits, negative or not a
    // number, an item missing for its count, and the first nested list's count raised past its
    // items.
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"empty", ""},
        {"not xml", "hello, world"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"another program", Replaced(good, "<AppName>VidmorphToDVD", "<AppName>Other")},
        {"no name", Replaced(good, "<AppName>VidmorphToDVD</AppName>", "")},
        {"huge count", Replaced(good, "<Count>1</Count>", "<Count>4000000000</Count>")},
        {"huge 64-bit count",
         Replaced(good, "<Count>1</Count>", "<Count>99999999999999999999999</Count>")},
        {"negative count", Replaced(good, "<Count>1</Count>", "<Count>-1</Count>")},
        {"count as text", Replaced(good, "<Count>1</Count>", "<Count>one</Count>")},
        {"missing item", renamed},
        {"nested list count", Replaced(good, "<Count>2</Count>", "<Count>3</Count>")},
        {"deep nesting", deep},
    };
    for (const auto& [what, content] : cases) {
        const fs::path file = dir_ / "bad.Morphproj";
        test::WriteFile(file, content);
        TLog log(dir_.path());
        TVideo_segments_collection current;
        current.Add().SetFriendly_name("kept");
        TMenuStorage currentMenu;
        currentMenu.SetTitle("mine");
        const TProjectLoadResult r =
            LoadProjectFile(file, current, currentMenu, kVersion, "en", log);
        EXPECT_EQ(r.Status, EProjectLoad::NotAProjectFile) << what;
        EXPECT_FALSE(r.Succeeded()) << what;
        EXPECT_TRUE(Logged(log, "is not a valid project file")) << what;
        ASSERT_EQ(current.Count(), 1) << what;
        EXPECT_EQ(current[0].friendly_name(), "kept") << what;
        EXPECT_EQ(currentMenu.title(), "mine") << what;
    }
}

// A FIFO or a folder of a project's name is no project: refused at once, with
// a line naming it, and the project stays as it was.
TEST_F(ProjectFile, ThingsThatAreNoFilesAreRefusedWithoutWaiting) {
    // Nothing ever writes to this pipe, so opening it for reading would block.
    const fs::path fifo = test::MakeFifo(dir_ / "fifo.Morphproj");
    const fs::path folder = dir_ / "folder.Morphproj";
    fs::create_directories(folder);
    for (const fs::path& file : {fifo, folder}) {
        SCOPED_TRACE(file);
        TLog log(dir_.path());
        TVideo_segments_collection current;
        current.Add().SetFriendly_name("kept");
        TMenuStorage menu;
        TProjectLoadResult r;
        // The load runs inside EndsBesideFifo, which must return true; its message says a false
        // result means the load waited on the FIFO.
        EXPECT_TRUE(test::EndsBesideFifo(fifo, [&] {
            r = LoadProjectFile(file, current, menu, kVersion, "en", log);
        })) << "it waited on the FIFO";
        EXPECT_EQ(r.Status, EProjectLoad::NotAProjectFile);
        EXPECT_TRUE(Logged(log, "File \"" + file.string() + "\" is not a valid project file"));
        ASSERT_EQ(current.Count(), 1);
        EXPECT_EQ(current[0].friendly_name(), "kept");
    }
}

// Unreadable or unknown values do not take effect: many leaves the default of 4 pages, the unknown
// element is skipped, and an unknown stream type name comes back as ST_UNKNOWN.
TEST_F(ProjectFile, OnlyKnownAndReadableValuesAreSet) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    AddSegment(project, "Only");
    std::string text = ProjectFileText(project, menu, kVersion);
    text = Replaced(text, "<entries_per_pages>4</entries_per_pages>",
                    "<entries_per_pages>many</entries_per_pages><no_such_thing>5</no_such_thing>");
    // The saved default is TRUE, yet N comes back false.
    text = Replaced(text, "<auto_play>TRUE</auto_play>", "<auto_play>N</auto_play>");
    text = Replaced(text, "<stream_type>ST_VIDEO</stream_type>",
                    "<stream_type>ST_NOTHING</stream_type>");
    // The extra leading digit makes the 21 digits the comment names, a length the hex reader
    // refuses in the ExtendedFloat test. The ratio comes back 0 instead of 16/9.
    text = Replaced(text, "<aspect_ratio>", "<aspect_ratio>1");  // 21 digits
    const fs::path file = dir_ / "odd.Morphproj";
    test::WriteFile(file, text);
    TVideo_segments_collection restored;
    TMenuStorage restoredMenu;
    ASSERT_TRUE(LoadProjectFile(file, restored, restoredMenu, kVersion, "en", log_).Succeeded());
    EXPECT_EQ(restoredMenu.entries_per_pages(), 4);
    EXPECT_FALSE(restoredMenu.auto_play());
    EXPECT_EQ(restored[0].Streams()[0].stream_type(), ST_UNKNOWN);
    EXPECT_EQ(restored[0].FileSet()[0].aspect_ratio(), 0.0f);
}

// Values that later divide (menu pages, a forced frame rate) never come back
// as zero from a file.
TEST_F(ProjectFile, ValuesThatWouldDivideByZeroAreClampedOnLoad) {
    // Entries of 0 rise to 1, and 255 falls to 10. A rate pair with a zero or negative member
    // comes back as 0 over 0, while 30000 over 1001 is kept whole.
    const struct {
        const char* entries;
        int expected_entries;
        const char* rate;
        const char* base;
        int expected_rate;
        int expected_base;
    } cases[] = {
        {"0", 1, "25", "0", 0, 0},
        {"255", 10, "0", "1", 0, 0},
        {"3", 3, "30000", "1001", 30000, 1001},
        {"10", 10, "25", "-1", 0, 0},
    };
    for (const auto& c : cases) {
        TVideo_segments_collection project;
        TMenuStorage menu;
        AddSegment(project, "Only");
        // Each case starts from a fresh saved text with 4 entries per page and a rate of 0 over 0,
        // then writes the case's values in.
        std::string text = ProjectFileText(project, menu, kVersion);
        text = Replaced(text, "<entries_per_pages>4</entries_per_pages>",
                        std::string("<entries_per_pages>") + c.entries + "</entries_per_pages>");
        text = Replaced(text, "<real_frame_rate>0</real_frame_rate>",
                        std::string("<real_frame_rate>") + c.rate + "</real_frame_rate>");
        text = Replaced(text, "<real_frame_rate_base>0</real_frame_rate_base>",
                        std::string("<real_frame_rate_base>") + c.base + "</real_frame_rate_base>");
        const fs::path file = dir_ / "divisors.Morphproj";
        test::WriteFile(file, text);
        TVideo_segments_collection restored;
        TMenuStorage restoredMenu;
        ASSERT_TRUE(
            LoadProjectFile(file, restored, restoredMenu, kVersion, "en", log_).Succeeded());
        EXPECT_EQ(restoredMenu.entries_per_pages(), c.expected_entries) << c.entries;
        EXPECT_EQ(restored[0].FileSet()[0].real_frame_rate(), c.expected_rate) << c.rate;
        EXPECT_EQ(restored[0].FileSet()[0].real_frame_rate_base(), c.expected_base) << c.base;
    }
}

// Values of a hostile project are taken to what the program can handle: a
// huge title is cut, a giant font and a delay of 2^31 are bounded.
TEST_F(ProjectFile, HostileValuesAreBoundedOnLoad) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    AddSegment(project, "Only");
    menu.SetTitle("T");
    // The title T, the height -31 and the delay 1234 only give the saved text known elements to
    // replace.
    menu.Title_Font().SetHeight(-31);
    project[0].Streams()[1].SetDelay(1234);
    std::string text = ProjectFileText(project, menu, kVersion);
    // element as saved, hostile replacement
    const std::pair<std::string, std::string> hostile[] = {
        {"<title>T</title>", "<title>" + std::string(1 << 20, 'T') + "</title>"},
        {"<Height>-31</Height>", "<Height>100000</Height>"},
        {"<delay>1234</delay>", "<delay>2147483648</delay>"},
        {"<start>120000</start>", "<start>9223372036854775807</start>"},
        {"<language>fr</language>", "<language>" + std::string(100000, 'f') + "</language>"},
        {"<friendly_name>Only</friendly_name>",
         "<friendly_name>" + std::string(3 << 20, 'N') + "</friendly_name>"},
    };
    // Every original element must be present; otherwise a case would test nothing.
    for (const auto& [from, to] : hostile) {
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text = Replaced(text, from, to);
    }
    const fs::path file = dir_ / "hostile.Morphproj";
    test::WriteFile(file, text);
    TVideo_segments_collection restored;
    TMenuStorage restoredMenu;
    ASSERT_TRUE(LoadProjectFile(file, restored, restoredMenu, kVersion, "en", log_).Succeeded());
    // A 1 MiB title and a 3 MiB name are cut to kMaxStoredTitle but keep their start. The height
    // lands within 1000 either way, and a delay of 2^31 becomes 60,000,000. The language keeps at
    // most 8 characters, and a start of the largest int64 ends at most at 100 × 3600 × 1000.
    EXPECT_LE(restoredMenu.title().size(), kMaxStoredTitle);
    EXPECT_EQ(restoredMenu.title().substr(0, 2), "TT");
    EXPECT_LE(std::abs(restoredMenu.Title_Font().Height()), 1000);
    ASSERT_EQ(restored.Count(), 1);
    EXPECT_EQ(restored[0].Streams()[1].delay(), 60'000'000);
    EXPECT_LE(restored[0].Streams()[1].language().size(), 8u);
    EXPECT_LE(restored[0].friendly_name().size(), kMaxStoredTitle);
    ASSERT_GE(restored[0].Chapters().Count(), 1);
    for (int i = 0; i < restored[0].Chapters().Count(); ++i)
        EXPECT_LE(restored[0].Chapters()[i].start(), int64_t{100} * 3600 * 1000);
}

TEST_F(ProjectFile, MissingFilesAndTheSegmentLimit) {
    TVideo_segments_collection project;
    TMenuStorage menu;
    // Seventy segments are saved. A load keeps the first 64 in order, with S63 last, and logs both
    // numbers.
    for (int n = 0; n < 70; ++n)
        AddSegment(project, "S" + std::to_string(n));
    // The name has no extension; SaveProjectFile returns the name it really wrote, and the loads
    // use that.
    const fs::path file = SaveProjectFile(dir_ / "many", project, menu, kVersion, log_);

    TVideo_segments_collection restored;
    TMenuStorage restoredMenu;
    TProjectLoadResult r = LoadProjectFile(file, restored, restoredMenu, kVersion, "en", log_);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.Segments, 64);
    EXPECT_EQ(restored[63].friendly_name(), "S63");
    EXPECT_TRUE(Logged(log_, "This save contains more segments (70) than the limit (64)."));

    // The subtitle goes alone; the source takes its segment with it.
    fs::remove(srt_);
    // Without the SRT only the subtitle is dropped, and all 64 segments stay.
    r = LoadProjectFile(file, restored, restoredMenu, kVersion, "en", log_);
    EXPECT_EQ(r.Segments, 64);
    EXPECT_EQ(restored[0].External_Subts().Count(), 0);
    EXPECT_TRUE(Logged(log_, "Subtitle file not found or changed"));
    // Without the source that every segment shares, all segments are dropped. The status is still
    // Loaded, but Succeeded() is false and FilesMissing is set, so success takes more than the
    // status.
    fs::remove(source_);
    r = LoadProjectFile(file, restored, restoredMenu, kVersion, "en", log_);
    EXPECT_EQ(r.Status, EProjectLoad::Loaded);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_TRUE(r.FilesMissing);
    EXPECT_EQ(restored.Count(), 0);
    EXPECT_TRUE(Logged(log_, "File not found or changed: \"" + source_.string() + "\""));
}

// The text as ISO-8859-1 bytes (every character of it is in that set).
std::string Latin1(std::string_view utf8) {
    // Each code point becomes one byte; anything at or above 0x100 fails the test, having no
    // ISO-8859-1 byte.
    std::string out;
    for (char32_t c : platform::Utf8ToUtf32(utf8)) {
        EXPECT_LT(c, 0x100u);
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The first friendly_name of the file as Python's XML reader reads it, as the
// hexadecimal of its UTF-8 bytes.
std::string NameAsPythonReadsIt(const fs::path& file) {
    // Python prints the hex of the element text encoded back to UTF-8, so a reader that decoded
    // the bytes under the wrong encoding shows different hex.
    const test::CommandResult r = test::Run(
        {"python3", "-c",
         "import sys, xml.etree.ElementTree as E\n"
         "print(E.parse(sys.argv[1]).getroot().find('.//friendly_name').text.encode().hex())",
         file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

// The declaration says what the bytes are: other XML readers read the names
// whole. Files declared ISO-8859-1 still load: those of earlier versions (UTF-8
// bytes under that declaration) and those that hold ISO-8859-1 bytes.
TEST_F(ProjectFile, DeclarationMatchesTheBytesAndOldFilesLoad) {
    // The name's accented letters take two UTF-8 bytes each, among ASCII.
    const std::string name = "Caf\xC3\xA9 \xC3\xA0 Z\xC3\xBCrich";
    TVideo_segments_collection project;
    TMenuStorage menu;
    AddSegment(project, name);
    menu.SetTitle("Men\xC3\xBC");
    const fs::path file = SaveProjectFile(dir_ / "cafe", project, menu, kVersion, log_);
    const std::string text = test::ReadFile(file);
    EXPECT_NE(text.find("Caf\xC3\xA9"), std::string::npos);  // c3 a9, as declared
    ARV_REQUIRE_TOOL("python3");
    // The expected hex is the name's own 16 UTF-8 bytes followed by print's newline, so Python
    // read the file as its declaration says.
    EXPECT_EQ(NameAsPythonReadsIt(file), "436166c3a920c3a0205ac3bc72696368\n");

    // The same UTF-8 bytes under an ISO-8859-1 declaration; Latin1 of this text turns each
    // character into one byte.
    const std::string declared_latin1 =
        Replaced(text, "encoding=\"UTF-8\"", "encoding=\"iso-8859-1\"");
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"written now", text},
        {"earlier versions: UTF-8 under ISO-8859-1", declared_latin1},
        {"ISO-8859-1 bytes", Latin1(declared_latin1)},
    };
    // All three forms must give the same name, title and description.
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        const fs::path old = dir_ / "old.Morphproj";
        test::WriteFile(old, content);
        TVideo_segments_collection restored;
        TMenuStorage restoredMenu;
        const TProjectLoadResult r =
            LoadProjectFile(old, restored, restoredMenu, kVersion, "en", log_);
        ASSERT_TRUE(r.Succeeded());
        EXPECT_EQ(restored[0].friendly_name(), name);
        EXPECT_EQ(restoredMenu.title(), "Men\xC3\xBC");
        EXPECT_EQ(restored[0].Streams()[1].description(),
                  "Piste <fran\xC3\xA7"
                  "aise> & \"son\"");
    }
    // A file of ISO-8859-1 bytes is what Python reads too: the same name.
    test::WriteFile(dir_ / "latin1.Morphproj", Latin1(declared_latin1));
    // Once the bytes match their ISO-8859-1 declaration, Python decodes them to the same name.
    EXPECT_EQ(NameAsPythonReadsIt(dir_ / "latin1.Morphproj"), "436166c3a920c3a0205ac3bc72696368\n");
}

}  // namespace
}  // namespace arv
