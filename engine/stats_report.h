#pragma once
// Where the statistics of a job go besides the record file: the settings of
// the post (address, salt of its check value, key of the file digest), the
// machine's attempt counter, and the post itself, which runs on a thread of
// its own so the owner thread never waits for the network.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace arv::engine {

// Machine-wide key of the engine's counters and statistics settings.
inline constexpr std::string_view kScribexKey = "Software\\Arv\\Scribex";

struct TStatsSettings {
    // "StatsAddress": the page the form goes to; empty means no post.
    std::string address;
    // "StatsSalt" and "StatsDigestKey", with the values records were always
    // made with when the settings hold none.
    std::string salt;
    std::string digestKey;
};
TStatsSettings ReadStatsSettings();

// Reads "AttemptCount" (0 when missing), adds one, writes it back and returns
// it; 0 when the registry cannot take it.
int32_t NextAttemptCount();

// An address the post may use: http:// or https:// and a host.
bool IsPostableAddress(std::string_view address);

using TFormFields = std::vector<std::pair<std::string, std::string>>;

class TStatsPoster {
  public:
    TStatsPoster() = default;
    // Waits for a post still running (it ends within its time limits).
    ~TStatsPoster();
    TStatsPoster(const TStatsPoster&) = delete;
    TStatsPoster& operator=(const TStatsPoster&) = delete;

    // Starts the multipart form post on a thread of its own; false (nothing
    // sent) for an address that is not postable. A post still running is
    // waited for first.
    bool Post(std::string address, TFormFields fields);
    // Waits for the running post, if any.
    void Wait();
    bool Busy() const { return busy_; }
    // Body of the last answer; empty when the post failed.
    std::string LastResponse() const;
    // curl's text of the last failure; empty after a success.
    std::string LastError() const;

    // Limits of one post.
    static constexpr long kConnectTimeoutMs = 5000;
    static constexpr long kTotalTimeoutMs = 15000;

  private:
    void Run(std::string address, TFormFields fields);

    std::thread thread_;
    std::atomic<bool> busy_{false};
    mutable std::mutex mutex_;
    std::string response_;
    std::string error_;
};

}  // namespace arv::engine
