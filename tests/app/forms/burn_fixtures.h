#pragma once
// What the tests that burn through the program share: the virtual writer
// handled with arv-vdrive, and the completion status other programs read,
// followed while a job runs, and commands sent the way other programs send
// them. The including target defines ARV_VDRIVE and ARV_CTL_PROGRAM.

#include <gtest/gtest.h>
#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forms/burn_dialog.h"
#include "app/settings/param_holder.h"
#include "app/settings/program_key.h"
#include "app/startup/remote_control.h"
#include "app/startup/start_up.h"
#include "platform/instance_slots.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app::test_burn {

// arv-ctl send COMMAND to this process's window, as another program would;
// this process holds instance 0's place, so that arv-ctl finds it running.
inline void SendCommand(const char* command) {
    static const std::optional<platform::InstanceSlot> slot =
        platform::InstanceSlot::Claim(kInstanceSlotName, kMaxInstances);
    ASSERT_TRUE(slot.has_value() && slot->Index() == 0);
    const test::ServedRun sent =
        test::RunWhilePumping({ARV_CTL_PROGRAM, "send", command}, [] { QTest::qWait(10); });
    EXPECT_EQ(sent.exit_code, 0) << command << ": " << sent.output;
}

inline void Vdrive(std::vector<std::string> args) {
    args.insert(args.begin(), ARV_VDRIVE);
    const auto result = test::Run(args);
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

inline std::string DriveState() {
    return test::Run({ARV_VDRIVE, "show", "writer"}).output;
}

// A value other programs read under the program's key ("-" when missing).
inline std::string ProgramValue(std::string_view name) {
    TParamHolder store;
    store.SetBaseKey(kProgramKey);
    store.SetActive(true);
    return store.ReadString(name, "-");
}

inline std::string CompletionStatus() {
    return ProgramValue(kCompletionStatusValue);
}

inline void SetProgramValue(std::string_view name, std::string_view value) {
    TParamHolder store;
    store.SetBaseKey(kProgramKey);
    store.SetActive(true);
    ASSERT_TRUE(store.WriteString(name, value));
}

inline void SetCompletionStatus(std::string_view value) {
    SetProgramValue(kCompletionStatusValue, value);
}

// The completion status as it moves, read while the job runs.
struct StatusTrail {
    std::vector<std::string> values;
    void Look() {
        const std::string now = CompletionStatus();
        if (values.empty() || values.back() != now)
            values.push_back(now);
    }
};

// Waits for the burn dialog's medium, then answers the dialog.
inline void WhenMediumIsSeen(QWidget* dialog, const std::function<void(TFrm_CheckMedia&)>& then) {
    auto* check = dynamic_cast<TFrm_CheckMedia*>(dialog);
    ASSERT_NE(check, nullptr);
    const bool seen = QTest::qWaitFor(
        [&] {
            return check->Check() != nullptr &&
                   check->Check()->Message() !=
                       "Please insert a writable media in the selected device.\n"
                       "The burning process will start automatically.";
        },
        20000);
    EXPECT_TRUE(seen);
    then(*check);
}

}  // namespace arv::app::test_burn
