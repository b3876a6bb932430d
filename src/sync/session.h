// One use of a linked service: the one authenticated exchange with a site through which every
// request goes, and the record of how the site answered for the health checks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updates/addondata.h"
#include "base/chan.h"
#include "core/config.h"
#include "base/errors.h"
#include "platform/httpclient.h"
#include "base/json.h"
#include "sync/service.h"

// What ends a session's work: a cancellation that ends every request and wait made under it,
// and, for the link test, a deadline.
struct Context {
    std::shared_ptr<http::Canceller> cancel;
    std::shared_ptr<Signal> done;     // closed with the cancellation, so waits can take it
    std::optional<Instant> deadline;  // by the steady clock

    static Context make(std::optional<Instant> deadline = std::nullopt);
    // Ends with this context, and may also be ended alone.
    Context child() const;
    void end() const;
    bool ended() const;
    // Waits for the duration by the clock; false when the context ended first.
    bool sleep(Duration d, Clock& clock) const;
};

struct Session {
    using Answer = std::unique_ptr<http::Response>;

    Service* service = nullptr;  // owned by the service list, which lives as long as the program
    Context ctx;
    std::string wow;  // the _forever_ folder
    Account link;
    bool kept = false;  // the supervisor's session: only its answers count for health
    std::function<bool()> current;  // the folder and link are still the configured ones; may be empty
    Clock* clock = &Clock::real();  // the session's timers

    // One exchange with the site. The time-out covers the whole exchange, body included; zero
    // means none. A 401 comes back as errUnauthorized, every other answer as it is.
    Res<Answer> request(const std::string& method, const std::string& path, const std::string* body,
                        const http::Headers* headers, std::chrono::milliseconds timeout) const;
    // The same with a body that the request takes over, so a large upload is never copied.
    Res<Answer> request(const std::string& method, const std::string& path, std::string&& body,
                        const http::Headers* headers, std::chrono::milliseconds timeout) const;
    // POST of a value as JSON.
    Res<Answer> send(const std::string& path, const Json& value, std::chrono::milliseconds timeout) const;
    // The link test: the service's probe posted to its check path, or a GET of it.
    Res<Answer> test() const;
    // POST of a value; with an answer, only a 200 counts and its JSON body (at most 1 MiB) is read.
    Error post(const std::string& path, const Json& value, Json* answer = nullptr) const;
    // Records how the site answered, for the supervisor's session while it is not ending.
    void note(const http::Response* answer, const Error& err) const;
    // Logs "name: error" unless there is none or the session is ending.
    void logError(const Error& err) const;
    // What the data-file writer needs of the session.
    DataTarget target() const;
};
