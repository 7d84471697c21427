#pragma once
// The external subtitle files of a segment: each file with its source streams
// and the user's choices for them, and the styles they share.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/project/owned_collection.h"
#include "conversion/av_titleset.h"
#include "core/property_descriptor.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/type_setting.h"

namespace arv {

class TVideoSegmentstorage;
class TExternal_Subt;
class Texternal_subt_collection;

class TExternal_Subt_Stream {
  public:
    using Collection = TOwnedCollection<TExternal_Subt_Stream, TExternal_Subt>;
    explicit TExternal_Subt_Stream(Collection* collection = nullptr) : collection_(collection) {}
    TExternal_Subt_Stream(const TExternal_Subt_Stream&) = delete;
    TExternal_Subt_Stream& operator=(const TExternal_Subt_Stream&) = delete;

    uint8_t source_id() const { return source_id_; }
    void SetSource_id(uint8_t v) { source_id_ = v; }
    const std::string& Style() const { return style_; }
    void SetStyle(std::string v) { style_ = std::move(v); }
    const std::string& language() const { return language_; }
    void SetLanguage(std::string v) { language_ = std::move(v); }
    bool Discard() const { return discard_; }
    void SetDiscard(bool v) { discard_ = v; }
    int64_t user_delay() const { return user_delay_; }
    void SetUser_delay(int64_t v) { user_delay_ = v; }
    bool DefaultStream() const { return default_stream_; }
    // Inside a segment: at most one stream is the default, and the segment's
    // indexes follow it.
    void SetDefaultStream(bool on);
    // Sets the flag alone (the segment keeps its indexes).
    void StoreDefaultFlag(bool on) { default_stream_ = on; }

    // Run time: frames the reader found in this stream.
    uint32_t FrameCount() const { return frame_count_; }
    void SetFrameCount(uint32_t n) { frame_count_ = n; }

    // The style entry of Style in the file collection's list (else its first).
    TTypeSettingEntry* GetStyle() const;
    TExternal_Subt* File() const { return collection_ ? collection_->GetOwner() : nullptr; }
    int Index() const { return collection_ ? collection_->IndexOf(this) : -1; }
    void Assign(const TExternal_Subt_Stream& other);

    static const TPropertyList<TExternal_Subt_Stream>& Properties();

  private:
    Collection* collection_;
    uint8_t source_id_ = 0;
    std::string style_;
    std::string language_;
    bool discard_ = false;
    int64_t user_delay_ = 0;
    bool default_stream_ = false;
    uint32_t frame_count_ = 0;
};

class TExternal_Subt_Streams_Collection
    : public TOwnedCollection<TExternal_Subt_Stream, TExternal_Subt> {
  public:
    explicit TExternal_Subt_Streams_Collection(TExternal_Subt* owner) : TOwnedCollection(owner) {}

  protected:
    void ItemsChanged() override;
};

class TExternal_Subt : public TExternalSubtitleEntry {
  public:
    using Collection = TOwnedCollection<TExternal_Subt, TVideoSegmentstorage>;
    explicit TExternal_Subt(Collection* collection = nullptr)
        : collection_(collection), streams_(this) {}

    const std::string& filename() const { return filename_; }
    void SetFilename(std::string v) { filename_ = std::move(v); }
    E_SubtitleFileFormat Format() const { return format_; }
    void SetFormat(E_SubtitleFileFormat v) { format_ = v; }
    TExternal_Subt_Streams_Collection& Streams() { return streams_; }
    const TExternal_Subt_Streams_Collection& Streams() const { return streams_; }
    void SetStreams(const TExternal_Subt_Streams_Collection& v) { streams_.Assign(v); }

    // The style list of the collection the file belongs to; null outside one.
    TTypeSettingList* StyleList() const;
    TVideoSegmentstorage* Segment() const {
        return collection_ ? collection_->GetOwner() : nullptr;
    }
    int Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

    // Reads the file and takes its streams (or refreshes their frame counts).
    bool LoadStreams(std::string_view defaultLanguage);
    bool UsesFile(const std::filesystem::path& name) const;
    void Assign(const TExternal_Subt& other);

    // TExternalSubtitleEntry
    E_SubtitleFileFormat SubtitleFormat() const override { return format_; }
    void ApplyToSubtitleFile(TAbstractSubtitleFile* reader) const override;

    static const TPropertyList<TExternal_Subt>& Properties();

  private:
    Collection* collection_;
    std::string filename_;
    E_SubtitleFileFormat format_ = SFF_UNKNOWN;
    TExternal_Subt_Streams_Collection streams_;
};

// Removing files (Delete, DeleteItems, Clear) sets the segment's default
// subtitle again from the flags that remain.
class Texternal_subt_collection : public TOwnedCollection<TExternal_Subt, TVideoSegmentstorage> {
  public:
    explicit Texternal_subt_collection(TVideoSegmentstorage* owner) : TOwnedCollection(owner) {}

    TTypeSettingList& type_setting_list() { return styles_; }
    const TTypeSettingList& type_setting_list() const { return styles_; }
    void SetType_setting_list(const TTypeSettingList& v) { styles_ = v; }

    int TotalStreamCount() const;
    // No external stream stays the default (the segment's own default stays).
    void ClearDefaultFlags();
    bool ContainsFile(const std::filesystem::path& name) const;
    void Assign(const Texternal_subt_collection& other);

  protected:
    void ItemsChanged() override;

  private:
    TTypeSettingList styles_;
};

}  // namespace arv
