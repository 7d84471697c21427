#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/user_folders.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NamedMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
    }
    test::TempDir dir_{"arv-runtime"};
    test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
};

// A child process that takes the mutex, tells the parent whether it got it,
// then holds it for hold_us microseconds (forever when 0) and ends.
pid_t HoldInChild(const char* name, useconds_t hold_us, bool& taken) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        auto m = NamedMutex::TryAcquire(name);
        char ok = m ? '1' : '0';
        [[maybe_unused]] auto n = write(ready[1], &ok, 1);
        if (hold_us == 0)
            pause();
        else
            usleep(hold_us);
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    taken = child > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
    return child;
}

TEST(NamedMutexNames, FileSafeAndDistinct) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"VIDMORPHTODVD_RUNNING", "VIDMORPHTODVD_RUNNING.lock"},
        {"HL-DT-ST DVDRAM GH22NS50", "HL-DT-ST%20DVDRAM%20GH22NS50.lock"},
        {"../etc/passwd", "%2E%2E%2Fetc%2Fpasswd.lock"},
        {"a%20b", "a%2520b.lock"},  // '%' itself is encoded: no two names meet
        {"ü", "%C3%BC.lock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NamedMutex::FileNameFor(c.name), c.file) << c.name;
    const std::string long_a(400, 'a');
    std::string long_b = long_a;
    long_b.back() = 'b';
    const auto fa = NamedMutex::FileNameFor(long_a), fb = NamedMutex::FileNameFor(long_b);
    EXPECT_NE(fa, fb);
    EXPECT_LE(fa.size(), 255u);
}

TEST_F(NamedMutexTest, HeldUntilReleasedInOneProcess) {
    auto first = NamedMutex::TryAcquire("VIDMORPHTODVD_RUNNING");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Name(), "VIDMORPHTODVD_RUNNING");
    EXPECT_FALSE(NamedMutex::TryAcquire("VIDMORPHTODVD_RUNNING"));
    EXPECT_TRUE(NamedMutex::IsHeld("VIDMORPHTODVD_RUNNING"));
    EXPECT_FALSE(NamedMutex::IsHeld("ZAVIDADUDA_RUNNING"));
    // A probe does not take it.
    EXPECT_FALSE(NamedMutex::IsHeld("ZAVIDADUDA_RUNNING"));

    NamedMutex moved = std::move(*first);
    first.reset();  // the moved-from object releases nothing
    EXPECT_TRUE(NamedMutex::IsHeld("VIDMORPHTODVD_RUNNING"));
    moved.Release();
    EXPECT_FALSE(NamedMutex::IsHeld("VIDMORPHTODVD_RUNNING"));
    {
        auto again = NamedMutex::TryAcquire("VIDMORPHTODVD_RUNNING");
        EXPECT_TRUE(again);
    }
    EXPECT_TRUE(NamedMutex::TryAcquire("VIDMORPHTODVD_RUNNING"));
}

TEST_F(NamedMutexTest, FilesLiveInPrivateFolder) {
    auto m = NamedMutex::TryAcquire("drive one");
    ASSERT_TRUE(m);
    const fs::path file = dir_.path() / "arv-mutex" / "drive%20one.lock";
    EXPECT_EQ(NamedMutex::PathFor("drive one"), file);
    struct stat st {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The flock tool (util-linux) sees our lock.
    ARV_REQUIRE_TOOL("flock");
    EXPECT_EQ(test::Run({"flock", "-n", file.string(), "true"}).exit_code, 1);
    m->Release();
    EXPECT_EQ(test::Run({"flock", "-n", file.string(), "true"}).exit_code, 0);
}

TEST_F(NamedMutexTest, RefusesOpenFolderAndEmptyName) {
    EXPECT_THROW(NamedMutex::TryAcquire(""), ENamedMutexError);
    fs::create_directory(dir_ / "arv-mutex");
    fs::permissions(dir_ / "arv-mutex", fs::perms::all, fs::perm_options::replace);
    EXPECT_THROW(NamedMutex::TryAcquire("x"), EPrivateFolderError);
    // A link planted in place of a mutex file is not followed.
    fs::permissions(dir_ / "arv-mutex", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(dir_ / "target", dir_ / "arv-mutex" / "planted.lock");
    EXPECT_THROW(NamedMutex::TryAcquire("planted"), EPrivateFolderError);
    EXPECT_FALSE(fs::exists(dir_ / "target"));
}

// A child process takes the mutex; the parent cannot take it until the child
// is killed, when the kernel gives it back.
TEST_F(NamedMutexTest, ReleasedWhenHolderDies) {
    bool taken = false;
    pid_t child = HoldInChild("drive", 0, taken);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(NamedMutex::TryAcquire("drive"));
    EXPECT_TRUE(NamedMutex::IsHeld("drive"));
    EXPECT_FALSE(NamedMutex::Acquire("drive", 50ms));

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(NamedMutex::TryAcquire("drive"));
}

// A child of fork() that lives on holds none of the mutexes its parent held
// at the fork, exclusive or shared, nor counts them as its own: once the
// parent lets them go, they are free.
TEST_F(NamedMutexTest, AChildOfForkHoldsNoneOfItsParentsMutexes) {
    auto drive = NamedMutex::TryAcquire("drive");
    auto marker = NamedMutex::TryAcquire("marker", LockMode::kShared);
    ASSERT_TRUE(drive && marker);
    int go[2], running[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(running), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        const bool counted =
            NamedMutex::HeldInThisProcess("drive") || NamedMutex::HeldInThisProcess("marker");
        [[maybe_unused]] auto n = write(running[1], "r", 1);
        char c = 0;
        n = read(go[0], &c, 1);  // lives until the parent is done
        _exit(counted ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    close(go[0]);
    close(running[1]);
    // Until fork() has returned in the child, the child shares every
    // descriptor; it is past that once it runs.
    char c = 0;
    ASSERT_EQ(read(running[0], &c, 1), 1);
    close(running[0]);
    drive->Release();
    marker->Release();
    EXPECT_FALSE(NamedMutex::IsHeld("drive"));
    EXPECT_FALSE(NamedMutex::IsHeld("marker"));
    EXPECT_TRUE(NamedMutex::TryAcquire("drive"));
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(NamedMutexTest, AcquireWaitsForRelease) {
    bool taken = false;
    pid_t child = HoldInChild("busy", 200'000, taken);  // ends holding it
    ASSERT_GT(child, 0);
    ASSERT_TRUE(taken);
    const auto start = std::chrono::steady_clock::now();
    auto m = NamedMutex::Acquire("busy", 5s);
    EXPECT_TRUE(m);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace arv::platform
