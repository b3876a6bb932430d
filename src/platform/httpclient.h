// The HTTP client: one interface, two back ends (libcurl on Linux in http_curl.cpp, WinHTTP on
// Windows in http_winhttp.cpp), and the pieces that the client and the loopback server share
// (header fields, standard reason phrases, cancellation).
//
// One exchange is one request and its answer. Redirects are never followed: a 3xx answer comes
// back like any other. The time-out covers the whole exchange, the reading of the body included,
// and a Canceller may end it from another thread. No connection is kept alive afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/errors.h"

namespace http {

// ---- Shared pieces ----------------------------------------------------------------------------

// Header fields in the order given; names compare without regard to case.
class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    void set(const std::string& name, std::string value);  // replaces every field of that name
    void remove(std::string_view name);
    bool has(std::string_view name) const;
    std::optional<std::string> find(std::string_view name) const;  // the first value
    std::string get(std::string_view name) const;                  // the first value, or ""
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    // Continues the value of the last field (a folded header line); nothing without a field.
    void extendLast(std::string_view more);

private:
    std::vector<Field> fields_;
};

// The standard reason phrase of a status code ("Found" for 302), empty for an unknown code.
std::string reasonPhrase(int status);
// The status line as callers show it: "302 Found". An empty reason takes the standard phrase;
// an unknown code without a reason is the code alone.
std::string statusLine(int status, std::string_view reason);
// Whether a header field may be sent: the name a token, the value free of control characters
// other than a tab. Names the field in its error.
Error checkField(std::string_view name, std::string_view value);

// A cancellation that any thread may trigger; exchanges that watch it end promptly with an
// error of kind kCancelled. Held by shared_ptr, since a child watches its parent.
class Canceller {
public:
    Canceller() = default;
    ~Canceller();
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

    void cancel();  // the second time does nothing
    bool cancelled() const;
    // Runs fn once when cancelled, at once when it already is. fn runs under the canceller's
    // lock: it must be short and must not wait for another thread that uses this canceller.
    uint64_t watch(std::function<void()> fn);
    // After it returns, the function of that key never runs (again).
    void unwatch(uint64_t key);
    // A canceller that is cancelled with its parent, and may also be cancelled alone.
    static std::shared_ptr<Canceller> child(const std::shared_ptr<Canceller>& parent);

private:
    mutable std::recursive_mutex mu_;
    bool cancelled_ = false;
    uint64_t next_ = 1;
    std::map<uint64_t, std::function<void()>> hooks_;
    std::weak_ptr<Canceller> parent_;
    uint64_t parentKey_ = 0;
};

// ---- The client -------------------------------------------------------------------------------

struct Request {
    std::string method = "GET";
    std::string url;  // http:// or https://
    // Sent as given (the caller sets User-Agent). Host, Content-Length, Transfer-Encoding and
    // Connection belong to the client and are refused here.
    Headers headers;
    std::string body;  // sent with a Content-Length; a POST always carries one
    std::chrono::milliseconds timeout{0};  // the whole exchange, body included; 0: no limit
    std::shared_ptr<Canceller> cancel;     // optional
};

// An answer whose body is still to be read. Reading streams from the connection; the body is
// closed (and the connection with it) by close() or the destructor.
class Response {
public:
    // What a back end gives for the body: read up to n bytes, 0 at the end.
    struct Body {
        virtual ~Body() = default;
        virtual Res<size_t> read(char* buf, size_t n) = 0;
        virtual void close() = 0;
    };

    int status = 0;
    std::string reason;  // as the server sent it, else the standard phrase (HTTP/2 has none)
    Headers headers;

    explicit Response(std::unique_ptr<Body> body) : body_(std::move(body)) {}
    ~Response();
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    std::string statusLine() const { return http::statusLine(status, reason); }  // "302 Found"

    // Up to n bytes of the body; 0 at its end.
    Res<size_t> read(char* buf, size_t n);
    // The rest of the body, but at most limit+1 bytes: limit+1 bytes read means "too large".
    // A negative limit reads all of it.
    Res<std::string> readAll(int64_t limit);
    // The next line of the body without its line feed (and a carriage return before it);
    // nothing at the end of the body. A line longer than maxLine bytes is an error.
    Res<std::optional<std::string>> readLine(size_t maxLine);
    void close();

private:
    std::unique_ptr<Body> body_;
    std::string pending_;  // read ahead by readLine
    bool ended_ = false;
};

// Sends the request and waits for the answer's status and headers. A time-out is an error of
// kind kTimeout, a cancellation one of kind kCancelled, any other transport failure (a refused
// connection included) a plain error; header fields are checked before anything is sent.
Res<std::unique_ptr<Response>> exchange(const Request& request);

// ---- For the back ends ------------------------------------------------------------------------

using Deadline = std::optional<Instant>;

// Implemented by http_curl.cpp or http_winhttp.cpp; the request is already checked.
Res<std::unique_ptr<Response>> backendExchange(const Request& request, Deadline deadline);

// "GET http://host/path", the front of every error of an exchange.
std::string describe(const Request& request);
Error timeoutError(const std::string& what, std::chrono::milliseconds timeout);
Error cancelError(const std::string& what);
// Parses one header line of an answer into the headers ("Name: value"; a folded line continues
// the last value); a status line is not a header line.
void parseHeaderLine(std::string_view line, Headers& headers);
// Parses a status line "HTTP/1.1 302 Found" (or "HTTP/2 200"); false when it is none.
bool parseStatusLine(std::string_view line, int& status, std::string& reason);
// Whether a URL's host is a loopback name or address: no proxy is ever used for it.
bool loopbackHost(std::string_view url);

}  // namespace http
