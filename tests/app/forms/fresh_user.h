#pragma once
// A fresh user for window tests: the program's key is taken out of the test's
// own registry (the harness gives each test binary one), so nothing stored
// by an earlier test reaches the next.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace arv::test {

inline void ForgetTheProgramsKey() {
    const char* root = std::getenv("ARV_REGISTRY_ROOT");
    ASSERT_NE(root, nullptr);
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec))
        if (entry.path().filename() == "VidmorphToDVD") {
            std::filesystem::remove_all(entry.path(), ec);
            break;
        }
}

}  // namespace arv::test
