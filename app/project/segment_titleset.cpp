// A project segment turned into one titleset of the converter.
#include "app/project/segment_titleset.h"

#include "app/project/project_model.h"
#include "app/settings/converter_settings.h"

namespace arv {

// Builds one converter titleset from the segment's first source only. The titleset is added under
// the segment's friendly name before anything is checked, so it stays in the converter even when
// the function returns false for an empty file set or a failed open. The source receives the input
// before the null check, even when it is null. A user duration of zero or less is passed as -1.
// After that come the scanned start PTS/DTS, the external subtitles with their type settings, the
// shared settings as titleset 0, and the chapters.
bool AddSegmentTitleset(AvConverter& converter, TVideoSegmentstorage& segment,
                        const TReelforgeSettings& settings,
                        std::vector<int64_t>& chapters_left_out) {
    Tav_titleset& titleset = converter.AddTitleset(segment.friendly_name());
    if (segment.FileSet().Count() == 0)
        return false;
    TAvFileCluster& source = segment.FileSet()[0];
    // A duration the user never set is the container's.
    const int64_t duration = source.duration_from_user() > 0 ? source.duration_from_user() : -1;
    TAv_input_file* input = titleset.AddInputFile(source.Cluster(), source.real_frame_rate(),
                                                  source.PreviousInGroupInput(),
                                                  source.real_frame_rate_base(), duration);
    source.SetInput(input);
    if (input == nullptr)
        return false;
    input->SetStartPts(source.start_Pts());
    input->SetStartDts(source.start_Dts());
    titleset.SetTypeSettings(segment.External_Subts().type_setting_list());
    for (int i = 0; i < segment.External_Subts().Count(); ++i)
        titleset.AddExternalSubtitle(segment.External_Subts()[i]);
    ApplySettingsToTitleset(settings, titleset, 0, &segment);
    chapters_left_out = AddSegmentChapters(segment, *input);
    return true;
}

}  // namespace arv
