// Remote commands in and job status broadcasts out, through one message.
#include "app/startup/remote_control.h"

#include <unistd.h>

#include <algorithm>

#include "app/settings/param_holder.h"
#include "platform/debug_output.h"

namespace arv {

namespace {
constexpr int64_t kProgressMax = 65535;
constexpr int kWriteDone = 17;
}  // namespace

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

TRemoteControl::TRemoteControl(int instanceIndex, TParamHolder& store, TBroadcast broadcast)
    : instance_(instanceIndex),
      store_(store),
      broadcast_(std::move(broadcast)),
      message_(platform::RegisterWindowMessage(kRemoteCommandMessage)) {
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
    if (message_ == 0 || msg.message != message_ ||
        msg.wParam != RemoteWParam(instance_, ERemoteKind::Command))
        return false;
    // The transport refuses other users already; a message that claims to come
    // from elsewhere without credentials is not a command.
    if (const auto* data = msg.PayloadAs<platform::RemoteMessageData>();
        data != nullptr && data->senderUid != getuid())
        return false;
    const auto command = static_cast<uint8_t>(msg.lParam & 0xFF);
    if (command > kLastRemoteCommand || !target.Run) {
        Answer(msg, command, ERemoteAnswer::Unknown);
        return true;
    }
    const auto c = static_cast<ERemoteCommand>(command);
    if ((c == ERemoteCommand::Pause || c == ERemoteCommand::Resume) &&
        !(target.Converting && target.Converting())) {
        Answer(msg, command, ERemoteAnswer::NotConverting);
        return true;
    }
    // Before the command runs: "terminate" ends the process at once.
    Answer(msg, command, ERemoteAnswer::Done);
    target.Run(c);
    return true;
}

void TRemoteControl::Answer(const platform::Message& msg, uint8_t command,
                            ERemoteAnswer answer) const {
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

void TRemoteControl::SetStatus(std::string_view status) {
    status_ = status;
    if (!store_.WriteString(kCompletionStatusValue, status))
        platform::OutputDebugString("Cannot write the completion status " + std::string(status));
}

void TRemoteControl::Activated() {
    SetStatus("idle");
}

void TRemoteControl::ConversionStarted() {
    SetStatus("converting");
    Post(ERemoteKind::ConversionStarted, 0);
}

void TRemoteControl::ConversionProgress(int64_t position, int64_t total) {
    Post(ERemoteKind::ConversionProgress, RemoteProgress(position, total));
}

void TRemoteControl::ConversionEnded(bool succeeded, bool burnFollows) {
    if (!succeeded)
        SetStatus("failed");
    else if (!burnFollows)
        SetStatus("ok");
    Post(ERemoteKind::ConversionEnded, succeeded ? 1 : 0);
}

void TRemoteControl::CopyStarted() {
    SetStatus("filecopy");
    Post(ERemoteKind::CopyStarted, 0);
}

void TRemoteControl::CopyProgress(int64_t position, int64_t total) {
    Post(ERemoteKind::CopyProgress, RemoteProgress(position, total));
}

void TRemoteControl::CopyEnded(bool copied, bool burnFollows) {
    if (!copied)
        SetStatus("failed");
    else if (!burnFollows)
        SetStatus("ok");
    Post(ERemoteKind::CopyEnded, copied ? 1 : 0);
}

void TRemoteControl::BurnSkipped() {
    SetStatus("ok");
}

void TRemoteControl::FolderBurnBegun() {
    SetStatus("burning");
}

void TRemoteControl::FolderBurnNotStarted() {
    SetStatus("failed");
}

void TRemoteControl::BurnStarted() {
    SetStatus("burning");
    Post(ERemoteKind::BurnStarted, 0);
}

void TRemoteControl::BurnProgress(int64_t position, int64_t total) {
    Post(ERemoteKind::BurnProgress, RemoteProgress(position, total));
}

bool TRemoteControl::BurnEnded(int writeStatus) {
    if (writeStatus == 0)
        return false;
    const bool done = writeStatus == kWriteDone;
    SetStatus(done ? "ok" : "failed");
    Post(ERemoteKind::BurnEnded, done ? 1 : 0);
    return true;
}

void TRemoteControl::JobInterrupted() {
    if (status_ == "converting" || status_ == "filecopy" || status_ == "burning")
        SetStatus("failed");
}

void TRemoteControl::SetDvdFolder(std::string_view folder) {
    if (!store_.WriteString(kDvdFolderValue, folder))
        platform::OutputDebugString("Cannot write the DVD folder " + std::string(folder));
}

}  // namespace arv
