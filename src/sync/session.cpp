#include "sync/session.h"

#include "core/logging.h"

Context Context::make(std::optional<Instant> deadline) {
    Context c;
    c.cancel = std::make_shared<http::Canceller>();
    c.done = std::make_shared<Signal>();
    c.deadline = deadline;
    auto done = c.done;
    c.cancel->watch([done] { done->close(); });
    return c;
}

Context Context::child() const {
    Context c;
    c.cancel = http::Canceller::child(cancel);
    c.done = std::make_shared<Signal>();
    c.deadline = deadline;
    auto done = c.done;
    c.cancel->watch([done] { done->close(); });
    return c;
}

void Context::end() const {
    if (cancel) cancel->cancel();
}

bool Context::ended() const {
    if (cancel && cancel->cancelled()) return true;
    return deadline && Clocktime::now() >= *deadline;
}

bool Context::sleep(Duration d, Clock& clock) const {
    return waitAny({done.get()}, clock.now() + d, clock) == -1;
}

Res<Session::Answer> Session::request(const std::string& method, const std::string& path, const std::string* body,
                                      const http::Headers* headers, std::chrono::milliseconds timeout) const {
    return request(method, path, body ? std::string(*body) : std::string(), headers, timeout);
}

Res<Session::Answer> Session::request(const std::string& method, const std::string& path, std::string&& body,
                                      const http::Headers* headers, std::chrono::milliseconds timeout) const {
    if (Error err = checkServer(link.server)) return err;
    http::Request req;
    req.method = method;
    req.url = link.server + path;
    if (headers) req.headers = *headers;
    req.body = std::move(body);
    req.headers.set("Authorization", "Bearer " + link.token);
    req.headers.set("User-Agent", service->agent);
    req.cancel = ctx.cancel;
    req.timeout = timeout;
    if (ctx.deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - Clocktime::now());
        if (left < std::chrono::milliseconds(1)) left = std::chrono::milliseconds(1);
        if (timeout.count() == 0 || left < timeout) req.timeout = left;
    }
    auto answer = http::exchange(req);
    note(answer.ok() ? answer.value.get() : nullptr, answer.err);
    if (!answer.ok()) return answer.err;
    if (answer.value->status == 401) {
        answer.value->close();
        return errUnauthorized();
    }
    return answer;
}

Res<Session::Answer> Session::send(const std::string& path, const Json& value, std::chrono::milliseconds timeout) const {
    http::Headers h;
    h.set("Content-Type", "application/json");
    return request("POST", path, dumpJson(value), &h, timeout);
}

Res<Session::Answer> Session::test() const {
    const auto limit = std::chrono::seconds(20);
    if (service->probe) return send(service->check, *service->probe, limit);
    return request("GET", service->check, nullptr, nullptr, limit);
}

Error Session::post(const std::string& path, const Json& value, Json* answer) const {
    auto sent = send(path, value, std::chrono::seconds(60));
    if (!sent.ok()) return sent.err;
    http::Response& r = *sent.value;  // closed with its owner on every way out
    if (!answer) {
        if (r.status < 300) return {};
        return Error(r.statusLine());
    }
    if (r.status != 200) return Error(r.statusLine());
    const int64_t limit = 1048576;
    auto body = r.readAll(limit);
    if (!body.ok()) return body.err;
    if ((int64_t)body.value.size() > limit) return Error("the answer is too large");
    auto j = parseJson(body.value);
    if (!j.ok()) return j.err;
    *answer = std::move(j.value);
    return {};
}

void Session::note(const http::Response* answer, const Error& err) const {
    if (!kept || ctx.ended()) return;
    std::string trouble;
    if (err || !answer) trouble = "cannot be reached";
    else if (answer->status >= 500 && answer->status <= 599) trouble = format("answers with an error, %d", answer->status);
    std::lock_guard<std::mutex> lock(service->mu);
    service->answered = std::chrono::system_clock::now();
    service->trouble = trouble;
}

void Session::logError(const Error& err) const {
    if (!err || ctx.ended()) return;
    logf("%s: %v", service->name, err);
}

DataTarget Session::target() const { return DataTarget{wow, service->data, current}; }
