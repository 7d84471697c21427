// The binding to the writing engine library: its operations, events and texts.
#include "app/engine_binding/burning_engine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>

#include "platform/debug_output.h"
#include "platform/window_messages.h"

namespace arv::app {

namespace {

// Sizes of the buffers handed to the engine for names, lists and device names; kSpeedSlots is the
// length of both speed arrays.
constexpr int32_t kNameBuffer = 256;
constexpr int32_t kListBuffer = 1024;
constexpr int32_t kDeviceBuffer = 4096;
constexpr int kSpeedSlots = 50;

// The engine takes its booleans as -1 for true and 0 for false.
int32_t Flag(bool value) {
    return value ? -1 : 0;
}

// The text up to the first zero of the first `size` bytes of the buffer.
std::string UpToZero(const std::vector<char>& buffer, size_t size) {
    // The size is clamped to the buffer, and the text ends at the first zero, or at that size when
    // no zero comes first.
    const auto end = buffer.begin() + static_cast<ptrdiff_t>(std::min(size, buffer.size()));
    return std::string(buffer.begin(), std::find(buffer.begin(), end, '\0'));
}

std::string UpToZero(const std::vector<char>& buffer) {
    return UpToZero(buffer, buffer.size());
}

// The text of the length an export returned, never past the buffer's end.
std::string OfLength(const std::vector<char>& buffer, int32_t length) {
    // The length is clamped to 0..size-1: a negative length or the fallback 0 gives an empty text,
    // and 300 in a 256-byte buffer reads at most 255 bytes.
    const auto n = static_cast<size_t>(
        std::clamp<int32_t>(length, 0, static_cast<int32_t>(buffer.size()) - 1));
    return UpToZero(buffer, n);
}

// user_data is the TBurningEngine the constructor registers, and the code is truncated to its low
// byte. Every exception is caught and only written to debug output.
void EngineCallback(KobHandle, int32_t code, intptr_t value, void* user_data) {
    // Nothing may travel back into the engine.
    try {
        static_cast<TBurningEngine*>(user_data)->DispatchEvent(static_cast<uint8_t>(code), value);
    } catch (const std::exception& e) {
        platform::OutputDebugString(std::string("Engine event handler failed: ") + e.what());
    } catch (...) {
        platform::OutputDebugString("Engine event handler failed");
    }
}

struct ProfileName {
    uint16_t profile;
    std::string_view name;
};
// MediaProfileName searches this table linearly; a profile that is not listed has no name.
constexpr ProfileName kProfileNames[] = {
    {1, "HDD"},
    {2, "Removable HDD"},
    {3, "MO Erasable"},
    {4, "Optical WORM"},
    {5, "AS-MO"},
    {8, "CD-ROM"},
    {9, "CD-R"},
    {10, "CD-RW"},
    {16, "DVD-ROM"},
    {17, "DVD-R"},
    {18, "DVD-RAM"},
    {19, "DVD-RW"},
    {20, "DVD-RW Sequential"},
    {21, "Dual Layer DVD-R Sequential"},
    {22, "Dual Layer DVD-R Jump recording"},
    {26, "DVD+RW"},
    {27, "DVD+R"},
    {32, "DD CD-ROM"},
    {33, "DD CD-R"},
    {34, "DD CD-RW"},
    {42, "Dual Layer DVD+RW"},
    {43, "Dual Layer DVD+R"},
    {64, "BD-ROM"},
    {65, "BD-R Sequential"},
    {66, "BD-R Random"},
    {67, "BD-RE"},
    {80, "HD DVD-ROM"},
    {81, "HD DVD-R"},
    {82, "HD DVD-RAM"},
    {128, "HD-BURN CD-ROM"},
    {129, "HD-BURN CD-R"},
    {130, "HD-BURN CD-RW"},
};

}  // namespace

// Calls an export when the binding is usable and the export exists, else
// answers the given value.
#define ARV_KOB_CALL(unusable, name, ...) \
    ((usable_ && Kob().name) ? Kob().name(handle_ __VA_OPT__(, ) __VA_ARGS__) : (unusable))
// Works like ARV_KOB_CALL but drops the result; do/while(0) lets it stand as one statement after
// an if, and __VA_OPT__ leaves out the comma when the export takes only the handle.
#define ARV_KOB_DO(name, ...)                               \
    do {                                                    \
        if (usable_ && Kob().name)                          \
            Kob().name(handle_ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

// Every early return leaves usable_ false, so each wrapper below then answers its fallback without
// touching the library.
TBurningEngine::TBurningEngine(std::string_view app_text, intptr_t owner_window,
                               TLogMessageEvent log)
    : load_log_(std::move(log)) {
    library_ = LoadEngineLibrary();
    if (!library_) {
        Report(EVT_INFO, "The disc writing engine library \"libarv_kob.so\" can't be loaded", {});
        return;
    }
    if (!Kob().Kob_Init) {
        Report(EVT_INFO, "The disc writing engine library has no Kob_Init", {});
        return;
    }
    // The copy gives Kob_Init a zero-terminated string, which a string_view need not be.
    const std::string text(app_text);
    KobHandle handle = nullptr;
    const int32_t status = Kob().Kob_Init(text.c_str(), owner_window, &handle);
    usable_ = status == 0 && handle != nullptr;
    if (!usable_) {
        Report(EVT_INFO, "The disc writing engine is not ready (status %d)", {status});
        // A handle returned with a failing status is freed here, since the destructor frees the
        // handle only when usable_ is set.
        if (handle && Kob().Kob_Free)
            Kob().Kob_Free(handle);
        return;
    }
    handle_ = handle;
    // The callback is registered last, with this as user data, so events reach DispatchEvent only
    // once handle_ is set; the destructor unregisters it before Kob_Free.
    ARV_KOB_DO(Kob_RegisterCallback, &EngineCallback, this);
}

TBurningEngine::~TBurningEngine() {
    if (usable_) {
        if (job_running_) {
            // The library must not go while its job still runs.
            AbortWrite();
            // The wait pumps messages and ends when DispatchEvent has cleared job_running_ on
            // kJobDone or when close_wait_ runs out; a job still running is only logged before the
            // handle is freed.
            if (!platform::WaitPumpingMessages(close_wait_, [this] { return !job_running_; }) ||
                job_running_)
                platform::OutputDebugString("The engine's job did not end in time");
        }
        ARV_KOB_DO(Kob_RegisterCallback, nullptr, nullptr);
        ARV_KOB_DO(Kob_Free);
    }
    handle_ = nullptr;
    usable_ = false;
    // The library is released last, after the callback is removed and the handle freed.
    if (library_)
        ReleaseEngineLibrary();
}

void TBurningEngine::Report(TSeverity severity, std::string_view fmt,
                            std::initializer_list<FormatArg> args) const {
    // Without a log callback, Report does nothing.
    if (load_log_)
        load_log_(this, severity, fmt, FormatArgs(args.begin(), args.size()));
}

const std::vector<std::string>& TBurningEngine::TextsEnglish() {
    // Each line repeats, word for word, a format the constructor passes to Report.
    static const std::vector<std::string> lines = {
        "The disc writing engine library \"libarv_kob.so\" can't be loaded",
        "The disc writing engine library has no Kob_Init",
        "The disc writing engine is not ready (status %d)",
    };
    return lines;
}

int32_t TBurningEngine::GetLayerBreak() {
    // -1 is the answer when the binding is unusable or the export is missing, as for the other
    // counts and statuses here.
    return ARV_KOB_CALL(-1, Kob_GetLayerBreak);
}
void TBurningEngine::SetLayerBreak(int32_t sector) {
    ARV_KOB_DO(Kob_SetLayerBreak, sector);
}
int32_t TBurningEngine::GetMediaStatus() {
    return ARV_KOB_CALL(-1, Kob_GetMediaStatus);
}
int32_t TBurningEngine::GetDvdWritersCount() {
    return ARV_KOB_CALL(-1, Kob_GetDvdWritersCount);
}
int32_t TBurningEngine::GetDvdReadersCount() {
    return ARV_KOB_CALL(-1, Kob_GetDvdReadersCount);
}
int32_t TBurningEngine::GetWriteStatus() {
    return ARV_KOB_CALL(-1, Kob_GetWriteStatus);
}
int32_t TBurningEngine::GetLayerStatus() {
    return ARV_KOB_CALL(-1, Kob_GetLayerStatus);
}
uint16_t TBurningEngine::GetMediaType() {
    // The fallback -1 arrives as 0xFFFF after the cast.
    return static_cast<uint16_t>(ARV_KOB_CALL(-1, Kob_GetMediaType));
}
void TBurningEngine::GetDvdWriterName(int32_t index, std::string& name) {
    // The name is cleared first, so a failed or unusable call leaves it empty; a nonzero return
    // means the buffer was filled.
    name.clear();
    std::vector<char> buffer(kNameBuffer, '\0');
    if (ARV_KOB_CALL(0, Kob_GetDvdWriterName, index, buffer.data(), kNameBuffer))
        name = UpToZero(buffer);
}
bool TBurningEngine::GetEnablePolling() {
    return ARV_KOB_CALL(0, Kob_GetEnablePolling) != 0;
}
void TBurningEngine::SetEnablePolling(bool flag) {
    ARV_KOB_DO(Kob_SetEnablePolling, Flag(flag));
}
bool TBurningEngine::GetSendWebStats() {
    return ARV_KOB_CALL(0, Kob_GetSendWebStats) != 0;
}
void TBurningEngine::SetSendWebStats(bool flag) {
    ARV_KOB_DO(Kob_SetSendWebStats, Flag(flag));
}
bool TBurningEngine::GetDontAutoEject() {
    return ARV_KOB_CALL(0, Kob_GetDontAutoEject) != 0;
}
void TBurningEngine::SetDontAutoEject(bool flag) {
    ARV_KOB_DO(Kob_SetDontAutoEject, Flag(flag));
}
bool TBurningEngine::GetPreferDVDRSao() {
    return ARV_KOB_CALL(0, Kob_GetPreferDVDRSao) != 0;
}
void TBurningEngine::SetPreferDVDRSao(bool flag) {
    ARV_KOB_DO(Kob_SetPreferDVDRSao, Flag(flag));
}
bool TBurningEngine::GetCheckAndFixIfo() {
    return ARV_KOB_CALL(0, Kob_GetCheckAndFixIfo) != 0;
}
void TBurningEngine::SetCheckAndFixIfo(bool flag) {
    ARV_KOB_DO(Kob_SetCheckAndFixIfo, Flag(flag));
}

void TBurningEngine::GetDvdWriterEntries(std::vector<TNumberedText>& list) {
    list.clear();
    // An unusable binding gives -1, so the loop does not run. Each entry's number is the writer's
    // drive letter, read as unsigned char so that it stays non-negative.
    const int32_t count = GetDvdWritersCount();
    for (int32_t i = 0; i < count; ++i) {
        TNumberedText entry;
        GetDvdWriterName(i, entry.text);
        entry.number = static_cast<unsigned char>(GetWriterDosDevice(i));
        list.push_back(std::move(entry));
    }
}

void TBurningEngine::GetDriveEntries(std::vector<TNumberedText>& list) {
    list.clear();
    // Probes the letters D to Z; a letter whose device name comes back empty is left out, and the
    // letter itself becomes the entry's number.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        TNumberedText entry;
        GetDeviceName(letter, entry.text);
        if (entry.text.empty())
            continue;
        entry.number = letter;
        list.push_back(std::move(entry));
    }
}

void TBurningEngine::GetDvdWriterList(std::vector<std::string>& list) {
    std::vector<TNumberedText> entries;
    GetDvdWriterEntries(entries);
    list.clear();
    for (auto& entry : entries)
        list.push_back(std::move(entry.text));
}

void TBurningEngine::GetDriveList(std::vector<std::string>* list) {
    // A null list is ignored.
    if (!list)
        return;
    std::vector<TNumberedText> entries;
    GetDriveEntries(entries);
    list->clear();
    for (auto& entry : entries)
        list->push_back(std::move(entry.text));
}

void TBurningEngine::StartWriting(const std::string& path, const std::string& label) {
    // In each start method StartedJob runs before the engine call, so whatever it records is in
    // place before any event that call raises.
    if (usable_ && Kob().Kob_StartWriting) {
        StartedJob();
        Kob().Kob_StartWriting(handle_, path.c_str(), label.c_str());
    }
}
void TBurningEngine::StartDataWriting(const std::string& path, const std::string& label) {
    if (usable_ && Kob().Kob_StartDataWriting) {
        StartedJob();
        Kob().Kob_StartDataWriting(handle_, path.c_str(), label.c_str());
    }
}
void TBurningEngine::StartIsoWriting(const std::string& file) {
    if (usable_ && Kob().Kob_StartIsoWriting) {
        StartedJob();
        Kob().Kob_StartIsoWriting(handle_, file.c_str());
    }
}
void TBurningEngine::Blank(bool eject_on_success, bool eject_on_failure) {
    if (usable_ && Kob().Kob_Blank) {
        StartedJob();
        Kob().Kob_Blank(handle_, Flag(eject_on_success), Flag(eject_on_failure));
    }
}
void TBurningEngine::SetWriter(int32_t index) {
    (void)ARV_KOB_CALL(0, Kob_SetWriter, index);
}
void TBurningEngine::AbortWrite() {
    ARV_KOB_DO(Kob_AbortWrite);
}
bool TBurningEngine::OpenTray() {
    return ARV_KOB_CALL(0, Kob_OpenTray) != 0;
}
bool TBurningEngine::CloseTray() {
    return ARV_KOB_CALL(0, Kob_CloseTray) != 0;
}
bool TBurningEngine::LockTray() {
    return ARV_KOB_CALL(0, Kob_LockTray) != 0;
}
bool TBurningEngine::UnlockTray() {
    return ARV_KOB_CALL(0, Kob_UnlockTray) != 0;
}
void TBurningEngine::GetMediaVolumeName(std::string& name) {
    std::vector<char> buffer(kNameBuffer, '\0');
    // The export's return value is taken as the name's length, and its 0 fallback gives an empty
    // name.
    name = OfLength(buffer, ARV_KOB_CALL(0, Kob_GetMediaVolumeName, buffer.data(), kNameBuffer));
}
int64_t TBurningEngine::EmptyMediaSize() {
    return ARV_KOB_CALL(0, Kob_EmptyMediaSize);
}
void TBurningEngine::GetSuitableMediaList(uint32_t sectors, std::string& text) {
    std::vector<char> buffer(kListBuffer, '\0');
    // Sectors are 2048 bytes, and the count is widened to 64 bits first: 2,295,104 sectors give
    // 4,700,372,992 bytes, which is past the 32-bit range.
    const int64_t bytes = static_cast<int64_t>(sectors) * 2048;
    text = OfLength(buffer,
                    ARV_KOB_CALL(0, Kob_GetSuitableMediaList, bytes, buffer.data(), kListBuffer));
}
uint8_t TBurningEngine::GetWriterMode(bool flag) {
    return ARV_KOB_CALL(uint8_t{0}, Kob_GetWriterMode, Flag(flag));
}
bool TBurningEngine::SetWriterMode(bool a, bool b) {
    return ARV_KOB_CALL(0, Kob_SetWriterMode, Flag(a), Flag(b)) != 0;
}
bool TBurningEngine::SetMediaToRom(bool flag) {
    return ARV_KOB_CALL(0, Kob_SetMediaToRom, Flag(flag)) != 0;
}
uint8_t TBurningEngine::GetDriveStatus(char letter) {
    return ARV_KOB_CALL(uint8_t{10}, Kob_GetDriveStatus, letter);
}
void TBurningEngine::GetDeviceName(char letter, std::string& name) {
    std::vector<char> buffer(kDeviceBuffer, '\0');
    // A zero answer, or an unusable binding, gives an empty name, which is how GetDriveEntries
    // skips a letter.
    name = ARV_KOB_CALL(0, Kob_GetDeviceName, letter, buffer.data(), kDeviceBuffer)
               ? UpToZero(buffer)
               : std::string();
}
bool TBurningEngine::SetWriterBydosDevice(char letter) {
    return ARV_KOB_CALL(0, Kob_SetWriterBydosDevice, letter) != 0;
}
char TBurningEngine::GetWriterDosDevice(int32_t index) {
    return ARV_KOB_CALL(char{0}, Kob_GetWriterDosDevice, index);
}
int32_t TBurningEngine::DmaEnabled(char letter) {
    return ARV_KOB_CALL(-1, Kob_DmaEnabled, letter);
}
void TBurningEngine::DmaName(char letter, std::string& name) {
    std::vector<char> buffer(kListBuffer, '\0');
    name = OfLength(buffer, ARV_KOB_CALL(0, Kob_DmaName, letter, buffer.data(), kListBuffer));
}
void TBurningEngine::GetWriterSupportedMediaList(std::string& text) {
    std::vector<char> buffer(kListBuffer, '\0');
    text = OfLength(buffer,
                    ARV_KOB_CALL(0, Kob_GetWriterSupportedMediaList, buffer.data(), kListBuffer));
}
bool TBurningEngine::IsDvdWriter() {
    return ARV_KOB_CALL(0, Kob_IsDvdWriter) != 0;
}

void TBurningEngine::GetWriteSpeeds(std::vector<TNumberedText>& list) {
    // Both exports are needed; without them the list is left untouched, not cleared.
    if (!usable_ || !Kob().Kob_GetMediaWriteSpeeds || !Kob().Kob_GetWriteSpeeds)
        return;
    std::array<float, kSpeedSlots> factors{};
    std::array<int32_t, kSpeedSlots> speeds{};
    // The two arrays are parallel: factors[i] is shown as text and speeds[i] is the number
    // SetWriteSpeed passes back. The list ends at the first factor not above 0, and the zeroed
    // arrays make unfilled slots end it; factors {2.4, 4, 0, ...} give "x2.4" and "x4".
    Kob().Kob_GetMediaWriteSpeeds(handle_, factors.data(), kSpeedSlots);
    Kob().Kob_GetWriteSpeeds(handle_, speeds.data(), kSpeedSlots);
    list.clear();
    for (int i = 0; i < kSpeedSlots && factors[i] > 0; ++i)
        list.push_back({SpeedFactorText(factors[i]), speeds[i]});
}

void TBurningEngine::SetWriteSpeed(const std::vector<TNumberedText>& list, size_t index) {
    // An index past the end of the list is ignored.
    if (index < list.size())
        (void)ARV_KOB_CALL(0, Kob_SetWriteSpeed, list[index].number);
}

void TBurningEngine::DispatchEvent(uint8_t code, intptr_t value) {
    // Media and job state are updated before any handler sees the event. After an insertion the
    // media counts as ready for status 0 or 1 and as not ready for 2 to 4; any other status leaves
    // media_ready_ as it was.
    if (code == kMediaInserted) {
        const int32_t status = GetMediaStatus();
        if (status == 0 || status == 1)
            media_ready_ = true;
        else if (status >= 2 && status <= 4)
            media_ready_ = false;
    } else if (code == kMediaRemoved) {
        media_ready_ = false;
    } else if (code == kJobDone) {
        job_running_ = false;
    }
    if (code == kLogLine && on_log_) {
        // For a log line, value carries a pointer to a zero-terminated text, and null is read as
        // empty. The line goes only to on_log_ and never reaches on_event_; without on_log_ it
        // falls through to on_event_.
        const char* line = reinterpret_cast<const char*>(value);
        const auto [severity, text] = SplitEngineLogLine(line ? line : "");
        on_log_(this, severity, text, {});
        return;
    }
    if (on_event_)
        on_event_(*this, code, value);
}

#undef ARV_KOB_CALL
#undef ARV_KOB_DO

std::string_view MediaProfileName(uint16_t profile) {
    for (const auto& p : kProfileNames)
        if (p.profile == profile)
            return p.name;
    return {};
}

// Each prefix counts only when a space follows it, and the returned text keeps that space: "Error:
// disc full" gives EVT_ERROR and " disc full", while "Error:full" stays EVT_INFO with the whole
// line.
std::pair<TSeverity, std::string> SplitEngineLogLine(std::string_view line) {
    struct Prefix {
        std::string_view word;
        TSeverity severity;
    };
    static constexpr Prefix kPrefixes[] = {
        {"Error:", EVT_ERROR},
        {"Warning:", EVT_WARNING},
        {"Info:", EVT_INFO},
        {"Critical error:", EVT_CRITICAL},
    };
    for (const auto& p : kPrefixes)
        if (line.starts_with(p.word) && line.size() > p.word.size() && line[p.word.size()] == ' ')
            return {p.severity, std::string(line.substr(p.word.size()))};
    return {EVT_INFO, std::string(line)};
}

std::string SpeedFactorText(float factor) {
    std::array<char, 32> digits{};
    // Fixed notation with two decimals, after which trailing zeros and a trailing separator are
    // removed: 2.40 gives "x2.4", 8.00 gives "x8" and 12.25 gives "x12.25".
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                         static_cast<double>(factor), std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(digits.data(), end) : std::string("0");
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && (text.back() == '.' || text.back() == ','))
        text.pop_back();
    return "x" + text;
}

}  // namespace arv::app
