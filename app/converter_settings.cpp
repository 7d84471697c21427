/*
 * Turns the user's settings into a conversion run's choices. ApplySettingsToConverter sets the
 * job-wide encoding, disc-navigation and menu options on the converter. ApplySettingsToTitleset
 * runs after a titleset's files are added: it sets gain and default language on each audio stream
 * and places chapter marks on each file, using AudioCopiedAsIs and AutoChapterSeconds.
 */
#include "app/converter_settings.h"

#include "conversion/dvd/dvd_languages.h"
#include "conversion/source_files.h"

namespace arv {

bool AudioCopiedAsIs(AVCodecID codec) {
    return codec == AV_CODEC_ID_AC3 || codec == AV_CODEC_ID_DTS;
}

void ApplySettingsToConverter(const TReelforgeSettings& s, AvConverter& c) {
    c.SetVideoStandard(s.TvFmt_Video_Standard);
    c.SetTvScreen(s.TvFmt_TV_Screen);
    c.SetQmin(s.Enc_video_qmin);
    c.SetLogEngineMessages(s.enc_Log_Engine_Messages);
    c.SetPriority(s.Enc_Conversion_priority);
    // Enc_target_size is in mebibytes and is widened to 64 bits before the multiply, so 4500 gives
    // 4,718,592,000 bytes without overflowing int.
    c.TargetSize = int64_t{s.Enc_target_size} * 1'048'576;
    c.IncludeOriginals = s.Burn_AddOriginalFilesToDvd;
    c.NoGapFix = s.Aud_no_fix_gaps;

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
}

double AutoChapterSeconds(const TReelforgeSettings& s, int64_t duration_us) {
    // A result of 0 means no automatic chapters, whether the option is off or the interval is not
    // positive.
    if (!s.Chap_AutoInsertChapter || s.Chap_Duration_Ms <= 0)
        return 0;
    // The duration is turned from microseconds into milliseconds; 90,000,000 µs is 90,000 ms,
    // which is under a 120,000 ms minimum and gets no marks.
    if (s.Chap_dont_insert_in_small_segments &&
        duration_us / 1000 < s.Chap_Minimum_Segment_Duration_Ms)
        return 0;
    return static_cast<double>(s.Chap_Duration_Ms) / 1000.0;
}

void ApplySettingsToTitleset(const TReelforgeSettings& s, Tav_titleset& titleset,
                             double chapter_seconds) {
    std::string language;
    // When the code cannot be converted, the language stays empty, so audio streams that name no
    // language keep none.
    if (!ConvertLanguageCode2To3(s.Aud_default_language, language))
        language.clear();
    for (int i = 0; i < titleset.StreamCount(); ++i) {
        TAV_Input_Stream& stream = titleset.Stream(i);
        if (stream.Kind() != AVMEDIA_TYPE_AUDIO)
            continue;
        // Automatic gain applies only to audio that is re-encoded, since AC3 and DTS are copied
        // untouched.
        stream.auto_gain = s.Aud_Compressor && !AudioCopiedAsIs(stream.codec);
        stream.max_gain = static_cast<float>(s.Aud_Compressor_MaxGain);
        if (stream.language.empty())
            stream.language = language;
    }
    for (int i = 0; i < titleset.InputFileCount(); ++i) {
        TAv_input_file& file = titleset.InputFile(i);
        // A positive chapter_seconds applies the same interval to every file; otherwise each
        // file's interval follows from its own duration.
        AddChapterMarks(file, chapter_seconds > 0 ? chapter_seconds
                                                  : AutoChapterSeconds(s, file.GetDuration()));
    }
}

}  // namespace arv
