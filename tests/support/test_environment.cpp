// Every test binary runs with its own registry, runtime, config and data
// folders so that no test ever touches the user's own, and a power-off asked
// for by mistake runs "false".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace arv::test {

namespace {

class IsolatedEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (root_.empty())
            Prepare();
    }
    void TearDown() override {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
        root_.clear();
    }

    void Prepare() {
        std::string templ = (std::filesystem::temp_directory_path() / "arv-env-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            return;
        root_ = templ;
        auto sub = [&](const char* name) {
            auto p = root_ / name;
            std::filesystem::create_directories(p);
            std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            return p.string();
        };
        setenv("ARV_REGISTRY_ROOT", sub("registry").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", sub("runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
        setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
        setenv("XDG_CACHE_HOME", sub("cache").c_str(), 1);
        setenv("ARV_VIRTUAL_DRIVES", sub("drives").c_str(), 1);
        setenv("ARV_POWEROFF_COMMAND", "false", 1);
    }

  private:
    std::filesystem::path root_;
};

}  // namespace

void InitTests(int& argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto* environment = new IsolatedEnvironment;
    // Ready now, so that what starts before the tests (a QApplication) sees
    // the folders too; a listing of the tests runs none and removes nothing.
    if (!GTEST_FLAG_GET(list_tests))
        environment->Prepare();
    ::testing::AddGlobalTestEnvironment(environment);
}

int RunAllTests(int& argc, char** argv) {
    InitTests(argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace arv::test

// fontconfig keeps its configuration until FcFini, which a process sharing
// fontconfig with other libraries never calls; the leak checker ignores it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
