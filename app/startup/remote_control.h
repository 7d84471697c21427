#pragma once
// Other programs steer a running converter and follow its jobs through one
// message, "WM_VIDMORPH_CMD": commands come in addressed to one instance,
// status broadcasts go out to every listener. Two registry values,
// "Completion_Status" and "Dvd_Folder", tell the state of the last job to
// programs that poll. This is the part without widgets; the main window
// carries the commands out and calls the job events.
//
// Up to four instances run at once, and each job's status is its own: every
// instance keeps the two values of its own job under the program's key in
// "Instances\N" (N its index), with "Process", the process that wrote them
// (platform/process_mark.h), so that a reader knows whose job they tell and
// whether it still runs. The two values under the program's key itself stay
// the last job's, of any instance, for programs that read only those; but an
// instance whose job has not started (its first activation's "idle", a job
// refused before it ran) leaves them alone while another instance's job runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/param_holder.h"
#include "platform/process_mark.h"
#include "platform/remote_messages.h"
#include "platform/window_messages.h"

namespace arv {

inline constexpr std::string_view kRemoteCommandMessage = "WM_VIDMORPH_CMD";
inline constexpr std::string_view kCompletionStatusValue = "Completion_Status";
inline constexpr std::string_view kDvdFolderValue = "Dvd_Folder";
// Beside the two values of an instance's own job: the process that runs it.
inline constexpr std::string_view kProcessValue = "Process";
// The answer to a command whose sender named a window for it: wParam as the
// command's, lParam the command in its low byte and an ERemoteAnswer above.
inline constexpr std::string_view kRemoteAnswerMessage = "WM_VIDMORPH_CMD_ANSWER";

// The low byte of wParam; the instance index is wParam's next byte.
enum class ERemoteKind : uint8_t {
    Command = 1,
    ConversionStarted = 2,
    ConversionProgress = 3,
    ConversionEnded = 4,
    CopyStarted = 5,
    CopyProgress = 6,
    CopyEnded = 7,
    BurnStarted = 8,
    BurnProgress = 9,
    BurnEnded = 10,
};

// The low byte of lParam of a command.
enum class ERemoteCommand : uint8_t {
    ShowPreview = 0,
    HidePreview = 1,
    ShowInfo = 2,
    HideInfo = 3,
    ShowLog = 4,
    HideLog = 5,
    Pause = 6,
    Resume = 7,
    Close = 8,
    Terminate = 9,
    ShutdownWhenFinishedOn = 10,
    ShutdownWhenFinishedOff = 11,
    CloseOnTerminateOn = 12,
    CloseOnTerminateOff = 13,
    HideEverything = 14,
    EnterTray = 15,
    LeaveTray = 16,
};
inline constexpr uint8_t kLastRemoteCommand = 16;

enum class ERemoteAnswer : uint8_t {
    Done = 1,           // carried out (a close still asks its questions)
    NotConverting = 2,  // pause or resume while nothing converts: nothing done
    Unknown = 3,        // no such command
};

[[nodiscard]] constexpr platform::LPARAM RemoteAnswerLParam(uint8_t command, ERemoteAnswer answer) {
    return static_cast<platform::LPARAM>(command) | (static_cast<platform::LPARAM>(answer) << 8);
}

[[nodiscard]] constexpr platform::WPARAM RemoteWParam(int instance, ERemoteKind kind) {
    return static_cast<platform::WPARAM>(instance) * 256 + static_cast<uint8_t>(kind);
}

// position / total scaled to 0..65535; 0 when total is not positive.
[[nodiscard]] uint16_t RemoteProgress(int64_t position, int64_t total);

// The status bar text of a finished write, by the engine's job result code.
[[nodiscard]] std::string_view WriteStatusText(int status);

// The key of instance index's own job values, below the program's key.
[[nodiscard]] std::string InstanceStatusKey(std::string_view program_key, int index);

// What one instance published of its own job.
struct TInstanceStatus {
    int instance = 0;
    std::string status;  // "Completion_Status"
    std::string dvdFolder;
    std::optional<platform::ProcessMark> process;
    // The process that wrote it still runs.
    [[nodiscard]] bool Running() const;
    // Its job runs: converting, copying, waiting to burn or burning, in a
    // process that runs.
    [[nodiscard]] bool JobRunning() const;
};

// The values instance index keeps under program_key (current user); nullopt
// when it never wrote any.
[[nodiscard]] std::optional<TInstanceStatus> ReadInstanceStatus(std::string_view program_key,
                                                                int index);

// What the window does for a command. Converting gates pause and resume.
struct TRemoteCommandTarget {
    std::function<void(ERemoteCommand)> Run;
    std::function<bool()> Converting;
};

class TRemoteControl {
  public:
    using TBroadcast = std::function<void(platform::WPARAM, platform::LPARAM)>;

    // Broadcasts go to every listener of this user unless broadcast is given.
    // store holds the program's key; the instance's own values go below it.
    TRemoteControl(int instanceIndex, TParamHolder& store, TBroadcast broadcast = {});

    int InstanceIndex() const { return instance_; }
    // This process's id for "WM_VIDMORPH_CMD".
    platform::UINT MessageId() const { return message_; }
    // Opens the window's socket so that commands reach it; false when it
    // cannot be made.
    bool Listen(platform::HWND window);

    // The application's message hook: carries out a command addressed to
    // this instance (the low byte of lParam) and answers true; anything else,
    // this instance's own broadcasts included, is left alone. A sender that
    // named its window is told first whether the command is carried out.
    bool HandleMessage(const platform::Message& msg, const TRemoteCommandTarget& target) const;

    // Job events: each publishes its broadcast and, where it changes, the
    // completion status with the job's DVD folder.
    void Activated();
    // A new job begins: it has no DVD folder until it names one, and has not
    // started.
    void JobBegun();
    void ConversionStarted();
    void ConversionProgress(int64_t position, int64_t total);
    // A success that another stage follows (a burn, a copy) leaves the status
    // to that stage, so that "ok" only ever means the whole job is done.
    void ConversionEnded(bool succeeded, bool stageFollows = false);
    void CopyStarted();
    void CopyProgress(int64_t position, int64_t total);
    // A copy that failed or was cancelled ends the job as failed; a good one
    // leaves the status to the burn that follows it.
    void CopyEnded(bool copied, bool burnFollows);
    // The job ends where no stage publishes its end: done ("ok"), or not
    // ("failed": a burn asked for that did not start, a stage left out).
    void JobEnded(bool done);
    // The burn dialog waits (for a medium, its countdown, an answer): the
    // job's status is "waiting" until the burn starts or the job ends. A burn
    // of a folder the user chose begins here, whatever the last job left.
    void WaitingToBurn();
    void BurnStarted();
    void BurnProgress(int64_t position, int64_t total);
    // A finished write by its job result: 17 is a success; any other result
    // but 0 (the job has only started) ends the burn as failed. Answers
    // whether the burn ended.
    bool BurnEnded(int writeStatus);
    // The job's DVD folder, as the folder is prepared or chosen.
    void SetDvdFolder(std::string_view folder);
    // The program ends while a job runs or before its end was published: a
    // status of a running job becomes "failed".
    void JobInterrupted();
    // The completion status this instance wrote last ("idle" ... "failed").
    const std::string& Status() const { return status_; }

  private:
    void Post(ERemoteKind kind, platform::LPARAM lParam) const;
    void Answer(const platform::Message& msg, uint8_t command, ERemoteAnswer answer) const;
    void SetStatus(std::string_view status);
    void MarkStarted(std::string_view status);
    // Writes into the instance's own key, and under the program's key unless
    // that is another instance's to tell.
    void Write(std::string_view name, std::string_view value);
    [[nodiscard]] bool WritesForTheUser() const;

    int instance_;
    TParamHolder& store_;
    TParamHolder own_;
    TBroadcast broadcast_;
    platform::UINT message_;
    std::optional<platform::RemoteListener> listener_;
    std::string status_;
    std::string folder_;
    // The job got as far as converting, copying, waiting to burn or burning.
    bool started_ = false;
};

}  // namespace arv
