#pragma once
// Test suites that read through the registry with the program's own parts in
// it, as the converter does after start-up.

#include <gtest/gtest.h>

#include "conversion/decoders/own_parts.h"
#include "conversion/ffmpeg/format_registry.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv::test {

class OwnPartsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        LoadFFmpegForTest();
        auto& registry = ffmpeg::TFormatRegistry::Instance();
        registry.Clear();
        decoders::RegisterOwnParts(registry);
    }
    static void TearDownTestSuite() { ffmpeg::TFormatRegistry::Instance().Clear(); }
};

}  // namespace arv::test
