/*
 * Runs a one-connection-per-request HTTP/1.1 server on the loopback address for tests, with one
 * acceptor thread plus one thread per accepted client. State is shared by all threads: the mutex
 * guards answers, requests, connections and stopping, and the condition variable wakes both
 * WaitForRequests and connections that are waiting out a delay. Each connection reads one request,
 * records it, looks up the canned answer by path, and then answers, delays, cuts the body short or
 * stays silent. The destructor sets stopping and signals the eventfd so that every blocked poll
 * and wait returns, then joins all threads.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/unique_fd.h"

namespace arv::test {

using platform::UniqueFd;

namespace {

// Limits on a request: no more headers are read once 64 KiB have come without the blank line, and
// a larger Content-Length is cut down to 16 MiB.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Strips only spaces and tabs from both ends; a line that holds nothing but those gives an
    // empty string.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Form decoding: '+' becomes a space, and "%41"-style escapes need two hex digits after
        // them. Anything else, such as "%zz" or a "%4" at the end, is copied literally.
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Only the reason phrase on the status line depends on this; unlisted codes still go out with
// their number.
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a peer that has gone away into an error return instead of
        // SIGPIPE, so a client that timed out cannot kill the test process.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

// Pairs split on '&', empty pairs are skipped, and a name without '=' gets an empty value. A
// repeated name keeps its last value because of map assignment, for example "a=1&a=2" gives a=2.
std::map<std::string, std::string> ParseFormFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::stringstream in(text);
    for (std::string pair; std::getline(in, pair, '&');) {
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        fields[Decode(pair.substr(0, eq))] =
            eq == std::string::npos ? "" : Decode(pair.substr(eq + 1));
    }
    return fields;
}

struct HttpTestServer::State {
    UniqueFd listener;
    UniqueFd wake;
    uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, CannedAnswer> answers;
    std::vector<RecordedRequest> requests;
    std::vector<std::thread> connections;

    void Accept();
    void Serve(UniqueFd client);
    // Waits up to the time for the server to stop; true when it did.
    bool WaitForStop(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, time, [&] { return stopping; });
    }
    std::optional<RecordedRequest> ReadRequest(int fd);
};

void HttpTestServer::State::Accept() {
    for (;;) {
        // The eventfd counter is never read, so after the destructor writes to it the descriptor
        // stays readable and every later poll here and in ReadRequest returns at once.
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // This thread owns the client descriptor only until it is moved into the connection
        // thread's lambda; on the early returns below it is closed here.
        UniqueFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid())
            continue;
        // Checking stopping under the lock keeps a connection thread from being added after the
        // destructor has started its shutdown.
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        connections.emplace_back(
            [this, fd = std::move(client)]() mutable { Serve(std::move(fd)); });
    }
}

std::optional<RecordedRequest> HttpTestServer::State::ReadRequest(int fd) {
    std::string data;
    char buf[4096];
    size_t header_end = std::string::npos;
    // Appends one recv's worth to data. It returns false on EOF, on an error or when stop is
    // signalled, and retries only on EINTR.
    auto read_more = [&] {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (fds[1].revents)
                return false;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data.append(buf, static_cast<size_t>(n));
            return true;
        }
    };
    // Headers may arrive in pieces, so the loop reads until the blank line shows up or the size
    // limit is passed.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeaderBytes || !read_more())
            return std::nullopt;
    }
    RecordedRequest request;
    std::istringstream head(data.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    // The request line is split on whitespace, so the HTTP version after the target is ignored.
    first >> request.method >> request.target;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            request.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    }
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        const std::string& text = it->second;
        // A Content-Length that does not start with digits rejects the whole request.
        if (std::from_chars(text.data(), text.data() + text.size(), length).ec != std::errc())
            return std::nullopt;
        length = std::min(length, kMaxBodyBytes);
    }
    // Bytes that came with the headers already belong to the body; the loop below reads only the
    // rest.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
        data.clear();
        if (!read_more())
            return std::nullopt;
        request.body += data;
    }
    // Bytes past Content-Length are discarded, so a body capped at 16 MiB is truncated to exactly
    // that.
    request.body.resize(std::min(request.body.size(), length));

    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.form = ParseFormFields(request.target.substr(question + 1));
    auto type = request.headers.find("content-type");
    if (type != request.headers.end() &&
        Lower(type->second).rfind("application/x-www-form-urlencoded", 0) == 0)
        for (auto& [name, value] : ParseFormFields(request.body))
            request.form[name] = value;
    return request;
}

void HttpTestServer::State::Serve(UniqueFd client) {
    // A request that is cut off, malformed or interrupted by shutdown is neither recorded nor
    // answered.
    auto request = ReadRequest(client.get());
    if (!request)
        return;
    CannedAnswer answer;
    {
        std::lock_guard lock(mutex);
        auto it = answers.find(request->path);
        if (it != answers.end()) {
            // The answer is copied under the lock, so a later Answer call for the same path does
            // not change a reply that is already in progress.
            answer = it->second;
        } else {
            answer.status = 404;
            answer.body = "no canned answer for " + request->path;
        }
        // The request is recorded before any delay or silence, so WaitForRequests sees it even
        // when the client times out.
        requests.push_back(std::move(*request));
    }
    changed.notify_all();

    if (answer.behaviour == CannedAnswer::Behaviour::kNeverAnswer) {
        // Holds the connection open without writing until the destructor sets stopping.
        WaitForStop(std::chrono::hours(24));
        return;
    }
    // WaitForStop returns true only when the server is stopping, and then the answer is skipped.
    if (answer.delay.count() > 0 && WaitForStop(answer.delay))
        return;
    std::ostringstream head;
    head << "HTTP/1.1 " << answer.status << " " << Reason(answer.status) << "\r\n"
         << "Content-Type: " << answer.contentType << "\r\n"
         << "Content-Length: " << answer.body.size() << "\r\n"
         << "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers)
        head << name << ": " << value << "\r\n";
    head << "\r\n";
    std::string_view body = answer.body;
    if (answer.behaviour == CannedAnswer::Behaviour::kCloseEarly)
        body = body.substr(0, body.size() / 2);
    if (SendAll(client.get(), head.str()))
        SendAll(client.get(), body);
    // Half-closing sends EOF to the client; the descriptor itself is closed when client goes out
    // of scope.
    shutdown(client.get(), SHUT_WR);
}

HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) {
    state_->listener = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    state_->wake = UniqueFd(eventfd(0, EFD_CLOEXEC));
    // The zeroed address leaves port 0, so the kernel picks a free port, and getsockname reads it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!state_->listener.valid() || !state_->wake.valid() ||
        bind(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(state_->listener.get(), 64) != 0 ||
        getsockname(state_->listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error(std::string("test HTTP server: ") + std::strerror(errno));
    state_->port = ntohs(address.sin_port);
    // The thread gets a raw pointer; State outlives it because the destructor joins it before
    // state_ is freed.
    state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    uint64_t one = 1;
    // Wakes the acceptor's poll and any connection still blocked reading a request.
    [[maybe_unused]] ssize_t n = write(state_->wake.get(), &one, sizeof one);
    state_->acceptor.join();
    // No connection thread is added once stopping is set.
    for (auto& t : state_->connections)
        t.join();
}

uint16_t HttpTestServer::port() const {
    return state_->port;
}

std::string HttpTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + path;
}

void HttpTestServer::Answer(const std::string& path, CannedAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers[path] = std::move(answer);
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->requests.size() >= count; });
}

}  // namespace arv::test
