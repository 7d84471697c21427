#pragma once
// What the tests that burn through the program share: the virtual writer
// handled with arv-vdrive, and the completion status other programs read,
// followed while a job runs. The including target defines ARV_VDRIVE.

#include <gtest/gtest.h>
#include <QTest>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forms/burn_dialog.h"
#include "app/param_holder.h"
#include "app/program_key.h"
#include "app/remote_control.h"
#include "tests/support/test_support.h"

namespace arv::app::test_burn {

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

inline void SetCompletionStatus(std::string_view value) {
    TParamHolder store;
    store.SetBaseKey(kProgramKey);
    store.SetActive(true);
    ASSERT_TRUE(store.WriteString(kCompletionStatusValue, value));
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
