/*
 * Tests opening files and web addresses through an xdg-open found on PATH, and the power-off
 * command. Stub xdg-open scripts placed first on PATH record the arguments they receive, so each
 * case checks the exact argument list and that no shell interpreted the text. The PowerOff cases
 * point ARV_POWEROFF_COMMAND at small scripts and check the result each call reports.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void WriteScript(const fs::path& path, const std::string& body) {
    test::WriteFile(path, "#!/bin/sh\n" + body);
    // owner_all makes the stub executable for this user only.
    fs::permissions(path, fs::perms::owner_all);
}

bool WaitForFile(const fs::path& path, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Polls every 5 ms until the file exists or the deadline passes.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ShellOpenTest : public ::testing::Test {
  protected:
    // Each call gets its own stub: it records its arguments, NUL-separated,
    // then waits for the test's go-ahead, so a caller that waited for it would
    // never return.
    std::string OpenAndCollect(const std::string& name,
                               bool (*open)(std::string_view) = &ShellOpenFile) {
        // A fresh number for each call gives each stub its own files, so a stub from an earlier
        // call that is still waiting cannot be confused with this one.
        const std::string n = std::to_string(++calls_);
        const fs::path args = dir_ / ("args" + n), go = dir_ / ("go" + n), bin = dir_ / ("bin" + n);
        fs::create_directory(bin);
        test::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
        // The stub writes to a .tmp name and then renames it, so WaitForFile never sees a
        // half-written list; it then checks for go up to 1000 times, 0.01 s apart, before exiting
        // anyway.
        WriteScript(bin / "xdg-open", "printf '%s\\0' \"$@\" > \"" + args.string() + ".tmp\"\n" +
                                          "mv \"" + args.string() + ".tmp\" \"" + args.string() +
                                          "\"\n" + "i=0; while [ ! -e \"" + go.string() +
                                          "\" ] && [ $i -lt 1000 ]; do\n" +
                                          "  sleep 0.01; i=$((i+1)); done\n");
        EXPECT_TRUE(open(name));
        // go is written only after open has returned, so reaching this point shows that open did
        // not wait for the stub.
        test::WriteFile(go, "");
        EXPECT_TRUE(WaitForFile(args));
        return test::ReadFile(args);
    }

    test::TempDir dir_{"arv-shell"};
    int calls_ = 0;
};

TEST_F(ShellOpenTest, PassesTheNameAsOneArgumentUntouched) {
    const std::string names[] = {
        "/home/user/My Videos/film 01.mkv",
        "it's a \"quoted\" name.avi",
        "a;b && touch " + (dir_ / "pwned").string(),
        "$(touch " + (dir_ / "pwned").string() + ")`id`",
        "https://example.org/update?x=1&y=2",
    };
    for (const auto& name : names)
        EXPECT_EQ(OpenAndCollect(name), name + std::string(1, '\0')) << name;
    // The names containing ;, &&, $() and backquotes would have created this file had a shell run
    // them.
    EXPECT_FALSE(fs::exists(dir_ / "pwned")) << "a shell interpreted the name";
}

TEST_F(ShellOpenTest, ANameLikeAnOptionIsMadeAPath) {
    // A leading dash would read as an option to the opener, so './' is put in front.
    EXPECT_EQ(OpenAndCollect("--help"), std::string("./--help") + '\0');
}

TEST_F(ShellOpenTest, FailsWithoutTheOpener) {
    // PATH names a missing directory, so no opener can be found and both calls fail.
    test::ScopedEnv empty_path("PATH", (dir_ / "nothing-here").c_str());
    EXPECT_FALSE(ShellOpenFile("/tmp/file.txt"));
    EXPECT_FALSE(ShellOpenFile(""));
}

TEST_F(ShellOpenTest, OpensWebAddressesAsOneArgument) {
    const std::string addresses[] = {
        "http://127.0.0.1:8080/download",
        "HTTPS://example.org/get?a=1&b=$(touch " + (dir_ / "pwned").string() + ");`id`",
    };
    for (const auto& address : addresses)
        EXPECT_EQ(OpenAndCollect(address, &OpenUrl), address + std::string(1, '\0')) << address;
    EXPECT_FALSE(fs::exists(dir_ / "pwned")) << "a shell interpreted the address";
}

TEST_F(ShellOpenTest, RefusesWhatIsNoWebAddress) {
    const fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    WriteScript(bin / "xdg-open", "touch \"" + (dir_ / "started").string() + "\"\n");
    test::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    for (const std::string& address : std::vector<std::string>{
             "", "http://", "file:///etc/passwd", "/etc/passwd", "--help", "-http://x",
             "javascript:alert(1)", "ftp://example.org/", " http://example.org/",
             std::string("http://example.org/\nsecond", 26)})
        EXPECT_FALSE(OpenUrl(address)) << address;
    // The sleep gives any wrongly launched stub time to create 'started' before its absence is
    // checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(dir_ / "started"));
}

TEST(PowerOff, RunsTheConfiguredCommandAndReportsItsResult) {
    test::TempDir dir("arv-poweroff");
    WriteScript(dir / "ok", "echo \"$#\" > \"" + (dir / "ran").string() + "\"\n");
    WriteScript(dir / "refused", "echo 'Access denied' >&2; exit 1\n");
    {
        test::ScopedEnv command("ARV_POWEROFF_COMMAND", (dir / "ok").c_str());
        EXPECT_EQ(PowerOffCommand(), std::vector<std::string>{(dir / "ok").string()});
        EXPECT_TRUE(PowerOffComputer());
        // The script writes its argument count, so '0' shows the command ran with no extra
        // arguments.
        EXPECT_EQ(test::ReadFile(dir / "ran"), "0\n");
    }
    {
        test::ScopedEnv command("ARV_POWEROFF_COMMAND", (dir / "refused").c_str());
        EXPECT_FALSE(PowerOffComputer());
    }
    {
        test::ScopedEnv command("ARV_POWEROFF_COMMAND", (dir / "missing").c_str());
        EXPECT_FALSE(PowerOffComputer());
    }
    // Only looked at, never run.
    test::ScopedEnv unset("ARV_POWEROFF_COMMAND", nullptr);
    EXPECT_EQ(PowerOffCommand(), (std::vector<std::string>{"systemctl", "poweroff"}));
}

}  // namespace
}  // namespace arv::platform
