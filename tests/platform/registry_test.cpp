/*
 * Tests the file-backed registry: each TRegistry key is a folder under a root chosen by
 * ARV_REGISTRY_ROOT, and its values sit in a ".values" text file inside it. Keys are opened by
 * backslash paths, absolute or relative to the open key, and values are written and read back
 * through a second TRegistry to prove they reach the file. Further tests cover refused key names,
 * the plain-text line format checked with grep and sed, parsing of damaged lines, integer limits,
 * and two writer processes racing with a reader.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/user_folders.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own registry roots.
class Registry : public ::testing::Test {
  protected:
    // Declared before root_, so the folder exists when the variable is set; members are destroyed
    // in reverse, so the variable is restored before the folder goes.
    test::TempDir dir_{"arv-registry"};
    test::ScopedEnv root_{"ARV_REGISTRY_ROOT", dir_.path().c_str()};
    fs::path UserRoot() const { return dir_.path() / "user"; }
};

TEST_F(Registry, RootsFollowEnvironment) {
    EXPECT_EQ(RegistryRoot(RootKey::CurrentUser), dir_.path() / "user");
    EXPECT_EQ(RegistryRoot(RootKey::LocalMachine), dir_.path() / "machine");
    // With the variable unset, both roots fall back to folders under the user's config folder.
    test::ScopedEnv unset("ARV_REGISTRY_ROOT", nullptr);
    EXPECT_EQ(RegistryRoot(RootKey::CurrentUser), ConfigFolder() / "Arv" / "registry");
    // The machine-root fallback is expected only where that system folder is absent, so the check
    // is skipped otherwise.
    if (!fs::exists("/var/lib/arv/registry")) {
        EXPECT_EQ(RegistryRoot(RootKey::LocalMachine), ConfigFolder() / "Arv" / "machine-registry");
    }
}

TEST_F(Registry, ValuesOfEachType) {
    TRegistry reg;
    // Passing true creates missing keys; a path without a leading backslash still yields an
    // absolute CurrentPath.
    ASSERT_TRUE(reg.OpenKey("Software\\Arv\\VidmorphToDVD", true));
    EXPECT_EQ(reg.CurrentPath(), "\\Software\\Arv\\VidmorphToDVD");
    // Each backslash-separated part becomes one nested folder under the user root.
    EXPECT_TRUE(fs::is_directory(UserRoot() / "Software" / "Arv" / "VidmorphToDVD"));

    reg.WriteString("Dvd_Folder", "/home/u/DVD");
    reg.WriteInteger("Count", -42);
    const std::vector<uint8_t> blob = {0x00, 0xFF, 0x10, 0x7F};
    reg.WriteBinaryData("Blob", blob);
    reg.WriteBool("Flag", true);
    reg.WriteString("Empty", "");

    // A second object has no state shared with reg, so its reads come from the file.
    TRegistry other;  // a fresh reader sees what the file holds
    ASSERT_TRUE(other.OpenKeyReadOnly("\\Software\\Arv\\VidmorphToDVD"));
    EXPECT_EQ(other.ReadString("Dvd_Folder"), "/home/u/DVD");
    EXPECT_EQ(other.ReadInteger("Count"), -42);
    EXPECT_EQ(other.ReadBinaryData("Blob"), blob);
    EXPECT_TRUE(other.ReadBool("Flag"));
    EXPECT_TRUE(other.ValueExists("Empty"));
    EXPECT_EQ(other.ReadString("Empty"), "");
    EXPECT_EQ(other.GetDataType("Count"), RegDataType::Integer);
    EXPECT_EQ(other.GetDataType("Blob"), RegDataType::Binary);
    EXPECT_EQ(other.GetDataType("Dvd_Folder"), RegDataType::String);
    EXPECT_EQ(other.GetDataType("Nope"), RegDataType::Unknown);
    // The size of a binary value is its byte count, and -1 means the value does not exist.
    EXPECT_EQ(other.GetDataSize("Blob"), 4);
    EXPECT_EQ(other.GetDataSize("Nope"), -1);
    // Names come back in the order they were first written.
    EXPECT_EQ(other.GetValueNames(),
              (std::vector<std::string>{"Dvd_Folder", "Count", "Blob", "Flag", "Empty"}));

    // Rewriting keeps the order and replaces the value, also with a new type.
    reg.WriteString("Count", "many");
    // The rewrite changes the type from integer to string without adding a name.
    EXPECT_EQ(reg.ReadString("Count"), "many");
    EXPECT_EQ(reg.GetValueNames().size(), 5u);
    EXPECT_TRUE(reg.DeleteValue("Count"));
    // A second delete of the same value reports false.
    EXPECT_FALSE(reg.DeleteValue("Count"));
    EXPECT_FALSE(reg.ValueExists("Count"));
}

TEST_F(Registry, MissingAndMistypedValues) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\T", true));
    reg.WriteString("S", "text");
    reg.WriteBinaryData("B", std::vector<uint8_t>(8, 1));
    // Only a missing string reads as empty; missing integers and binaries throw.
    EXPECT_EQ(reg.ReadString("Absent"), "");
    EXPECT_THROW(reg.ReadInteger("Absent"), ERegistryException);
    EXPECT_THROW(reg.ReadBinaryData("Absent"), ERegistryException);
    // Reading a value as the wrong type throws too.
    EXPECT_THROW(reg.ReadInteger("S"), ERegistryException);
    EXPECT_THROW(reg.ReadString("B"), ERegistryException);
    uint8_t small[4];
    // A buffer smaller than the stored 8 bytes throws; a larger one returns the count copied.
    EXPECT_THROW(reg.ReadBinaryData("B", small), ERegistryException);
    uint8_t big[16];
    EXPECT_EQ(reg.ReadBinaryData("B", big), 8u);

    TRegistry ro;
    ASSERT_TRUE(ro.OpenKeyReadOnly("Software\\T"));
    // A read-only key throws on write but reports a refused delete as false, and the value
    // survives.
    EXPECT_THROW(ro.WriteString("S", "x"), ERegistryException);
    EXPECT_FALSE(ro.DeleteValue("S"));
    EXPECT_EQ(ro.ReadString("S"), "text");
}

TEST_F(Registry, KeysRelativeAbsoluteAndDeleted) {
    TRegistry reg;
    // A failed open leaves no key open, so CurrentPath stays empty.
    EXPECT_FALSE(reg.OpenKey("Software\\Missing", false));
    EXPECT_EQ(reg.CurrentPath(), "");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Arv\\", true));  // trailing backslash allowed
    ASSERT_TRUE(reg.OpenKey("Child", true));              // relative to the open key
    EXPECT_EQ(reg.CurrentPath(), "\\Software\\Arv\\Child");
    ASSERT_TRUE(reg.CreateKey("Grand\\Deep"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\Arv\\Child\\Grand\\Deep"));
    reg.WriteInteger("X", 1);
    // Only direct children are listed: "Grand", not "Deep".
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Grand"});
    EXPECT_TRUE(reg.HasSubKeys());

    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Arv"});
    // Case as given.
    EXPECT_FALSE(reg.KeyExists("\\software"));
    // DeleteKey removes the whole subtree; deleting it again reports false.
    EXPECT_TRUE(reg.DeleteKey("Arv"));  // with everything below it
    EXPECT_FALSE(reg.KeyExists("\\Software\\Arv"));
    EXPECT_FALSE(reg.DeleteKey("Arv"));
    EXPECT_FALSE(reg.HasSubKeys());

    // Values of the root key itself.
    reg.CloseKey();
    // After CloseKey, values go to the root key, stored in the root folder's own ".values" file.
    reg.WriteString("AtRoot", "r");
    EXPECT_EQ(reg.ReadString("AtRoot"), "r");
    EXPECT_TRUE(fs::exists(UserRoot() / ".values"));

    // The two roots are apart.
    TRegistry machine(RootKey::LocalMachine);
    EXPECT_FALSE(machine.ValueExists("AtRoot"));
    ASSERT_TRUE(machine.OpenKey("System\\Drives", true));
    EXPECT_TRUE(fs::is_directory(dir_.path() / "machine" / "System" / "Drives"));
}

TEST_F(Registry, RefusedKeyNames) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Base", true));
    // Refused are parent and current-folder parts, empty parts from doubled backslashes, forward
    // slashes, and the reserved file names ".values" and ".lock".
    for (const char* name : {"..", "a\\..\\..\\escape", "a\\\\b", "\\\\a", "a/b", "/etc", ".",
                             ".values", ".lock", "a\\.\\b", "..\\x"}) {
        EXPECT_FALSE(reg.OpenKey(name, true)) << name;
        EXPECT_FALSE(reg.CreateKey(name)) << name;
        EXPECT_FALSE(reg.KeyExists(name)) << name;
        EXPECT_FALSE(reg.DeleteKey(name)) << name;
    }
    // Every refused open left the previously open key in place.
    EXPECT_EQ(reg.CurrentPath(), "\\Base");
    // Nothing appeared outside the registry root.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_.path()))
        ++entries;
    // Only the user root exists, so none of the refused names created anything beside it.
    EXPECT_EQ(entries, 1);  // "user"
    // The root itself cannot be deleted.
    EXPECT_FALSE(reg.DeleteKey("\\"));
}

// Names and texts with every character the line format must protect; other
// programs read the file with ordinary text tools.
TEST_F(Registry, FileFormatIsPlainText) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Fmt", true));
    // Equals signs, comment marks, line breaks, backslashes, an empty name, control bytes, UTF-8
    // and a fake type prefix all must survive a round trip.
    const std::vector<std::pair<std::string, std::string>> tricky = {
        {"Plain", "value"},
        {"a=b", "x=y"},
        {"#hash", "#not a comment"},
        {"multi", "line one\nline two\r\n"},
        {"back\\slash", "C:\\path\\"},
        {"", "default value"},
        {"tab\tname", "bell\x07 and del\x7F"},
        {"utf8 ü", "Grüße – ✓"},
        {"colon:name", "string:fake"},
    };
    for (const auto& [n, v] : tricky)
        reg.WriteString(n, v);
    reg.WriteInteger("Count", 42);
    reg.WriteBinaryData("Blob", std::vector<uint8_t>{0xDE, 0xAD, 0x01});

    TRegistry fresh;
    ASSERT_TRUE(fresh.OpenKey("Software\\Fmt", false));
    for (const auto& [n, v] : tricky)
        EXPECT_EQ(fresh.ReadString(n), v) << n;

    const fs::path file = UserRoot() / "Software" / "Fmt" / ".values";
    auto lines = test::Run({"grep", "-c", "", file.string()});
    // 9 strings plus Count and Blob give 11 lines, so embedded line breaks must be escaped to keep
    // one value per line.
    EXPECT_EQ(lines.output, std::to_string(tricky.size() + 2) + "\n");
    auto count = test::Run({"sed", "-n", "s/^Count=integer://p", file.string()});
    // Integers are written as decimal text after "integer:".
    EXPECT_EQ(count.output, "42\n");
    auto blob = test::Run({"sed", "-n", "s/^Blob=binary://p", file.string()});
    // Binary data is lowercase hex: bytes DE AD 01 become "dead01".
    EXPECT_EQ(blob.output, "dead01\n");
    auto plain = test::Run({"grep", "-x", "Plain=string:value", file.string()});
    EXPECT_EQ(plain.exit_code, 0);
    // No temporary files are left behind.
    for (auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename(), ".values");
}

TEST(RegistryFormat, DamagedLinesAreSkipped) {
    const std::string text =
        "# a comment\n"
        "Good=string:ok\r\n"
        "noequals\n"
        "NoType=text\n"
        "Bad=weird:1\n"
        "Int=integer:12x\n"
        "Big=integer:99999999999\n"
        "Neg=integer:-2147483648\n"
        "Dword=integer:4294967295\n"
        "Odd=binary:abc\n"
        "NotHex=binary:zz\n"
        "BadEscape=string:\\q\n"
        "Cut=string:\\x4\n"
        "\n"
        "Last=binary:";
    // Four lines survive: Good, Neg, Dword and Last, which is kept even without a trailing
    // newline.
    auto values = ParseRegistryValues(text);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].name, "Good");
    EXPECT_EQ(values[0].text, "ok");
    // -2147483648 fits in 32 bits, while 99999999999 on the Big line does not and is skipped.
    EXPECT_EQ(values[1].integer, INT32_MIN);
    // 4294967295 is read as an unsigned 32-bit value and stored as its signed pattern, -1.
    EXPECT_EQ(values[2].integer, -1);  // a DWORD beyond the signed range
    EXPECT_EQ(values[3].name, "Last");
    EXPECT_TRUE(values[3].bytes.empty());
    // A later line of the same name wins.
    auto twice = ParseRegistryValues("A=integer:1\nA=integer:2\n");
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].integer, 2);
    // The skipped lines that name a value are told by name.
    EXPECT_EQ(UnreadableRegistryValueNames(text),
              (std::vector<std::string>{"NoType", "Bad", "Int", "Big", "Odd", "NotHex", "BadEscape",
                                        "Cut"}));
    // The last line for a name decides: A's bad line is followed by a good one, while B's good
    // line is followed by a bad one.
    EXPECT_EQ(UnreadableRegistryValueNames("A=integer:x\nA=integer:2\nB=integer:1\nB=zz\n"),
              (std::vector<std::string>{"B"}));
}

TEST_F(Registry, UnreadableValuesOfAKeyAreNamed) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("U", true));
    reg.WriteInteger("Good", 1);
    EXPECT_TRUE(reg.GetUnreadableValueNames().empty());
    const fs::path values = UserRoot() / "U" / ".values";
    ASSERT_TRUE(fs::exists(values));
    // The damaged line is appended straight to the file, bypassing TRegistry.
    std::ofstream(values, std::ios::app) << "Count=integer:notanumber\n";
    EXPECT_EQ(reg.GetUnreadableValueNames(), (std::vector<std::string>{"Count"}));
    EXPECT_EQ(reg.ReadInteger("Good"), 1);
    // An unreadable value counts as absent, and the readable ones around it still work.
    EXPECT_FALSE(reg.ValueExists("Count"));
}

TEST_F(Registry, IntegerLimits) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("N", true));
    // Both ends of the signed 32-bit range must round-trip.
    for (int32_t v : {0, 1, -1, INT32_MAX, INT32_MIN}) {
        reg.WriteInteger("v", v);
        EXPECT_EQ(reg.ReadInteger("v"), v);
    }
}

// Two processes write to one key at the same time while a third reads: no
// change is lost and no reader ever sees a half-written file.
TEST_F(Registry, ConcurrentWritersInTwoProcesses) {
    // Two writers of 150 names each, plus the sentinel, give the 301 names checked at the end.
    constexpr int kPerWriter = 150;
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Shared", true));
        reg.WriteString("sentinel", "here");
    }
    // Children leave through _exit with their own codes, 2 for a failed open and 3 for a thrown
    // write, so they never return into the parent's test code.
    auto writer = [](char tag) {
        TRegistry reg;
        if (!reg.OpenKey("Shared", false))
            _exit(2);
        try {
            for (int i = 0; i < kPerWriter; ++i)
                reg.WriteInteger(std::string(1, tag) + std::to_string(i), i);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    };
    std::vector<pid_t> children;
    for (char tag : {'a', 'b'}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // writer never returns, so only the parent records the pid.
        if (pid == 0)
            writer(tag);
        children.push_back(pid);
    }
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        TRegistry reg;
        if (!reg.OpenKeyReadOnly("Shared"))
            _exit(2);
        // Exit code 4 marks a read during the writes that did not see the sentinel intact.
        for (int i = 0; i < 300; ++i)
            if (reg.ReadString("sentinel") != "here")
                _exit(4);
        _exit(0);
    }
    children.push_back(reader);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Shared", false));
    // Every name from both writers is present, so no concurrent write dropped another's change.
    EXPECT_EQ(reg.GetValueNames().size(), 2u * kPerWriter + 1);
    for (int i = 0; i < kPerWriter; ++i) {
        EXPECT_EQ(reg.ReadInteger("a" + std::to_string(i)), i);
        EXPECT_EQ(reg.ReadInteger("b" + std::to_string(i)), i);
    }
}

}  // namespace
}  // namespace arv::platform
