/*
 * Tests TSourceAdder's AddFiles run over a queue of paths. Each queued video becomes a segment
 * with its file cluster, streams, default chapters, sibling subtitles and menu defaults.
 * Duplicates, audio-only and unreadable files, the segment limit, project files, unknown durations
 * and DVD VOB/IFO inputs are checked through the log and the UI callbacks. The fixture wires the
 * adder to a fresh segment collection, menu, settings and subtitle extension filter, and swaps its
 * Ui callbacks for recorders, so tests can count failure boxes, loaded projects and IFO questions.
 * The free helpers IfoNameForVob, FriendlyNameFor and FilesNamedLike are checked with tables of
 * names.
 */
#include "app/project/source_adding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/logger.h"
#include "tests/conversion/decoders/dvd_fixtures.h"
#include "tests/conversion/decoders/own_parts_fixture.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/recording_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

// Counts events of the given severity whose text contains part anywhere. Tests compare the count
// with 1, so a message logged twice fails just like one that is missing.
int CountLogged(const TLog& log, TSeverity severity, std::string_view part) {
    int n = 0;
    for (size_t i = 0; i < log.Count(); ++i)
        if (log.GetEvent(i).Severity == severity &&
            log.GetEvent(i).Text.find(part) != std::string::npos)
            ++n;
    return n;
}

// Joins every logged text, one per line, so a failed assertion can print the whole log.
std::string Lines(const TLog& log) {
    std::string all;
    for (size_t i = 0; i < log.Count(); ++i)
        all += log.GetEvent(i).Text + "\n";
    return all;
}

// 2 s of 16:9 video (non-square pixels) with AC3 audio.
fs::path Clip() {
    // setsar=4/3 on a 320x240 picture gives a display aspect of 320×4 / (240×3) ≈ 1.778, which the
    // first segment test checks against aspect_ratio().
    return test::MediaFixture(
        "adding_clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-vf",
                            "setsar=4/3", "-c:v", "mpeg4", "-c:a", "ac3"});
}

// Audio alone: opens, but has no video.
fs::path AudioOnly() {
    // With no video stream, AddFiles must reject it with the "doesn't contain a video stream"
    // warning.
    return test::MediaFixture(
        "adding_audio.mka", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "ac3"});
}

// A single readable cue from 0.5 s to 1.5 s, used wherever a subtitle must load successfully.
constexpr std::string_view kSrt = "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n";

// The program's own DVD folder input is registered, as at start-up.
class SourceAdding : public test::OwnPartsTest {
  protected:
    // Registers the five subtitle extensions so that sibling or queued files with them are handled
    // as subtitles rather than opened as videos.
    void SetUp() override {
        for (const char* ext : {"srt", "ssa", "ass", "sub", "idx"})
            subtitles_.AddExtension(ext, "", false, subtitles_.AddGroup("Subtitles", 0),
                                    MakeUsageSet({0}));
        // One chapter per 1000 ms. On the 2 s clip this yields a single chapter at 1000 ms,
        // because none is placed in the last second.
        settings_.Chap_Duration_Ms = 1000;
        // Off, so the 2 s clip still gets its chapter. One test turns it on to see the chapter
        // disappear.
        settings_.Chap_dont_insert_in_small_segments = false;
        // The first segment test expects its external subtitle to come out as the default stream
        // under this language.
        settings_.Stt_default_language = "fr";
        // The title the first segment test reads back from menu_.
        settings_.Menu_Default_title = "Holidays";
        settings_.Menu_Entries_Per_Pages = 0;  // a broken setting must not reach the menu
        // Each failure box is counted instead of shown. Several tests expect one box per run, or
        // none at all.
        adder_.Ui.ShowAddFailure = [this] { ++failure_boxes_; };
        // Records each project the adder asks to load, in order, in place of loading it.
        adder_.Ui.LoadProject = [this](const fs::path& file) { projects_.push_back(file); };
        // Records each offer as "vob -> ifo" and returns answer_, which tests switch between Yes
        // and Cancel.
        adder_.Ui.AskOpenIfo = [this](const std::string& vob, const std::string& ifo) {
            questions_.push_back(vob + " -> " + ifo);
            return answer_;
        };
    }

    // A copy of the clip under a name of the test's choice.
    fs::path CopyClip(const fs::path& name) {
        // The parent folder is created first. overwrite_existing keeps a repeated name from
        // throwing.
        fs::create_directories(name.parent_path());
        fs::copy_file(Clip(), name, fs::copy_options::overwrite_existing);
        return name;
    }

    // AddFiles takes string paths and empties the vector it is given, so each run needs a fresh
    // queue.
    std::vector<std::string> Queue(std::initializer_list<fs::path> paths) {
        std::vector<std::string> queue;
        for (const auto& p : paths)
            queue.push_back(p.string());
        return queue;
    }

    // Declared before log_ and settings_ because members are built in declaration order and both
    // are given its path.
    test::TempDir dir_;
    TLog log_{dir_.path()};
    TVideo_segments_collection segments_;
    TMenuStorage menu_;
    TReelforgeSettings settings_{dir_.path()};
    TExtensionFilter subtitles_;
    // Built from the members declared above, so they must stay ahead of it.
    TSourceAdder adder_{segments_, menu_, settings_, subtitles_, log_};
    int failure_boxes_ = 0;
    std::vector<fs::path> projects_;
    std::vector<std::string> questions_;
    // Yes unless a test switches it, so a title VOB beside its IFO is opened as its title set.
    EOpenIfoAnswer answer_ = EOpenIfoAnswer::Yes;
};

// The cases show that the folder is dropped and the extension becomes lower-case "ifo". The stem's
// eighth character becomes '0' when there is one: "holiday7" becomes "holiday0", while the
// five-letter "movie" keeps its stem.
TEST(SourceAddingNames, IfoNameOfAVob) {
    const std::pair<const char*, const char*> cases[] = {
        {"VTS_01_3.VOB", "VTS_01_0.ifo"},
        {"/dvd/VIDEO_TS/VTS_12_9.VOB", "VTS_12_0.ifo"},
        {"VTS_01_0.VOB", "VTS_01_0.ifo"},  // the menu VOB: already 0
        {"movie.vob", "movie.ifo"},
        {"holiday7.vob", "holiday0.ifo"},  // only the 8th character counts
    };
    for (const auto& [vob, ifo] : cases)
        EXPECT_EQ(IfoNameForVob(vob), ifo) << vob;
}

// A plain file gives its name without the last extension. A DVD file gives the folder above
// VIDEO_TS, or its own folder when it is not in VIDEO_TS ("copy"). With no folder to use, the
// result is "DVD Titleset".
TEST(SourceAddingNames, FriendlyNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"/films/Summer trip.part1.mkv", "Summer trip.part1"},
        {"/discs/Our Wedding/VIDEO_TS/VTS_01_0.IFO", "Our Wedding"},
        {"/discs/copy/VTS_02_1.VOB", "copy"},
        {"/VIDEO_TS/VTS_01_0.IFO", "DVD Titleset"},
    };
    for (const auto& [file, name] : cases)
        EXPECT_EQ(FriendlyNameFor(file), name) << file;
}

// "name.*" is a name followed by a point, matched as it stands: brackets, stars
// and question marks in a name are no pattern.
TEST(SourceAddingNames, FilesNamedLikeTakeTheNameLiterally) {
    test::TempDir dir;
    struct Case {
        const char* video;
        std::vector<const char*> beside;
        std::vector<const char*> expected;
    };
    const Case cases[] = {
        {"take [1].mkv",
         {"take [1].srt", "take [1].en.srt", "take 1.srt", "take [1]x.srt", "take [2].srt"},
         {"take [1].en.srt", "take [1].srt"}},
        {"a*.mkv", {"a*.srt", "abc.srt", "a.srt"}, {"a*.srt"}},
        {"b?.mkv", {"b?.ssa", "bx.ssa", "b.ssa"}, {"b?.ssa"}},
        {"c.mkv", {"c.srt", "cc.srt", "C.srt", "c"}, {"c.srt"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder named after the video's stem, so files from one case
        // cannot match another.
        const fs::path folder = dir.path() / fs::path(c.video).stem();
        fs::create_directories(folder);
        test::WriteFile(folder / c.video, "v");
        for (const char* name : c.beside)
            test::WriteFile(folder / name, "s");
        // A directory "stem.d" also fits "name.*". It is left out of every expected list, so only
        // files may be returned.
        fs::create_directories(folder / (fs::path(c.video).stem().string() + ".d"));
        std::vector<std::string> found;
        // Expected lists are sorted, so ".en.srt" comes before ".srt". The video itself never
        // appears, and "C.srt" and the extensionless "c" show that matching is case-sensitive and
        // needs the point.
        for (const auto& f : FilesNamedLike(folder / c.video))
            found.push_back(f.filename().string());
        EXPECT_EQ(found, std::vector<std::string>(c.expected.begin(), c.expected.end())) << c.video;
    }
}

TEST_F(SourceAdding, AVideoBecomesASegmentWithStreamsChaptersSubtitlesAndMenuDefaults) {
    // Brackets in the name would act as a glob class if FilesNamedLike used patterns.
    const fs::path video = CopyClip(dir_ / "clips" / "trip [1].mkv");
    test::WriteFile(dir_ / "clips" / "trip [1].srt", kSrt);
    test::WriteFile(dir_ / "clips" / "trip 1.srt", kSrt);  // a glob's match, not ours
    test::WriteFile(dir_ / "clips" / "trip [1].ssa", "");  // loads nothing: logged, not kept
    // The subtitle is queued as well. It must be used up by the run without becoming a second
    // segment.
    auto queue = Queue({video, dir_ / "clips" / "trip [1].srt"});
    const auto result = adder_.AddFiles(queue);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(result.added, 1);
    EXPECT_FALSE(result.failed);
    ASSERT_EQ(segments_.Count(), 1);  // the subtitle was not taken for a video

    const TVideoSegmentstorage& s = segments_[0];
    EXPECT_EQ(s.friendly_name(), "trip [1]");
    ASSERT_EQ(s.FileSet().Count(), 1);
    const TAvFileCluster& source = s.FileSet()[0];
    EXPECT_EQ(source.Cluster()[0].FileName(), video.string());
    EXPECT_EQ(source.file_type(), "matroska,webm");
    // 25 fps must come out as the exact rational 25/1, not only as a near value.
    EXPECT_NEAR(source.frame_rate(), 25.0, 0.01);
    EXPECT_EQ(source.real_frame_rate(), 25);
    EXPECT_EQ(source.real_frame_rate_base(), 1);
    // The duration is in microseconds: 2 s, give or take 0.1 s.
    EXPECT_NEAR(source.duration_from_user(), 2'000'000, 100'000);
    EXPECT_NEAR(source.aspect_ratio(), 320.0 * 4 / (240.0 * 3), 0.001);
    EXPECT_TRUE(source.Sync_Ok());

    ASSERT_EQ(s.Streams().Count(), 2);
    EXPECT_EQ(s.Streams()[0].stream_type(), ST_VIDEO);
    EXPECT_EQ(s.Streams()[1].stream_type(), ST_AUDIO);
    // The audio stream points at file 0, the only file in the segment's set.
    EXPECT_EQ(s.Streams()[1].file_index(), 0);

    // One chapter a second in 2 s, none in the last second.
    ASSERT_EQ(s.Chapters().Count(), 1);
    EXPECT_EQ(s.Chapters()[0].start(), 1000);

    ASSERT_EQ(s.External_Subts().Count(), 1);
    EXPECT_EQ(fs::path(s.External_Subts()[0].filename()).filename(), "trip [1].srt");
    // The empty .ssa sibling is found next to the video and skipped with a warning that names it.
    EXPECT_EQ(CountLogged(log_, EVT_WARNING, "Skipping subtitle file \"trip [1].ssa\""), 1);
    // The subtitle file that could not be read is news for the user: the box.
    EXPECT_EQ(failure_boxes_, 1);
    // The subtitle in the default language is the segment's default.
    EXPECT_TRUE(s.External_Subts()[0].Streams()[0].DefaultStream());

    EXPECT_EQ(menu_.title(), "Holidays");
    // The 0 set in SetUp comes out as 1.
    EXPECT_EQ(menu_.entries_per_pages(), 1);
}

// A recording whose programme moves its picture and sound to new PIDs halfway
// lists the picture and sound it starts with, as long as the whole recording:
// those of the new PIDs go on in them.
TEST_F(SourceAdding, StreamsMovedToNewPidsAreNoStreamsOfTheirOwn) {
    // The fixture recording moves its picture and sound to new PIDs partway through; the stream
    // list must still hold only the original two.
    auto queue = Queue({test::MovedStreamsRecording(dir_ / "in")});
    const auto result = adder_.AddFiles(queue);
    ASSERT_EQ(result.added, 1) << Lines(log_);
    const TVideoSegmentstorage& s = segments_[0];
    ASSERT_EQ(s.Streams().Count(), 2);
    EXPECT_EQ(s.Streams()[0].stream_index(), 0);
    EXPECT_EQ(s.Streams()[1].stream_index(), 1);
    // 12 s in microseconds, give or take 0.2 s: the duration covers both PID periods.
    EXPECT_NEAR(s.FileSet()[0].duration_from_user(), 12'000'000, 200'000);
}

TEST_F(SourceAdding, AudioIsCompressedUnlessCopiedAndChaptersFollowTheSettings) {
    // Compression on with a 12 dB ceiling, but only the MP2 segment's audio is expected to take
    // it.
    settings_.Aud_Compressor = true;
    settings_.Aud_Compressor_MaxGain = 12;
    settings_.Chap_dont_insert_in_small_segments = true;  // 2 s is below the minimum
    const fs::path mp2 = test::MediaFixture(
        "adding_mp2.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f",
                           "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "mp2"});
    auto queue = Queue({Clip(), mp2});
    ASSERT_EQ(adder_.AddFiles(queue).added, 2);
    // Sorted: adding_clip (AC3) first, then adding_mp2.
    EXPECT_FALSE(segments_[0].Streams()[1].compress_audio());
    EXPECT_TRUE(segments_[1].Streams()[1].compress_audio());
    EXPECT_EQ(segments_[1].Streams()[1].compress_audio_maxgain(), 12);
    // With the small-segment rule on, the 2 s clip gets no chapter even though Chap_Duration_Ms is
    // 1000.
    EXPECT_EQ(segments_[0].Chapters().Count(), 0);
}

TEST_F(SourceAdding, DuplicatesFailuresAndTheBoxAtTheEnd) {
    const fs::path garbage = dir_ / "noise.avi";
    // 5000 copies of a single byte, which no reader should accept as audio or video.
    test::WriteFile(garbage, std::string(5000, '\x17'));
    // The clip is queued twice; only the first copy may be added.
    auto queue = Queue({Clip(), AudioOnly(), garbage, Clip()});
    const auto result = adder_.AddFiles(queue);
    EXPECT_EQ(result.added, 1);
    EXPECT_TRUE(result.failed);
    // Three files go wrong, yet the box is shown once for the whole run.
    EXPECT_EQ(failure_boxes_, 1);
    EXPECT_EQ(CountLogged(log_, EVT_WARNING, "is already inside a file cluster. Skipped"), 1);
    EXPECT_EQ(CountLogged(log_, EVT_WARNING, "not added (doesn't contain a video stream)"), 1);
    EXPECT_EQ(CountLogged(log_, EVT_WARNING, "noise.avi\" is unsupported or not A/V file"), 1);
}

TEST_F(SourceAdding, TheSegmentLimitStopsTheRunWithOneWarning) {
    // Fills the collection to two below the limit, so only two of the five clips fit.
    for (int i = 0; i < kMaxSegments - 2; ++i)
        segments_.Add();
    std::vector<std::string> queue;
    for (int i = 0; i < 5; ++i)
        queue.push_back(CopyClip(dir_.path() / ("clip" + std::to_string(i) + ".mkv")).string());
    EXPECT_EQ(adder_.AddFiles(queue).added, 2);
    EXPECT_EQ(segments_.Count(), kMaxSegments);
    EXPECT_EQ(
        CountLogged(log_, EVT_WARNING, "The limit in number of segments (64) has been reached"), 1);
    // Reaching the limit is not reported through the failure box.
    EXPECT_EQ(failure_boxes_, 0);
}

TEST_F(SourceAdding, AProjectFileReplacesTheRun) {
    // The upper-case extension must still be recognised as a project file.
    const fs::path project = dir_ / "mine.MORPHPROJ";
    test::WriteFile(project, "<x/>");
    // The clip ahead of the project is not added, and the missing z.mkv is never reached: the
    // whole run gives way to loading the project.
    auto queue = Queue({Clip(), project, dir_ / "z.mkv"});
    const auto result = adder_.AddFiles(queue);
    EXPECT_TRUE(result.project_loaded);
    EXPECT_EQ(projects_, std::vector<fs::path>{project});
    EXPECT_EQ(segments_.Count(), 0);
    EXPECT_TRUE(queue.empty());
}

TEST_F(SourceAdding, UnknownDurationAsksAndARefusalIsLoggedWithoutTheBox) {
    // A raw elementary stream carries no duration.
    const fs::path raw = test::MediaFixture(
        "adding_raw.m2v", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                           "mpeg2video", "-f", "mpeg2video"});
    int asked = 0;
    // Refusing the question must leave the file out.
    adder_.Ui.AskDuration = [&](TAv_input_file&) {
        ++asked;
        return false;
    };
    auto queue = Queue({raw});
    const auto result = adder_.AddFiles(queue);
    // Some readers find a duration for this stream, and then the question is never asked.
    if (asked == 0)
        GTEST_SKIP() << "the reader knows this stream's duration";
    EXPECT_EQ(result.added, 0);
    EXPECT_EQ(CountLogged(log_, EVT_WARNING, "not added (Unknown duration)"), 1);
    // A refusal is logged but does not show the box.
    EXPECT_EQ(failure_boxes_, 0);

    adder_.Ui.AskDuration = [&](TAv_input_file& input) {
        // The duration set here is kept as the cluster's user duration.
        input.SetDuration(42'000'000);
        return true;
    };
    queue = Queue({raw});
    ASSERT_EQ(adder_.AddFiles(queue).added, 1);
    EXPECT_EQ(segments_[0].FileSet()[0].duration_from_user(), 42'000'000);
}

// A title VOB is offered to be opened as its title set only when the set's
// IFO lies beside it; answering Yes adds the title set.
TEST_F(SourceAdding, TheVobToIfoOfferNeedsTheIfo) {
    const fs::path video_ts = test::DvdauthorFolder() / "VIDEO_TS";
    ASSERT_TRUE(fs::exists(video_ts / "VTS_01_1.VOB"));

    auto queue = Queue({video_ts / "VTS_01_1.VOB"});
    ASSERT_EQ(adder_.AddFiles(queue).added, 1) << Lines(log_);
    // Exactly one question, naming the VOB and its set's IFO without folders.
    EXPECT_EQ(questions_, std::vector<std::string>{"VTS_01_1.VOB -> VTS_01_0.IFO"});
    EXPECT_EQ(segments_[0].FileSet()[0].file_type(), kIfoFormatName);
    // The name comes from the folder that holds VIDEO_TS.
    EXPECT_EQ(segments_[0].friendly_name(), "disc");
    // The set's VOBs came with it: the VOB queued again is a duplicate.
    questions_.clear();
    segments_.Clear();
    // Here the IFO comes first and brings in the set's VOBs. The queued VOB is then logged as a
    // duplicate, and no question is asked.
    queue = Queue({video_ts / "VTS_01_0.IFO", video_ts / "VTS_01_1.VOB"});
    EXPECT_EQ(adder_.AddFiles(queue).added, 1);
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(CountLogged(log_, EVT_WARNING, "\"VTS_01_1.VOB\" is already inside a file cluster"),
              1);

    // Cancel skips the file.
    answer_ = EOpenIfoAnswer::Cancel;
    segments_.Clear();
    queue = Queue({video_ts / "VTS_01_1.VOB"});
    EXPECT_EQ(adder_.AddFiles(queue).added, 0);
    EXPECT_EQ(questions_.size(), 1u);

    // The same VOB alone in a folder: no question, the VOB itself is added.
    questions_.clear();
    answer_ = EOpenIfoAnswer::Yes;
    // A copy of the VOB without its IFO beside it must be added as the VOB itself.
    const fs::path alone = dir_ / "copy" / "VTS_01_1.VOB";
    fs::create_directories(alone.parent_path());
    fs::copy_file(video_ts / "VTS_01_1.VOB", alone);
    queue = Queue({alone});
    EXPECT_EQ(adder_.AddFiles(queue).added, 1);
    EXPECT_TRUE(questions_.empty());
    EXPECT_NE(segments_[0].FileSet()[0].file_type(), kIfoFormatName);
    EXPECT_EQ(segments_[0].FileSet()[0].Cluster()[0].FileName(), alone.string());
}

TEST_F(SourceAdding, AVideoTsIfoStandsForItsTitleSets) {
    const fs::path video_ts = test::DvdauthorMixedAudioFolder() / "VIDEO_TS";
    auto queue = Queue({video_ts / "VIDEO_TS.IFO", Clip()});
    // The run yields three segments. Each is IFO-format, opened from VTS_01_0, VTS_02_0 and
    // VTS_03_0 in that order, and no VOB question is asked.
    ASSERT_EQ(adder_.AddFiles(queue).added, 3);
    EXPECT_TRUE(questions_.empty());
    for (int i = 0; i < 3; ++i) {
        const TAvFileCluster& source = segments_[i].FileSet()[0];
        EXPECT_EQ(fs::path(source.Cluster()[0].FileName()).filename(),
                  "VTS_0" + std::to_string(i + 1) + "_0.IFO");
        EXPECT_EQ(source.file_type(), kIfoFormatName);
    }
}

TEST_F(SourceAdding, DroppedSubtitlesAttachOnceToTheirSegment) {
    const fs::path video = CopyClip(dir_ / "film.mkv");
    auto queue = Queue({video});
    ASSERT_EQ(adder_.AddFiles(queue).added, 1);
    TVideoSegmentstorage& s = segments_[0];
    ASSERT_EQ(s.External_Subts().Count(), 0);
    const fs::path other = dir_ / "elsewhere" / "words.srt";
    fs::create_directories(other.parent_path());
    test::WriteFile(other, kSrt);
    int changes = 0;
    // Counts the project-change signals, which must fire only for an attach that succeeds.
    adder_.OnProjectChanged = [&] { ++changes; };
    EXPECT_TRUE(adder_.AttachDroppedSubtitle(s, other));
    // The same file a second time is refused, logged as ignored, and does not signal a change.
    EXPECT_FALSE(adder_.AttachDroppedSubtitle(s, other));
    EXPECT_EQ(s.External_Subts().Count(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(CountLogged(log_, EVT_WARNING, "Subtitle File \"words.srt\" ignored"), 1);
    EXPECT_EQ(failure_boxes_, 0);
    const fs::path empty = dir_ / "empty.srt";
    test::WriteFile(empty, "");
    // An empty file fails and shows the box, unlike the duplicate above.
    EXPECT_FALSE(adder_.AttachDroppedSubtitle(s, empty));
    EXPECT_EQ(s.External_Subts().Count(), 1);
    EXPECT_EQ(failure_boxes_, 1);  // the user is told, not only the log
    // An ASS file ("[V4+ Styles]") is read.
    const fs::path ass = dir_ / "words.ass";
    test::WriteFile(ass,
                    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                    "Format: Name, Fontname, Fontsize, PrimaryColour, Alignment\n"
                    "Style: Sign,DejaVu Sans,20,&H00FF0000,8\n\n[Events]\n"
                    "Format: Layer, Start, End, Style, Text\n"
                    "Dialogue: 0,0:00:01.00,0:00:02.00,Sign,Up top\n");
    // The ASS style "Sign" must reach the segment's type setting list, and no new box is shown.
    EXPECT_TRUE(adder_.AttachDroppedSubtitle(s, ass));
    EXPECT_EQ(s.External_Subts().Count(), 2);
    EXPECT_NE(s.External_Subts().type_setting_list().FindByName("Sign"), nullptr);
    EXPECT_EQ(failure_boxes_, 1);
}

}  // namespace
}  // namespace arv::app
