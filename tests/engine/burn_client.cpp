// Runs of arv-burn for the suites that judge the engine through its C interface.
#include "tests/engine/burn_client.h"

#include <regex>

#include "tests/support/test_support.h"

namespace arv::test {

// Matches may overlap, because each search restarts one character after the last match: "aa" in
// "aaa" counts 2.
int BurnRun::Count(std::string_view part) const {
    int n = 0;
    for (size_t at = output.find(part); at != std::string::npos; at = output.find(part, at + 1))
        ++n;
    return n;
}

long BurnRun::Number(std::string_view prefix) const {
    const size_t at = output.find(prefix);
    // Only the first occurrence of prefix counts. std::stol skips leading spaces and reads the
    // digits that follow, so "abort returned after 12 ms" gives 12; it throws when no number
    // follows.
    return at == std::string::npos ? -1 : std::stol(output.substr(at + prefix.size()));
}

int BurnResultOf(const std::string& output) {
    std::smatch m;
    // `$` matches only at the very end of the output, so an earlier "result N" line is ignored:
    // "...\nresult 17\n" gives 17.
    return std::regex_search(output, m, std::regex(R"(result (\d+)\n?$)")) ? std::stoi(m[1]) : -1;
}

std::vector<std::string> BurnCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {ARV_BURN, "--lib", ARV_KOB_LIBRARY});
    return args;
}

BurnRun RunBurn(std::vector<std::string> args) {
    // A run killed by timeout has no closing result line, so its result stays -1.
    std::vector<std::string> argv{"timeout", "-s", "KILL", "300"};
    for (auto& a : BurnCommand(std::move(args)))
        argv.push_back(std::move(a));
    const CommandResult r = Run(argv);
    return {r.exit_code, BurnResultOf(r.output), r.output};
}

bool ReadUpTo(SpawnedProcess& run, std::string_view part, std::string& seen,
              std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each read waits at most one second, so the deadline is checked often and the whole wait
        // can exceed limit by about a second.
        const auto line = run.ReadLine(std::chrono::seconds(1));
        if (!line)
            continue;
        seen += *line + "\n";
        if (line->find(part) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace arv::test
