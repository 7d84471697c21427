#pragma once
// The converter's user settings: 43 values grouped by name prefix (Gen_
// general, Chap_ chapters, Auth_ authoring, Menu_ menu defaults, TvFmt_
// television format, Burn_ burning, Stt_ subtitles, Aud_ audio, Enc_
// encoding). They are stored in the registry under
// "Software\Arv\VidmorphToDVD\settings", one value per setting in declared
// order, the two fonts and the subtitle styles as nested keys.
//
// Values from the registry are outside input: numbers are kept within their
// ranges and an enumeration out of range keeps its default.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/program_key.h"
#include "core/log_consts.h"
#include "core/property_descriptor.h"
#include "subtitles/font_description.h"
#include "subtitles/type_setting.h"

namespace arv {

enum e_video_standard : uint8_t { vs_automatic, vs_forcepal, vs_forcentsc };
enum e_tv_screen : uint8_t { tvs_automatic, tvs_forcefull, tvs_forcewide };
enum e_resize : uint8_t { r_automatic, r_letterbox, r_panscan };
enum e_audio_format : uint8_t { af_automatic, af_ac3, af_mpeg1, af_pcm };
enum TThreadPriority : uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

inline constexpr std::string_view kSettingsPath = "settings";

// What loading the stored settings could not read.
struct TSettingsDamage {
    // Stored values that could not be read (their line cut short among them)
    // and got their defaults, by their path below the settings key
    // ("Menu_Font\Size" for a value below it).
    std::vector<std::string> reset;
    // Lines that can't be read and name no setting (a file of garbage, or
    // one cut short in the middle of such a line): whatever they held has its
    // default.
    size_t unreadable_lines = 0;
    bool Found() const { return !reset.empty() || unreadable_lines > 0; }
};

struct TReelforgeSettings {
    // program_folder: where the program lies (the default background is in it).
    explicit TReelforgeSettings(std::filesystem::path program_folder);

    // Every setting to its default; the style list keeps its entries but its
    // first is reset (an empty list gets one).
    void LoadDefaults();
    // Reads what the registry holds over the current values (missing values
    // keep theirs). What could not be read is in the result: the values that
    // got their defaults, and the lines that named no setting.
    // Throws platform::ERegistryException on a storage failure.
    TSettingsDamage LoadFromRegistry();
    void SaveToRegistry() const;

    // In declared order; what the registry, the options dialog and tests walk.
    static const TPropertyList<TReelforgeSettings>& Properties();

    std::filesystem::path ProgramFolder;

    std::string Gen_Workingfolder;
    bool Gen_CheckForUpdate = true;
    bool Gen_BypassPromptForUpdateDialog = false;
    std::string Gen_Theme = "Default";
    bool Gen_FlipPreview = false;
    bool Gen_RememberLastOpenedFolder = false;
    bool Chap_AutoInsertChapter = true;
    bool Chap_dont_insert_in_small_segments = true;
    int64_t Chap_Duration_Ms = 300000;
    int64_t Chap_Minimum_Segment_Duration_Ms = 900000;
    bool Auth_Auto_Start = true;
    bool Auth_Integrate_Menu = true;
    bool Auth_Sequential_Playback = true;
    bool Auth_Loop_Playback = true;
    std::string Menu_Default_title = "My DVD";
    std::string Menu_Default_Background;
    int32_t Menu_Entries_Per_Pages = 4;
    TFontDescription Menu_Title_Font;
    TFontDescription Menu_Font;
    e_video_standard TvFmt_Video_Standard = vs_automatic;
    e_tv_screen TvFmt_TV_Screen = tvs_automatic;
    e_resize TvFmt_Resize = r_automatic;
    bool Burn_On_Dvd = true;
    uint8_t Burn_Writer = 0;  // drive letter; 0 for none
    bool Burn_AddOriginalFilesToDvd = false;
    std::string Burn_Speed;
    bool Burn_delete_files = true;
    bool Burn_Send_Stats = true;
    bool Burn_Dont_Eject_At_Completion = false;
    bool Burn_Prefer_SAO_Mode = false;
    std::string Stt_default_language;
    bool Stt_auto_select_on_dvd = true;
    TTypeSettingList Stt_TypeSettings;
    std::string Aud_default_language;
    e_audio_format Aud_format = af_automatic;
    bool Aud_auto_select_on_dvd = true;
    bool Aud_no_fix_gaps = false;
    bool Aud_Compressor = false;
    int32_t Aud_Compressor_MaxGain = 18;
    int32_t Enc_target_size = 4400;
    TThreadPriority Enc_Conversion_priority = tpNormal;
    int32_t Enc_video_qmin = 1;
    bool enc_Log_Engine_Messages = false;
};

// The one warning for stored settings that could not be read: text (the
// message "Load settings error. Reset to defaults.", translated where it is
// shown) followed by the names of the values reset, when any were.
std::string ResetValuesWarning(std::string_view text, const std::vector<std::string>& names);

// Loads the settings; on a storage failure logs "Load settings error. Reset
// to defaults." and goes on with the defaults; values that did not read are
// named in one warning of that text.
void LoadSettingsOrDefaults(TReelforgeSettings& settings, const TLoggingObject* log = nullptr);

}  // namespace arv
