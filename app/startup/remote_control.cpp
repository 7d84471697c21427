// Remote commands in and job status broadcasts out, through one message.
#include "app/startup/remote_control.h"

#include <unistd.h>

#include <algorithm>

#include "app/startup/start_up.h"
#include "platform/debug_output.h"
#include "platform/registry.h"

namespace arv {

namespace {
// Progress is sent scaled to 0..65535 so that it fits the uint16_t that RemoteProgress returns.
constexpr int64_t kProgressMax = 65535;
// The write status that BurnEnded counts as a successful burn; WriteStatusText gives its
// completion text.
constexpr int kWriteDone = 17;

// The statuses of a job in progress; "idle", "ok" and "failed" are not among them.
bool IsRunningStatus(std::string_view status) {
    return status == "converting" || status == "filecopy" || status == "waiting" ||
           status == "burning";
}
}  // namespace

// Program key P and index 2 give "P\Instances\2".
std::string InstanceStatusKey(std::string_view program_key, int index) {
    return std::string(program_key) + "\\Instances\\" + std::to_string(index);
}

bool TInstanceStatus::Running() const {
    // An instance with no readable process mark never counts as running.
    return process.has_value() && platform::IsRunning(*process);
}

bool TInstanceStatus::JobRunning() const {
    // Both tests are needed: a status left "converting" by a process that is gone does not count.
    return IsRunningStatus(status) && Running();
}

// A missing key gives nullopt, and a value that is missing or not a string reads as empty; a
// registry error is sent to debug output and also gives nullopt, so a scan of instances goes on
// past it.
std::optional<TInstanceStatus> ReadInstanceStatus(std::string_view program_key, int index) {
    try {
        platform::TRegistry reg(platform::RootKey::CurrentUser);
        if (!reg.OpenKeyReadOnly("\\" + InstanceStatusKey(program_key, index)))
            return std::nullopt;
        const auto text = [&](std::string_view name) {
            return reg.GetDataType(name) == platform::RegDataType::String ? reg.ReadString(name)
                                                                          : std::string();
        };
        TInstanceStatus read;
        read.instance = index;
        read.status = text(kCompletionStatusValue);
        read.dvdFolder = text(kDvdFolderValue);
        read.process = platform::ParseProcessMark(text(kProcessValue));
        return read;
    } catch (const platform::ERegistryException& e) {
        platform::OutputDebugString("Cannot read the status of instance " + std::to_string(index) +
                                    ": " + e.what());
        return std::nullopt;
    }
}

// The result is scaled by long double, so position * 65535 cannot overflow. Position 1 of total 3
// gives 21845; a position at or past the total gives 65535; a total or position of 0 or less gives
// 0.
uint16_t RemoteProgress(int64_t position, int64_t total) {
    if (total <= 0 || position <= 0)
        return 0;
    if (position >= total)
        return static_cast<uint16_t>(kProgressMax);
    // Without overflow for totals of any size.
    const auto scaled = static_cast<int64_t>(static_cast<long double>(position) * kProgressMax /
                                             static_cast<long double>(total));
    return static_cast<uint16_t>(std::clamp<int64_t>(scaled, 0, kProgressMax));
}

std::string_view WriteStatusText(int status) {
    switch (status) {
        case 0:
            return "Write init ok - write process has started";
        case 1:
            return "Write Failed - No files in the folder";
        case 2:
            return "Write Failed - IFO / BUP missing";
        case 3:
            return "Write Failed - IFO contains invalid data. Will not work on some dvd players";
        case 4:
            return "Write Failed - Cannot get access to files";
        case 5:
            return "Write Failed - Files are too big to fit on a DVD+/-R(W)";
        case 6:
            return "Write Failed - Media is not ready to be written";
        case 7:
            return "Write Failed - Erasure of RW media failed";
        case 8:
            return "Write Failed - Not enough space in temp folder";
        case 9:
            return "Write Failed - IFO contains invalid data. Will not work on some dvd players";
        case 10:
            return "Write Failed - Media formatting failed";
        case 11:
            return "Write Failed - Device is busy";
        case 12:
            return "Write Failed - initialization of writing device failed";
        case 13:
            return "Write Failed - Failed to start data buffering (out of memory?)";
        case 14:
            return "Write Failed - Bad Media";
        case 15:
            return "Write maybe good but finalization process has failed";
        case 16:
            return "Write Failed - write error or aborted by user";
        case 17:
            return "Writing sucessfully completed";
        default:
            return "Unknown write completion status";
    }
}

// If message registration returns 0, HandleMessage refuses every message. own_ takes store_'s root
// and active state, with the instance's subkey as its base. Without a broadcast callback, posts go
// out through BroadcastRemoteMessage.
TRemoteControl::TRemoteControl(int instanceIndex, TParamHolder& store, TBroadcast broadcast)
    : instance_(instanceIndex),
      store_(store),
      broadcast_(std::move(broadcast)),
      message_(platform::RegisterWindowMessage(kRemoteCommandMessage)) {
    own_.SetRegRoot(store_.RegRoot());
    own_.SetBaseKey(InstanceStatusKey(store_.KeyPath(), instance_));
    own_.SetActive(store_.Active());
    if (!broadcast_)
        broadcast_ = [](platform::WPARAM w, platform::LPARAM l) {
            platform::BroadcastRemoteMessage(kRemoteCommandMessage, w, l);
        };
}

bool TRemoteControl::Listen(platform::HWND window) {
    listener_ = platform::RemoteListener::Open(window);
    return listener_.has_value();
}

bool TRemoteControl::HandleMessage(const platform::Message& msg,
                                   const TRemoteCommandTarget& target) const {
    // Only the registered message whose wParam names this instance and the command kind is taken;
    // anything else is left to other handlers.
    if (message_ == 0 || msg.message != message_ ||
        msg.wParam != RemoteWParam(instance_, ERemoteKind::Command))
        return false;
    // The transport refuses other users already; a message that claims to come
    // from elsewhere without credentials is not a command.
    if (const auto* data = msg.PayloadAs<platform::RemoteMessageData>();
        data != nullptr && data->senderUid != getuid())
        return false;
    // The command is the low byte of lParam; higher bits are ignored.
    const auto command = static_cast<uint8_t>(msg.lParam & 0xFF);
    // An unknown command, or a target with no Run, is still answered and consumed, since the
    // message was addressed to this instance.
    if (command > kLastRemoteCommand || !target.Run) {
        Answer(msg, command, ERemoteAnswer::Unknown);
        return true;
    }
    const auto c = static_cast<ERemoteCommand>(command);
    // A missing Converting callback counts as not converting, so Pause and Resume are then
    // refused.
    if ((c == ERemoteCommand::Pause || c == ERemoteCommand::Resume) &&
        !(target.Converting && target.Converting())) {
        Answer(msg, command, ERemoteAnswer::NotConverting);
        return true;
    }
    // Before the command runs: "terminate" and "close" wait for the job's end.
    Answer(msg, command, ERemoteAnswer::Done);
    target.Run(c);
    return true;
}

void TRemoteControl::Answer(const platform::Message& msg, uint8_t command,
                            ERemoteAnswer answer) const {
    // Only a message carrying a payload with a reachable sender gets an answer, and a failed post
    // is ignored.
    const auto* data = msg.PayloadAs<platform::RemoteMessageData>();
    if (data == nullptr)
        return;
    if (const auto sender = platform::RemoteSenderOf(*data))
        (void)platform::PostRemoteMessage(*sender, kRemoteAnswerMessage,
                                          RemoteWParam(instance_, ERemoteKind::Command),
                                          RemoteAnswerLParam(command, answer));
}

void TRemoteControl::Post(ERemoteKind kind, platform::LPARAM lParam) const {
    broadcast_(RemoteWParam(instance_, kind), lParam);
}

bool TRemoteControl::WritesForTheUser() const {
    // Once this instance has started a job it always writes to the program's key. Before that, it
    // leaves the key to any other instance whose job is running, so its "idle" or folder does not
    // overwrite a busy instance's status.
    if (started_)
        return true;
    for (int i = 0; i < app::kMaxInstances; ++i)
        if (i != instance_)
            if (const auto other = ReadInstanceStatus(store_.KeyPath(), i);
                other && other->JobRunning())
                return false;
    return true;
}

void TRemoteControl::Write(std::string_view name, std::string_view value) {
    // The instance's own key is always written. A skipped write to the program's key counts as
    // success, so only real failures reach debug output.
    const bool own = own_.WriteString(name, value);
    const bool user = !WritesForTheUser() || store_.WriteString(name, value);
    if (!own || !user)
        platform::OutputDebugString("Cannot write " + std::string(name) + " " + std::string(value));
}

void TRemoteControl::SetStatus(std::string_view status) {
    status_ = status;
    // The folder goes with the status it belongs to.
    Write(kDvdFolderValue, folder_);
    Write(kCompletionStatusValue, status);
}

void TRemoteControl::MarkStarted(std::string_view status) {
    // started_ is set before the status is written, so this write and later ones reach the
    // program's key even while other instances run.
    started_ = true;
    SetStatus(status);
}

void TRemoteControl::Activated() {
    // The process mark and the empty folder go only to the instance's own key; "idle" goes through
    // Write and so reaches the program's key only when no other instance's job runs.
    JobBegun();
    // The instance's own values start afresh; under the program's key the
    // last job's folder stays beside "idle".
    if (!own_.WriteString(kProcessValue,
                          platform::ProcessMarkText(platform::CurrentProcessMark())) ||
        !own_.WriteString(kDvdFolderValue, ""))
        platform::OutputDebugString("Cannot write the values of instance " +
                                    std::to_string(instance_));
    status_ = "idle";
    Write(kCompletionStatusValue, status_);
}

void TRemoteControl::JobBegun() {
    // This only clears memory and writes nothing.
    folder_.clear();
    started_ = false;
}

void TRemoteControl::ConversionStarted() {
    MarkStarted("converting");
    Post(ERemoteKind::ConversionStarted, 0);
}

void TRemoteControl::ConversionProgress(int64_t position, int64_t total) {
    Post(ERemoteKind::ConversionProgress, RemoteProgress(position, total));
}

void TRemoteControl::ConversionEnded(bool succeeded, bool stageFollows) {
    // A success with stageFollows leaves the status "converting" until the next stage's
    // MarkStarted. The ended broadcast goes out either way, with 1 or 0.
    if (!succeeded)
        SetStatus("failed");
    else if (!stageFollows)
        SetStatus("ok");
    Post(ERemoteKind::ConversionEnded, succeeded ? 1 : 0);
}

void TRemoteControl::CopyStarted() {
    MarkStarted("filecopy");
    Post(ERemoteKind::CopyStarted, 0);
}

void TRemoteControl::CopyProgress(int64_t position, int64_t total) {
    Post(ERemoteKind::CopyProgress, RemoteProgress(position, total));
}

void TRemoteControl::CopyEnded(bool copied, bool burnFollows) {
    // As in ConversionEnded: a good copy with a burn to follow keeps "filecopy" until
    // WaitingToBurn or BurnStarted.
    if (!copied)
        SetStatus("failed");
    else if (!burnFollows)
        SetStatus("ok");
    Post(ERemoteKind::CopyEnded, copied ? 1 : 0);
}

void TRemoteControl::JobEnded(bool done) {
    SetStatus(done ? "ok" : "failed");
}

void TRemoteControl::WaitingToBurn() {
    MarkStarted("waiting");
}

void TRemoteControl::BurnStarted() {
    MarkStarted("burning");
    Post(ERemoteKind::BurnStarted, 0);
}

void TRemoteControl::BurnProgress(int64_t position, int64_t total) {
    Post(ERemoteKind::BurnProgress, RemoteProgress(position, total));
}

bool TRemoteControl::BurnEnded(int writeStatus) {
    // Status 0 means the write has only started, so nothing changes and false is returned. Any
    // other status ends the burn: 17 gives "ok", while e.g. 5 gives "failed" and posts BurnEnded
    // with 0.
    if (writeStatus == 0)
        return false;
    const bool done = writeStatus == kWriteDone;
    SetStatus(done ? "ok" : "failed");
    Post(ERemoteKind::BurnEnded, done ? 1 : 0);
    return true;
}

void TRemoteControl::JobInterrupted() {
    // Only a job still marked running becomes "failed"; an outcome already written stays.
    if (IsRunningStatus(status_))
        SetStatus("failed");
}

void TRemoteControl::SetDvdFolder(std::string_view folder) {
    // folder_ is kept so that every later SetStatus writes the folder again beside its status.
    folder_ = folder;
    Write(kDvdFolderValue, folder);
}

}  // namespace arv
