#pragma once
// arv-burn, the plain C client of the engine library, as the suites run it:
// to its end, or beside the test with its log lines read as they come.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/spawned_process.h"

namespace arv::test {

// What a finished run printed, its exit code and the job's result code.
struct BurnRun {
    int exitCode = -1;
    int result = -1;  // from its last line, "result N"; -1 when none
    std::string output;

    bool Has(std::string_view part) const { return output.find(part) != std::string::npos; }
    int Count(std::string_view part) const;
    // The number printed after a prefix ("abort returned after "), -1 when none.
    long Number(std::string_view prefix) const;
};

// The result code of a run's output ("result N" at its end), -1 when none.
[[nodiscard]] int BurnResultOf(const std::string& output);

// The command line of arv-burn on the library built beside it, args following.
[[nodiscard]] std::vector<std::string> BurnCommand(std::vector<std::string> args);

// arv-burn to its end; a run still going after 5 minutes is killed.
[[nodiscard]] BurnRun RunBurn(std::vector<std::string> args);

// Reads a started run's output up to a line holding part; all read goes into
// seen. False when no such line comes within limit.
[[nodiscard]] bool ReadUpTo(SpawnedProcess& run, std::string_view part, std::string& seen,
                            std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace arv::test
