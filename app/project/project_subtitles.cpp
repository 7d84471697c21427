// The external subtitle files of a segment and their shared styles.
#include "app/project/project_subtitles.h"

#include <algorithm>

#include "app/project/project_model.h"
#include "subtitles/ssa_file.h"

namespace arv {

// ---- TExternal_Subt_Stream

void TExternal_Subt_Stream::SetDefaultStream(bool on) {
    // Outside a segment (no file, or a file in no segment) only the flag is stored. Inside one,
    // ClearDefaultFlags first drops every external flag, and then this stream either takes the
    // flag and the segment's file and stream indexes, or the indexes are left at -1.
    TExternal_Subt* file = File();
    TVideoSegmentstorage* segment = file != nullptr ? file->Segment() : nullptr;
    if (segment == nullptr) {
        default_stream_ = on;
        return;
    }
    // Returning early on an unchanged value keeps the segment's indexes, which the clearing below
    // would otherwise reset.
    if (on == default_stream_)
        return;
    segment->External_Subts().ClearDefaultFlags();
    if (on) {
        default_stream_ = true;
        segment->SetDefault_Stt_file(file->Index());
        segment->SetDefault_Stt_Index(Index());
    } else {
        // Unlike ClearDefaultFlags, this resets both indexes even when the segment's file index is
        // already negative.
        segment->SetDefault_Stt_file(-1);
        segment->SetDefault_Stt_Index(-1);
    }
}

// Null when the stream sits in no file or the file in no segment; otherwise the lookup of style_
// in the segment's shared list.
TTypeSettingEntry* TExternal_Subt_Stream::GetStyle() const {
    TExternal_Subt* file = File();
    TTypeSettingList* styles = file != nullptr ? file->StyleList() : nullptr;
    return styles != nullptr ? &styles->GetStyle(style_) : nullptr;
}

// Copies every field except the owning collection and the frame count; the default flag goes
// through SetDefaultStream so that, inside a segment, the segment's indexes follow the copy.
void TExternal_Subt_Stream::Assign(const TExternal_Subt_Stream& other) {
    language_ = other.language_;
    user_delay_ = other.user_delay_;
    style_ = other.style_;
    discard_ = other.discard_;
    SetDefaultStream(other.default_stream_);
    source_id_ = other.source_id_;
}

void TExternal_Subt_Streams_Collection::ItemsChanged() {
    if (GetOwner() != nullptr && GetOwner()->Segment() != nullptr)
        GetOwner()->Segment()->CheckDefaultSubtitle();
}

// ---- TExternal_Subt

TTypeSettingList* TExternal_Subt::StyleList() const {
    // The style list belongs to the segment's external subtitle collection, so all files of a
    // segment share one list.
    TVideoSegmentstorage* segment = Segment();
    return segment != nullptr ? &segment->External_Subts().type_setting_list() : nullptr;
}

// False when no reader can be made for filename_; the streams and format are then left as they
// were.
bool TExternal_Subt::LoadStreams(std::string_view defaultLanguage) {
    std::unique_ptr<TAbstractSubtitleFile> reader =
        TAbstractSubtitleFile::CreateFromFile(filename_);
    if (!reader)
        return false;
    format_ = reader->Format();
    if (streams_.Count() > 0) {
        // A project being reloaded: only the frame counts are new.
        int k = 0;
        // The k-th existing stream takes the count of the k-th source slot that has frames,
        // without checking source_id: with frames in slots 0 and 2, stream 0 gets slot 0's count
        // and stream 1 gets slot 2's. Streams beyond the slots found are untouched.
        for (int source = 0; source < kMaxSubtitleStreams && k < streams_.Count(); ++source)
            if (reader->StreamHasFrames(source))
                streams_[k++].SetFrameCount(reader->GetStreamFrameCount(source));
        return true;
    }
    // A first load adds one stream per slot with frames, in slot order; only SUB/IDX supplies its
    // own language, the rest take defaultLanguage.
    for (int source = 0; source < kMaxSubtitleStreams; ++source) {
        if (!reader->StreamHasFrames(source))
            continue;
        TExternal_Subt_Stream& s = streams_.Add();
        s.SetLanguage(format_ == SFF_SUBIDX ? reader->GetStreamLanguage(source)
                                            : std::string(defaultLanguage));
        s.SetFrameCount(reader->GetStreamFrameCount(source));
        s.SetUser_delay(reader->GetStreamDelay(source));
        s.SetDiscard(reader->GetStreamDiscard(source));
        s.SetStyle(reader->GetStreamStyle(source));
        // The slot number is what ApplyToSubtitleFile later uses to send the choices back to the
        // reader.
        s.SetSource_id(static_cast<uint8_t>(source));
    }
    // Only a first load merges styles, since a reload returned above. The cast assumes a reader
    // reporting SFF_SSA is a TSSaSubtitleFile.
    if (format_ == SFF_SSA) {
        TTypeSettingList* styles = StyleList();
        if (styles != nullptr)
            styles->MergeFrom(static_cast<TSSaSubtitleFile&>(*reader).Styles());
    }
    return true;
}

void TExternal_Subt::ApplyToSubtitleFile(TAbstractSubtitleFile* reader) const {
    if (reader == nullptr)
        return;
    // The reader is cleared and reloaded from filename_ before each stream's choices are set on
    // the slot named by its source_id.
    reader->Clear();
    reader->SetFileName(filename_);
    reader->Load();
    for (const auto& s : streams_) {
        reader->SetStreamDiscard(s->source_id(), s->Discard());
        reader->SetStreamStyle(s->source_id(), s->Style());
        reader->SetStreamLanguage(s->source_id(), s->language());
        reader->SetStreamDelay(s->source_id(), s->user_delay());
    }
}

// Creates a reader on every call; false when none can be made.
bool TExternal_Subt::UsesFile(const std::filesystem::path& name) const {
    std::unique_ptr<TAbstractSubtitleFile> reader =
        TAbstractSubtitleFile::CreateFromFile(filename_);
    return reader && reader->UsesFile(name);
}

void TExternal_Subt::Assign(const TExternal_Subt& other) {
    // Styles are not copied here: they belong to the collection, not the file.
    streams_.Assign(other.streams_);
    filename_ = other.filename_;
    format_ = other.format_;
}

// ---- Texternal_subt_collection

int Texternal_subt_collection::TotalStreamCount() const {
    int total = 0;
    for (const auto& file : *this)
        total += file->Streams().Count();
    return total;
}

void Texternal_subt_collection::ClearDefaultFlags() {
    // StoreDefaultFlag is used so that no stream touches the segment's indexes on its own; the
    // indexes are handled once below.
    for (auto& file : *this)
        for (auto& stream : file->Streams())
            stream->StoreDefaultFlag(false);
    // An external default is gone with its flag.
    TVideoSegmentstorage* segment = GetOwner();
    if (segment != nullptr && segment->Default_Stt_file() >= 0) {
        segment->SetDefault_Stt_file(-1);
        segment->SetDefault_Stt_Index(-1);
    }
}

bool Texternal_subt_collection::ContainsFile(const std::filesystem::path& name) const {
    return std::any_of(begin(), end(), [&](const auto& file) { return file->UsesFile(name); });
}

void Texternal_subt_collection::Assign(const Texternal_subt_collection& other) {
    // Guards self-assignment, then copies the shared styles before the files.
    if (&other == this)
        return;
    styles_ = other.styles_;
    TOwnedCollection::Assign(other);
}

void Texternal_subt_collection::ItemsChanged() {
    if (GetOwner() != nullptr)
        GetOwner()->CheckDefaultSubtitle();
}

}  // namespace arv
