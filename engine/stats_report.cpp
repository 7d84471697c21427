// Where a job's statistics go besides the record file, and the post.

#include "engine/stats_report.h"

#include <curl/curl.h>

#include <memory>

#include "core/stream.h"
#include "platform/registry.h"

namespace arv::engine {
namespace {

// Fallbacks used when the registry key or the matching value is missing or unreadable.
constexpr std::string_view kDefaultSalt = "ARV7STATS2SALT9K4Z7Q2M9W3X6P8R5T0";
constexpr std::string_view kDefaultDigestKey = "Arv engine media statistics record key, v1.02!";

// Only the value's existence is checked, so an existing empty value yields an empty string, not
// the fallback.
std::string ReadOr(platform::TRegistry& reg, std::string_view name, std::string_view fallback) {
    if (reg.ValueExists(name))
        return reg.ReadString(name);
    return std::string(fallback);
}

// libcurl write callback: appends each chunk to the std::string given as write data. Returning the
// full size tells curl that the whole chunk was taken.
size_t KeepBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// A single deleter type that frees both the easy handle and the MIME form through overloads.
struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

// Settings start from the defaults, and a key that cannot be opened returns them unchanged. If a
// read throws, values read before it stay, and the later ones keep their defaults.
TStatsSettings ReadStatsSettings() {
    TStatsSettings settings{std::string(), std::string(kDefaultSalt),
                            std::string(kDefaultDigestKey)};
    try {
        platform::TRegistry reg(platform::RootKey::LocalMachine);
        if (!reg.OpenKeyReadOnly(kScribexKey))
            return settings;
        settings.address = ReadOr(reg, "StatsAddress", "");
        settings.salt = ReadOr(reg, "StatsSalt", kDefaultSalt);
        settings.digestKey = ReadOr(reg, "StatsDigestKey", kDefaultDigestKey);
    } catch (const Exception&) {
        // An unreadable value keeps the defaults: no post, the usual digests.
    }
    return settings;
}

int32_t NextAttemptCount() {
    try {
        platform::TRegistry reg(platform::RootKey::LocalMachine);
        if (!reg.OpenKey(kScribexKey, true))
            return 0;
        // A missing value counts as 0, so the first call stores and returns 1.
        const int32_t count =
            (reg.ValueExists("AttemptCount") ? reg.ReadInteger("AttemptCount") : 0) + 1;
        reg.WriteInteger("AttemptCount", count);
        return count;
    } catch (const Exception&) {
        return 0;
    }
}

bool IsPostableAddress(std::string_view address) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (address.starts_with(scheme) && address.size() > scheme.size() &&
            address[scheme.size()] != '/')
            return true;
    }
    return false;
}

TStatsPoster::~TStatsPoster() {
    Wait();
}

void TStatsPoster::Wait() {
    if (thread_.joinable())
        thread_.join();
}

// The address is checked before waiting, so a refused post never blocks on the previous one. The
// join in Wait is required, because assigning to a still joinable std::thread terminates the
// program.
bool TStatsPoster::Post(std::string address, TFormFields fields) {
    if (!IsPostableAddress(address))
        return false;
    Wait();
    static std::once_flag curlReady;
    // libcurl's global setup runs once per process, before the first easy handle is made.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Set before the thread starts, so Busy reads true as soon as Post returns.
    busy_ = true;
    thread_ = std::thread(&TStatsPoster::Run, this, std::move(address), std::move(fields));
    return true;
}

std::string TStatsPoster::LastResponse() const {
    std::lock_guard lock(mutex_);
    return response_;
}

std::string TStatsPoster::LastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void TStatsPoster::Run(std::string address, TFormFields fields) {
    std::string body;
    std::string error;
    // The form is declared after the handle, so it is freed before the handle at the end of the
    // block.
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (curl) {
        std::unique_ptr<curl_mime, CurlFree> form(curl_mime_init(curl.get()));
        for (const auto& [name, value] : fields) {
            curl_mimepart* part = curl_mime_addpart(form.get());
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
        // Only the address's own scheme, never another one through a redirect.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects may lead only to https.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
        // Stops libcurl from using signals for its timeouts, which matters when it runs off the
        // main thread.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        const CURLcode rc = curl_easy_perform(c);
        // A failed transfer drops any partial body, so a failure leaves LastResponse empty.
        if (rc != CURLE_OK) {
            error = curl_easy_strerror(rc);
            body.clear();
        }
    } else {
        error = "no HTTP client";
    }
    {
        std::lock_guard lock(mutex_);
        response_ = std::move(body);
        error_ = std::move(error);
    }
    // Cleared only after the results are stored, so a caller that sees Busy false can read them.
    busy_ = false;
}

}  // namespace arv::engine
