/*
 * Checks how the user_folders functions pick folders from environment variables, the password
 * database, the user-dirs configuration and the file system, and how they create and check private
 * folders. Each test sets variables through ScopedEnv objects that live for the test or for one
 * loop pass. It compares the result either with a fixed path or with what an outside tool reports
 * (getent, xdg-user-dir, readlink). Runtime-folder tests create temporary folders with chosen
 * permissions. The once-per-process choice of a fallback is tested in a forked child, and checks
 * that need another owner run only as root.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// One row of the XDG table: the variable to set, its value, the folder function under test and the
// expected path.
struct XdgCase {
    const char* variable;
    const char* value;  // nullptr: unset
    fs::path (*folder)();
    const char* expected;  // "~/" = under the test's HOME
};

TEST(UserFolders, XdgVariablesAndFallbacks) {
    // The rows show the rule: only an absolute value is used. An unset, empty or relative value
    // falls back to a folder under HOME.
    const XdgCase cases[] = {
        {"XDG_DATA_HOME", "/srv/data", AppDataFolder, "/srv/data"},
        {"XDG_DATA_HOME", nullptr, AppDataFolder, "~/.local/share"},
        {"XDG_DATA_HOME", "", AppDataFolder, "~/.local/share"},
        {"XDG_DATA_HOME", "relative/data", AppDataFolder, "~/.local/share"},
        {"XDG_CONFIG_HOME", "/etc/xdg-user", ConfigFolder, "/etc/xdg-user"},
        {"XDG_CONFIG_HOME", nullptr, ConfigFolder, "~/.config"},
        {"XDG_CONFIG_HOME", "cfg", ConfigFolder, "~/.config"},
    };
    // A fixed HOME makes every fallback path predictable.
    ScopedEnv home("HOME", "/home/tester");
    for (const auto& c : cases) {
        // Each row's value holds only for its own pass, so a row never sees the previous row's
        // setting.
        ScopedEnv var(c.variable, c.value);
        std::string expected = c.expected;
        // For example, "~/.config" becomes "/home/tester/.config".
        if (expected.starts_with("~/"))
            expected = "/home/tester/" + expected.substr(2);
        EXPECT_EQ(c.folder(), fs::path(expected)) << c.variable << "=" << (c.value ? c.value : "-");
    }
}

TEST(UserFolders, HomeFromPasswordDatabaseWithoutHomeVariable) {
    // With HOME unset, the home folder has to come from the password entry of the effective user.
    ScopedEnv home("HOME", nullptr);
    fs::path h = HomeFolder();
    ASSERT_FALSE(h.empty());
    EXPECT_TRUE(h.is_absolute());
    // getent prints the passwd line with colon-separated fields, so the home folder must appear
    // between two colons. If getent fails, the comparison is skipped.
    auto r = test::Run({"getent", "passwd", std::to_string(geteuid())});
    if (r.exit_code == 0) {
        EXPECT_NE(r.output.find(":" + h.string() + ":"), std::string::npos) << r.output;
    }
}

TEST(UserFolders, DocumentsFollowUserDirsConfiguration) {
    ARV_REQUIRE_TOOL("xdg-user-dir");
    test::TempDir dir;
    // HOME and XDG_CONFIG_HOME both point into the temporary folder, so the user-dirs.dirs written
    // below is the one that gets read and $HOME expands to that folder.
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    fs::create_directories(dir / "cfg");
    // A name with a blank and a character the shell would act on: it is
    // handed over as data, never run.
    test::WriteFile(dir / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/My Docs;x\"\n");
    fs::path docs = DocumentsFolder();
    EXPECT_EQ(docs, dir.path() / "My Docs;x");
    auto judge = test::Run({"xdg-user-dir", "DOCUMENTS"});
    ASSERT_EQ(judge.exit_code, 0);
    // The tool's answer ends with a newline, so one is added to the expected text.
    EXPECT_EQ(docs.string() + "\n", judge.output);
}

TEST(UserFolders, DocumentsFallBackWithoutTheHelper) {
    test::TempDir dir;
    ScopedEnv home("HOME", "/home/tester");
    // A PATH naming only an empty folder hides the helper, so the answer must fall back to
    // HOME/Documents.
    ScopedEnv path("PATH", dir.path().c_str());  // no xdg-user-dir here
    EXPECT_EQ(DocumentsFolder(), fs::path("/home/tester/Documents"));
}

TEST(UserFolders, RuntimeFolderFromXdgWhenPrivate) {
    test::TempDir dir;
    // Replacing all permission bits with owner_all leaves mode 0700, which counts as private.
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(RuntimeFolder(), dir.path());
    // PrivateRuntimeFolder creates the named subfolder inside the runtime folder with mode 0700,
    // as the stat below checks.
    fs::path sub = PrivateRuntimeFolder("mutex");
    EXPECT_EQ(sub, dir.path() / "mutex");
    struct stat st {};
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The fallback lies in the user's temporary folder, wherever TMPDIR points.
TEST(UserFolders, RuntimeFolderRefusesOpenXdgFolder) {
    test::TempDir dir, temporary;
    // perms::all opens the folder to everyone (0777), so it must be refused as a runtime folder.
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());
    fs::path chosen = RuntimeFolder();
    EXPECT_NE(chosen, dir.path());
    // The fallback name ends in the effective user id: for uid 1000 it is arv-runtime-1000 inside
    // TMPDIR.
    EXPECT_EQ(chosen, temporary / ("arv-runtime-" + std::to_string(geteuid())));
    struct stat st {};
    // lstat does not follow a link, so the name must be a real folder with mode 0700.
    ASSERT_EQ(lstat(chosen.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserFolders, TemporaryFolderFollowsTmpdirWhenAbsolute) {
    // Only an absolute TMPDIR is taken; every other value gives /tmp.
    const struct {
        const char* value;  // nullptr: unset
        const char* expected;
    } cases[] = {
        {"/srv/scratch", "/srv/scratch"},
        {nullptr, "/tmp"},
        {"", "/tmp"},
        {"scratch", "/tmp"},
    };
    for (const auto& c : cases) {
        ScopedEnv tmpdir("TMPDIR", c.value);
        EXPECT_EQ(TemporaryFolder(), fs::path(c.expected)) << (c.value ? c.value : "-");
    }
}

// Anyone may make the fixed fallback name first; another user who did must not
// stop us (nor read our sockets): the process takes a private folder of its own.
TEST(UserFolders, AFallbackFolderAnotherUserMadeFirstIsReplaced) {
    // Handing a folder to another owner with chown needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user owns";
    test::TempDir dir;
    // This is the exact name the fallback would otherwise choose, made first by someone else.
    const fs::path taken = dir / ("arv-runtime-" + std::to_string(geteuid()));
    fs::create_directory(taken);
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    // The choice is made once per process: in a child of its own.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", dir.path().c_str(), 1);
        // Each check sets its own bit, so the exit status tells which checks failed: 4|16 = 20
        // means the choice changed and the folder was not private. Any exception gives 64.
        int failed = 0;
        try {
            const fs::path chosen = RuntimeFolder();
            struct stat st {};
            failed |= chosen == taken ? 1 : 0;
            failed |= chosen.parent_path() != dir.path() ? 2 : 0;
            failed |= RuntimeFolder() != chosen ? 4 : 0;  // the same for the process's life
            const auto fallback = RuntimeFolderFallback();
            // When a fallback was taken, RuntimeFolderFallback must report the same folder and a
            // non-empty reason.
            failed |= !fallback || fallback->folder != chosen || fallback->reason.empty() ? 8 : 0;
            // The mask 077 looks only at the group and other bits.
            failed |= lstat(chosen.c_str(), &st) != 0 || (st.st_mode & 077) != 0 ? 16 : 0;
            failed |= PrivateRuntimeFolder("arv-mutex").parent_path() != chosen ? 32 : 0;
        } catch (const std::exception&) {
            failed = 64;
        }
        // _exit leaves the child without running atexit handlers or flushing the parent's buffered
        // output a second time.
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED is false when the child was killed by a signal, and then its status holds no bits.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(UserFolders, PrivateFolderChecks) {
    test::TempDir dir;
    // Missing: created 0700.
    EnsurePrivateFolder(dir / "new");
    struct stat st {};
    ASSERT_EQ(lstat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call on a folder that is already private must pass quietly.
    EXPECT_NO_THROW(EnsurePrivateFolder(dir / "new"));

    // Open to others.
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms::all, fs::perm_options::replace);
    // A folder with mode 0777 must be refused, not tightened.
    EXPECT_THROW(EnsurePrivateFolder(dir / "open"), EPrivateFolderError);

    // A link to a private folder is not the folder itself.
    fs::create_directory_symlink(dir / "new", dir / "link");
    EXPECT_THROW(EnsurePrivateFolder(dir / "link"), EPrivateFolderError);

    // A file in its place.
    test::WriteFile(dir / "file", "x");
    EXPECT_THROW(EnsurePrivateFolder(dir / "file"), EPrivateFolderError);

    // Missing parent.
    EXPECT_THROW(EnsurePrivateFolder(dir / "no" / "such"), EPrivateFolderError);

    // Another owner (only root can arrange that).
    if (geteuid() == 0) {
        fs::create_directory(dir / "foreign");
        // owner_all makes the mode private, so only the ownership can cause the refusal.
        fs::permissions(dir / "foreign", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(chown((dir / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_THROW(EnsurePrivateFolder(dir / "foreign"), EPrivateFolderError);
    }
}

TEST(UserFolders, ExecutablePathIsThisProgram) {
    fs::path exe = ExecutablePath();
    ASSERT_TRUE(exe.is_absolute());
    EXPECT_TRUE(fs::exists(exe));
    // readlink -f resolves every link in the kernel's /proc path of this process, giving the
    // reference path.
    auto judge = test::Run({"readlink", "-f", "/proc/" + std::to_string(getpid()) + "/exe"});
    ASSERT_EQ(judge.exit_code, 0);
    EXPECT_EQ(exe.string() + "\n", judge.output);
    EXPECT_EQ(ExecutableFolder(), exe.parent_path());
}

}  // namespace
}  // namespace arv::platform
