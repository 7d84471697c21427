// The user's settings turned into the converter's options and choices.
#include "app/settings/converter_settings.h"

#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "conversion/dvd/dvd_languages.h"
#include "conversion/source_files.h"

namespace arv {

// AC3 and DTS audio count as copied unchanged, so the audio compressor is never turned on for
// them.
bool AudioCopiedAsIs(AVCodecID codec) {
    return codec == AV_CODEC_ID_AC3 || codec == AV_CODEC_ID_DTS;
}

namespace {

// af_automatic, and any value the switch does not list, map to Automatic.
TAudioFormat AudioFormatOf(e_audio_format format) {
    switch (format) {
        case af_ac3:
            return TAudioFormat::Ac3;
        case af_mpeg1:
            return TAudioFormat::Mpeg1;
        case af_pcm:
            return TAudioFormat::Pcm;
        case af_automatic:
            break;
    }
    return TAudioFormat::Automatic;
}

// The titleset's stream for a stream of its first input file.
TAV_Input_Stream* FirstFileStream(Tav_titleset& titleset, int source_index) {
    // Returns the first stream of input file 0 with the given source index. It returns nullptr
    // when that file has no such stream.
    for (int i = 0; i < titleset.StreamCount(); ++i) {
        TAV_Input_Stream& s = titleset.Stream(i);
        if (s.file_index == 0 && s.source_index == source_index)
            return &s;
    }
    return nullptr;
}

// The segment's stream choices over the first input's streams; streams the
// segment does not list are left out of the disc.
void ApplySegmentStreams(const TVideoSegmentstorage& segment, Tav_titleset& titleset) {
    // With no input file there is nothing to choose from. Otherwise every non-external stream of
    // the first file is first marked discarded, so only streams the segment lists, and that are
    // found, can be kept.
    if (titleset.InputFileCount() == 0)
        return;
    TAv_input_file& input = titleset.InputFile(0);
    for (int i = 0; i < titleset.StreamCount(); ++i)
        if (titleset.Stream(i).file_index == 0 && !titleset.Stream(i).External())
            titleset.Stream(i).discard = true;
    for (int i = 0; i < segment.Streams().Count(); ++i) {
        const Tsegment_stream& choice = segment.Streams()[i];
        TAV_Input_Stream* stream = FirstFileStream(titleset, choice.stream_index());
        if (stream == nullptr)
            continue;
        stream->discard = choice.discard();
        stream->delay = choice.delay();
        // The offsets are set on the input by the segment's stream index, after the stream was
        // found.
        input.SetPtsOffset(choice.stream_index(), choice.Pts_Offset());
        input.SetDtsOffset(choice.stream_index(), choice.Dts_Offset());
        if (stream->Kind() != AVMEDIA_TYPE_AUDIO)
            continue;
        // Gain and language apply only to audio streams. Compression follows the segment's own
        // choice and is never applied to AC3 or DTS.
        stream->auto_gain = choice.compress_audio() && !AudioCopiedAsIs(stream->codec);
        stream->max_gain = static_cast<float>(choice.compress_audio_maxgain());
        std::string language;
        // Only the first two characters of the stored language are converted to a three-letter
        // code. When the conversion fails, the stream keeps its language.
        if (ConvertLanguageCode2To3(choice.language().substr(0, 2), language))
            stream->language = language;
    }
}

}  // namespace

// Chapter starts are in milliseconds and become 90 kHz ticks, so 1500 ms gives 135000. The
// returned list holds the starts of the marks that were left out. A duration of zero or less
// counts as unknown.
std::vector<int64_t> AddSegmentChapters(const TVideoSegmentstorage& segment,
                                        TAv_input_file& input) {
    std::vector<int64_t> left_out;
    const int64_t duration = input.GetDuration();
    for (int i = 0; i < segment.Chapters().Count(); ++i) {
        const int64_t start = segment.Chapters()[i].start();
        const int64_t mark = start * 90;  // milliseconds to 90 kHz
        // A title of unknown length takes every mark, as it always did.
        if (duration > 0 && !MarkFitsTitle(mark, duration))
            left_out.push_back(start);
        else
            input.Chapters().AddMark(mark);
    }
    return left_out;
}

void ApplySettingsToConverter(const TReelforgeSettings& s, AvConverter& c,
                              const TMenuStorage* project_menu) {
    c.SetVideoStandard(s.TvFmt_Video_Standard);
    c.SetTvScreen(s.TvFmt_TV_Screen);
    c.SetQmin(s.Enc_video_qmin);
    c.SetLogEngineMessages(s.enc_Log_Engine_Messages);
    c.SetPriority(s.Enc_Conversion_priority);
    // The setting is in MiB and is converted to bytes, so 700 gives 734003200. The int64_t avoids
    // 32-bit overflow for 2048 MiB and above.
    c.TargetSize = int64_t{s.Enc_target_size} * 1'048'576;
    c.IncludeOriginals = s.Burn_AddOriginalFilesToDvd;
    c.NoGapFix = s.Aud_no_fix_gaps;
    c.Options().audio_format = AudioFormatOf(s.Aud_format);

    TIfoParametersContext& ifo = c.IfoParameters();
    ifo.MenusPresent = s.Auth_Integrate_Menu;
    ifo.AutoPlay = s.Auth_Auto_Start;
    ifo.LoopPlayback = s.Auth_Loop_Playback;
    ifo.SequentialPlay = s.Auth_Sequential_Playback;

    TDVD_Menu_collection& menus = c.Menus();
    menus.menu_title = s.Menu_Default_title;
    menus.background_file = s.Menu_Default_Background;
    menus.SetEntriesPerPage(s.Menu_Entries_Per_Pages);
    menus.SetTitleFont(s.Menu_Title_Font);
    menus.SetItemsFont(s.Menu_Font);
    // The settings' menu values are set first, and a project menu, when one is given, overrides
    // them.
    if (project_menu == nullptr)
        return;
    ifo.MenusPresent = project_menu->present();
    ifo.AutoPlay = project_menu->auto_play();
    ifo.LoopPlayback = project_menu->loop_playback();
    ifo.SequentialPlay = project_menu->sequential_play();
    ApplyProjectMenu(*project_menu, menus);
}

// Copies the project menu's title, background, page size and fonts into the converter's menus.
void ApplyProjectMenu(const TMenuStorage& menu, TDVD_Menu_collection& menus) {
    menus.menu_title = menu.title();
    menus.background_file = menu.background();
    menus.SetEntriesPerPage(menu.entries_per_pages());
    menus.SetTitleFont(menu.Title_Font());
    menus.SetItemsFont(menu.Items_Font());
}

// Returns the interval between automatic chapters in seconds, or 0 for none. It returns 0 when the
// feature is off, the interval is zero or less, or the segment is shorter than the minimum.
// duration_us / 1000 compares in milliseconds, and 300000 ms gives 300.0.
double AutoChapterSeconds(const TReelforgeSettings& s, int64_t duration_us) {
    if (!s.Chap_AutoInsertChapter || s.Chap_Duration_Ms <= 0)
        return 0;
    if (s.Chap_dont_insert_in_small_segments &&
        duration_us / 1000 < s.Chap_Minimum_Segment_Duration_Ms)
        return 0;
    return static_cast<double>(s.Chap_Duration_Ms) / 1000.0;
}

void ApplySettingsToTitleset(const TReelforgeSettings& s, Tav_titleset& titleset,
                             double chapter_seconds, const TVideoSegmentstorage* segment) {
    // Every audio stream first takes the settings' compressor and language. ApplySegmentStreams
    // can then override the first file's streams.
    for (int i = 0; i < titleset.StreamCount(); ++i) {
        TAV_Input_Stream& stream = titleset.Stream(i);
        if (stream.Kind() != AVMEDIA_TYPE_AUDIO)
            continue;
        stream.auto_gain = s.Aud_Compressor && !AudioCopiedAsIs(stream.codec);
        stream.max_gain = static_cast<float>(s.Aud_Compressor_MaxGain);
        // A track without a language of its own ("und", none) takes the
        // user's default, as a project's streams do.
        std::string language;
        if (ConvertLanguageCode2To3(
                StreamLanguageOrDefault(stream.language, s.Aud_default_language), language))
            stream.language = language;
    }
    // With a segment, its stream choices apply and no chapter marks are added here.
    if (segment != nullptr) {
        ApplySegmentStreams(*segment, titleset);
        return;
    }
    for (int i = 0; i < titleset.InputFileCount(); ++i) {
        TAv_input_file& file = titleset.InputFile(i);
        // A chapter_seconds above 0 applies to every file. Otherwise each file's interval comes
        // from its own duration.
        AddChapterMarks(file, chapter_seconds > 0 ? chapter_seconds
                                                  : AutoChapterSeconds(s, file.GetDuration()));
    }
}

}  // namespace arv
