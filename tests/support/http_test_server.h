#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's web calls
// (update check, statistics post): it serves canned answers per path and
// records every request. One request per connection ("Connection: close").

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace arv::test {

struct CannedAnswer {
    enum class Behaviour {
        kAnswer,       // status, headers and body
        kNeverAnswer,  // reads the request, then keeps the connection silent
        kCloseEarly,   // sends the headers and half the body, then closes
    };
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::map<std::string, std::string> headers;  // more header lines
    std::chrono::milliseconds delay{0};          // before the answer starts
    Behaviour behaviour = Behaviour::kAnswer;
};

struct RecordedRequest {
    std::string method;
    std::string target;                          // as sent: path and query
    std::string path;                            // without the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // Fields of the query and of an application/x-www-form-urlencoded body,
    // decoded; a body field wins over a query field of the same name.
    std::map<std::string, std::string> form;
};

class HttpTestServer {
  public:
    // Listens on 127.0.0.1 on a free port; throws std::runtime_error when it cannot.
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;

    // The answer for a path (without query); other paths get 404.
    void Answer(const std::string& path, CannedAnswer answer);

    std::vector<RecordedRequest> Requests() const;
    // Waits until at least count requests were recorded.
    bool WaitForRequests(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// "a=1&b=x+y%21" into its fields.
std::map<std::string, std::string> ParseFormFields(const std::string& text);

}  // namespace arv::test
