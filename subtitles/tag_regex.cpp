// Regular expressions for subtitle markup through PCRE2, with search limits.

#include "subtitles/tag_regex.h"

// PCRE2 needs this width before its header. Width 8 makes the plain pcre2_ names the byte-string
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

#include "core/stream.h"

namespace arv {

namespace {

// Markup expressions are short and simple; these limits are far above what
// they need on real subtitles and stop pathological text quickly.
constexpr uint32_t kMatchLimit = 100000;
constexpr uint32_t kDepthLimit = 2000;

struct MatchContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

// Read-only once built, so one context serves every thread.
const pcre2_match_context* LimitedContext() {
    // A function-local static is built once, and C++ makes its initialisation thread-safe. If the
    // initialiser throws, the next call tries again.
    static const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = [] {
        std::unique_ptr<pcre2_match_context, MatchContextDeleter> c(
            pcre2_match_context_create(nullptr));
        if (!c)
            throw Exception("Out of memory");
        pcre2_set_match_limit(c.get(), kMatchLimit);
        pcre2_set_depth_limit(c.get(), kDepthLimit);
        return c;
    }();
    return context.get();
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

// An index out of range and an unset group both give empty text, just like a group that matched
// nothing. Read `groups` to tell these cases apart.
std::string_view TTagRegex::Match::Group(std::string_view subject, std::size_t index) const {
    if (index >= groups.size() || groups[index].first == std::string_view::npos)
        return {};
    return subject.substr(groups[index].first, groups[index].second - groups[index].first);
}

TTagRegex::TTagRegex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The options are 0, so there is no UTF mode and offsets are bytes. The pattern is passed with
    // its length, so it need not end with a null.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                          &offset, nullptr);
    if (!code_) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw Exception("Invalid regular expression \"" + std::string(pattern) +
                        "\": " + reinterpret_cast<const char*>(message));
    }
}

TTagRegex::~TTagRegex() {
    // code_ is a void* that keeps PCRE2 types out of the header; here it is cast back for freeing.
    pcre2_code_free(static_cast<pcre2_code*>(code_));
}

std::optional<TTagRegex::Match> TTagRegex::Search(std::string_view subject, std::size_t start,
                                                  bool anchored) const {
    // A start equal to the size is allowed, so an empty match at the end can still be found.
    if (start > subject.size())
        return std::nullopt;
    auto* code = static_cast<const pcre2_code*>(code_);
    // Each call gets its own match data, so searches on one expression from several threads share
    // no writable state.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data)
        return std::nullopt;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, anchored ? PCRE2_ANCHORED : 0, data.get(),
                               const_cast<pcre2_match_context*>(LimitedContext()));
    if (rc <= 0)
        return std::nullopt;  // no match, a limit hit, or an error: all read as "no match"
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    Match match;
    match.groups.reserve(pairs);
    // Every pair of the ovector becomes an entry, so groups.size() is the pattern's group count
    // plus one. Pairs past rc, and unset pairs inside it, are stored as {npos, npos}.
    for (uint32_t i = 0; i < pairs; ++i) {
        if (i < static_cast<uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET)
            match.groups.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
        else
            match.groups.emplace_back(std::string_view::npos, std::string_view::npos);
    }
    return match;
}

}  // namespace arv
