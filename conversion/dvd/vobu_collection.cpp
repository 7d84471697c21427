// What the multiplexer wrote for one title set: VOBUs, cells and statistics.

#include "conversion/dvd/vobu_collection.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "conversion/dvd/dvd_languages.h"

namespace arv {

namespace {

std::string NormaliseLanguage(std::string_view code) {
    std::string lower(code);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() < 2)
        return {};
    if (lower.size() == 2)
        return lower;
    std::string two;
    return ConvertLanguageCode3To2(lower.substr(0, 3), two) ? two : std::string();
}

// LPCM sample-frequency field of the audio attributes: 0 for 48 kHz, 1 for 96 kHz.
uint8_t SampleRateField(int rate) {
    return rate == 96000 ? 1 : 0;
}

// LPCM quantisation field: 0 for 16 bits, 1 for 20, 2 for 24.
uint8_t QuantisationField(int bits) {
    return bits == 24 ? 2 : bits == 20 ? 1 : 0;
}

}  // namespace

int64_t TVobuCollection::GetTotalFrames() const {
    int64_t ticks = 0;
    for (const auto& v : vobus)
        ticks += std::max<int64_t>(0, v.end_pts - v.start_pts);
    return ticks * frame_rate / 90000;
}

int64_t TVobuCollection::GetDurationMs() const {
    return vobus.empty() ? 0 : vobus.back().end_pts / 90;
}

TTimeMapEntries TVobuCollection::BuildTimeMap(int interval_seconds) const {
    TTimeMapEntries map;
    // A map holds at most 2048 entries: long titles get a wider unit instead of a cut map.
    int64_t count = 0;
    for (;; ++interval_seconds) {
        count = std::llround(static_cast<double>(GetDurationMs()) / (interval_seconds * 1000.0));
        if (count <= kMaxTimeMapEntries)
            break;
    }
    map.unit = interval_seconds;
    if (count <= 0)
        return map;
    // Entry j names the VOBU before the first one whose start reaches j intervals;
    // bit 31 marks a change of cell against the previous entry.
    int previous_cell = 1;
    size_t v = 0;
    for (int64_t j = 1; j <= count; ++j) {
        const int64_t target = j * interval_seconds * 90000LL;
        while (v < vobus.size() && vobus[v].start_pts < target)
            ++v;
        const TVobuData& entry = vobus[v > 0 ? v - 1 : 0];
        uint32_t sector = entry.start_sector;
        if (entry.cell_id != previous_cell)
            sector |= 0x80000000u;
        previous_cell = entry.cell_id;
        map.entries.push_back(sector);
        if (v >= vobus.size())
            break;  // the last VOBU holds the rest of the title
    }
    return map;
}

void TVobuCollection::SetAudioLanguage(int i, std::string_view code) {
    if (i >= 0 && i < kMaxAudio)
        audio_language[i] = NormaliseLanguage(code);
}

void TVobuCollection::SetSubpictureLanguage(int i, std::string_view code) {
    if (i >= 0 && i < kMaxSubpictures)
        subpicture_language[i] = NormaliseLanguage(code);
}

void TVobuCollection::GetAudioAttributes(int i, uint8_t* r) const {
    std::fill(r, r + 8, 0);
    if (i < 0 || i >= kMaxAudio)
        return;
    const std::string& lang = audio_language[i];
    r[0] = static_cast<uint8_t>(audio_coding[i] * 32 + (lang.size() == 2 ? 4 : 0));
    uint8_t channels = static_cast<uint8_t>(std::clamp<int>(audio_channels[i], 1, 8) - 1);
    r[1] = channels;
    if (audio_coding[i] == kAudioLpcm)
        r[1] = static_cast<uint8_t>(QuantisationField(audio_bits[i]) << 6 |
                                    SampleRateField(audio_sample_rate[i]) << 4 | channels);
    if (lang.size() == 2) {
        r[2] = static_cast<uint8_t>(lang[0]);
        r[3] = static_cast<uint8_t>(lang[1]);
    }
    r[5] = audio_code_extension[i];
}

void TVobuCollection::GetSubpictureAttributes(int i, uint8_t* r) const {
    std::fill(r, r + 6, 0);
    if (i < 0 || i >= kMaxSubpictures)
        return;
    const std::string& lang = subpicture_language[i];
    if (lang.size() == 2) {
        r[0] = 1;
        r[2] = static_cast<uint8_t>(lang[0]);
        r[3] = static_cast<uint8_t>(lang[1]);
    }
    r[5] = subpicture_code_extension[i];
}

uint16_t TVobuCollection::GetAudioStreamControl(int i) const {
    if (i < 0 || i >= audio_count || !audio_present[static_cast<size_t>(i)])
        return 0;
    return static_cast<uint16_t>(0x8000 + i * 256);
}

uint32_t TVobuCollection::GetSubpictureStreamControl(int s) const {
    if (s < 0 || s >= kMaxSubpictures || !subpicture_present[s])
        return 0;
    const auto& show = subpicture_display[s];
    uint32_t v = 0x80000000u;
    if (show[0])
        v += static_cast<uint32_t>(s) << 24;
    if (show[1])
        v += static_cast<uint32_t>(s) << 16;
    if (show[2])
        v += static_cast<uint32_t>(s) << 8;
    if (show[3])
        v += static_cast<uint32_t>(s);
    return v;
}

int TVobuCollection::SubpictureCount() const {
    // Streams are numbered from 0 without gaps in the IFO: count up to the last present one.
    int count = 0;
    for (int s = 0; s < kMaxSubpictures; ++s)
        if (subpicture_present[s])
            count = s + 1;
    return count;
}

void TVobuCollection::Clear() {
    vobus.clear();
    cells.clear();
    last_sector = 0;
    frame_rate = 25;
    audio_count = 0;
    audio_present.fill(false);
    audio_language.fill({});
    audio_code_extension.fill(0);
    audio_coding.fill(0);
    audio_channels.fill(0);
    audio_sample_rate.fill(0);
    audio_bits.fill(0);
    subpicture_present.fill(false);
    subpicture_language.fill({});
    subpicture_code_extension.fill(0);
    for (auto& d : subpicture_display)
        d = {true, true, true, true};
    bytes_written = 0;
    statistics = {};
    forced_subpicture = -1;
}

}  // namespace arv
