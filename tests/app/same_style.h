#pragma once
// Compares two subtitle styles property by property, so a failure names the
// property that differs.

#include <gtest/gtest.h>

#include "subtitles/type_setting.h"

namespace arv::test {

inline void ExpectSameStyle(const TTypeSettingEntry& a, const TTypeSettingEntry& b) {
    for (const auto& p : TTypeSettingEntry::Properties()) {
        if (p.Kind != TPropertyKind::Object) {
            EXPECT_EQ(p.Get(a), p.Get(b)) << p.Name;
        }
    }
    EXPECT_TRUE(a.Font() == b.Font());
}

}  // namespace arv::test
