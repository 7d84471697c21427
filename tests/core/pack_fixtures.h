#pragma once
// Record files and language packs written by tests/data/lang/make_packs.py, a
// Python script that knows the format apart from our writer.

#include <filesystem>

#include "tests/support/test_support.h"

namespace arv {

inline bool MakePackFixtures(const std::filesystem::path& folder) {
    const auto r = test::Run(
        {"python3", (test::DataDir() / "lang" / "make_packs.py").string(), folder.string()});
    return r.exit_code == 0;
}

}  // namespace arv
