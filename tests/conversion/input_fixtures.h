#pragma once
// Helpers shared by the input file and titleset tests.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/file_cluster.h"
#include "core/log_consts.h"

namespace arv::test {

// Keeps every line an object logs.
class TLogRecorder {
  public:
    TLogMessageEvent Callback();
    bool Logged(TSeverity severity, const std::string& part) const;
    void Clear() { lines_.clear(); }

  private:
    std::vector<std::pair<TSeverity, std::string>> lines_;
};

// A cluster of one part.
TFileCluster SinglePart(const std::filesystem::path& file);

// 2 s of video with its audio starting 0.5 s later (MKV, MPEG-4 and AC3).
std::filesystem::path LateAudioFixture();

}  // namespace arv::test
