// The loopback HTTP/1.1 server: the accept loop, one task per connection, the request reader
// with its caps and time-outs, and the graceful shutdown.
#include "platform/httpserver.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/net.h"

namespace http {

namespace {

constexpr auto kLinger = std::chrono::milliseconds(500);  // reading what the client still sends
constexpr size_t kLingerBytes = 256 * 1024;
constexpr size_t kMaxLeadingBlankLines = 4;

bool tokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return tokenChar((unsigned char)c); });
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Why a request is refused: the status of the answer, or none when the connection is just closed.
struct Refusal {
    int status = 0;  // 0: close without an answer
    std::string text;
};

// Reads one request from the connection into req; a refusal when it cannot be served.
class Reader {
public:
    Reader(net::Socket& sock, const ServerOptions& opt) : sock_(sock), opt_(opt) {}

    std::optional<Refusal> read(ServerRequest& req);

private:
    // Reads more bytes before the deadline; a refusal when none come.
    std::optional<Refusal> fill(net::Deadline deadline, bool inHeaders);
    // The next line (without its line end) from the buffer, reading more as needed; the cap
    // counts the line without its end.
    std::optional<Refusal> line(std::string& out, size_t cap, int capStatus, net::Deadline deadline);

    net::Socket& sock_;
    const ServerOptions& opt_;
    std::string buf_;
    size_t at_ = 0;
    bool any_ = false;  // a byte arrived
};

std::optional<Refusal> Reader::fill(net::Deadline deadline, bool inHeaders) {
    char chunk[4096];
    auto r = sock_.read(chunk, sizeof chunk, deadline);
    if (!r.ok()) {
        // A client that sent part of a request and went silent learns why it is cut off.
        if (r.err.is(kTimeout) && any_) return Refusal{408, ""};
        return Refusal{};
    }
    if (r.value == 0) {
        // The client closed its side before the request was whole.
        if (any_ && inHeaders) return Refusal{400, "the request ended early"};
        return Refusal{};
    }
    any_ = true;
    buf_.append(chunk, r.value);
    return std::nullopt;
}

std::optional<Refusal> Reader::line(std::string& out, size_t cap, int capStatus, net::Deadline deadline) {
    size_t scanned = at_;
    for (;;) {
        size_t nl = buf_.find('\n', scanned);
        if (nl != std::string::npos) {
            size_t end = nl;
            if (end > at_ && buf_[end - 1] == '\r') end--;
            if (end - at_ > cap) return Refusal{capStatus, ""};
            out.assign(buf_, at_, end - at_);
            at_ = nl + 1;
            return std::nullopt;
        }
        scanned = buf_.size();
        if (buf_.size() - at_ > cap + 1) return Refusal{capStatus, ""};
        if (auto f = fill(deadline, true)) return f;
    }
}

std::optional<Refusal> Reader::read(ServerRequest& req) {
    auto headerDeadline = Clocktime::now() + opt_.readHeaderTimeout;

    // The request line; a few blank lines before it are tolerated, as clients may send them.
    std::string start;
    for (size_t blank = 0;; blank++) {
        if (auto r = line(start, opt_.maxRequestLine, 414, headerDeadline)) return r;
        if (!start.empty()) break;
        if (blank >= kMaxLeadingBlankLines) return Refusal{400, "no request line"};
    }
    for (unsigned char c : start)
        if (c < 0x20 || c == 0x7f) return Refusal{400, "the request line holds a control character"};
    size_t sp1 = start.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : start.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || start.find(' ', sp2 + 1) != std::string::npos)
        return Refusal{400, "the request line is malformed"};
    req.method = start.substr(0, sp1);
    req.target = start.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = start.substr(sp2 + 1);
    if (!isToken(req.method)) return Refusal{400, "the method is not valid"};
    if (req.target.empty() || req.target[0] != '/') return Refusal{400, "the request target is not a path"};
    for (unsigned char c : req.target)
        if (c >= 0x80) return Refusal{400, "the request target is not valid"};
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
        bool http = req.version.size() == 8 && req.version.compare(0, 5, "HTTP/") == 0 && std::isdigit((unsigned char)req.version[5]) &&
                    req.version[6] == '.' && std::isdigit((unsigned char)req.version[7]);
        if (http) return Refusal{505, ""};
        return Refusal{400, "the protocol version is not valid"};
    }
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);

    // The header block, up to and with the blank line that ends it.
    size_t headerStart = at_;
    for (;;) {
        size_t used = at_ - headerStart;
        if (used > opt_.maxHeaderBytes) return Refusal{431, ""};
        std::string h;
        if (auto r = line(h, opt_.maxHeaderBytes - used, 431, headerDeadline)) return r;
        if (at_ - headerStart > opt_.maxHeaderBytes) return Refusal{431, ""};
        if (h.empty()) break;
        if (h[0] == ' ' || h[0] == '\t') return Refusal{400, "folded header lines are not accepted"};
        size_t colon = h.find(':');
        if (colon == std::string::npos) return Refusal{400, "a header line has no colon"};
        std::string_view name(h.data(), colon);
        if (!isToken(name)) return Refusal{400, "a header name is not valid"};
        std::string_view value = trimOws(std::string_view(h).substr(colon + 1));
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7f) return Refusal{400, "a header value holds a control character"};
        if (req.headers.fields().size() >= opt_.maxHeaders) return Refusal{431, ""};
        req.headers.add(std::string(name), std::string(value));
    }

    auto hosts = req.headers.values("Host");
    if (hosts.size() > 1 || (hosts.empty() && req.version == "HTTP/1.1")) return Refusal{400, "the request needs one Host header"};
    if (req.headers.has("Transfer-Encoding")) return Refusal{501, "request bodies need a Content-Length"};

    uint64_t length = 0;
    auto lengths = req.headers.values("Content-Length");
    for (size_t i = 0; i < lengths.size(); i++) {
        const std::string& v = lengths[i];
        if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return Refusal{400, "the Content-Length is not valid"};
        // Longer than any body this server takes; stoull would overflow.
        uint64_t n = v.size() > 18 ? UINT64_MAX : std::stoull(v);
        if (i > 0 && n != length) return Refusal{400, "the Content-Length is given twice"};
        length = n;
    }
    bool tooLarge = length > opt_.maxBody;
    if (tooLarge && !opt_.handleOversized) return Refusal{413, ""};

    if (auto expect = req.headers.find("Expect")) {
        if (!equalFold(*expect, "100-continue")) return Refusal{417, ""};
        // The client waits for this before it sends the body; an oversized one is never asked for.
        if (length > 0 && !tooLarge && buf_.size() == at_) {
            if (sock_.write("HTTP/1.1 100 Continue\r\n\r\n", Clocktime::now() + opt_.writeTimeout)) return Refusal{};
        }
    }
    req.peer = sock_.peer();
    if (tooLarge) {
        req.bodyTooLarge = true;
        return std::nullopt;
    }

    auto bodyDeadline = Clocktime::now() + opt_.readBodyTimeout;
    while (buf_.size() - at_ < length) {
        if (auto f = fill(bodyDeadline, false)) return f;
    }
    req.body.assign(buf_, at_, (size_t)length);
    return std::nullopt;
}

std::string plainText(int status, const std::string& text) {
    return (text.empty() ? statusLine(status, "") : text) + "\n";
}

// The answer's bytes: status line, the handler's headers and the server's own, the body.
std::string render(const ServerRequest* req, ServerResponse resp) {
    bool valid = resp.status >= 200 && resp.status <= 999;
    for (const auto& [name, value] : resp.headers.fields())
        if (checkField(name, value)) valid = false;
    for (unsigned char c : resp.reason)
        if (c < 0x20 || c == 0x7f) valid = false;
    if (!valid) {
        resp = ServerResponse{500, "", {}, plainText(500, "")};
        resp.headers.set("Content-Type", "text/plain; charset=utf-8");
    }
    // The space after the code stays even without a phrase, as the status line's grammar asks.
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                      (resp.reason.empty() ? reasonPhrase(resp.status) : resp.reason) + "\r\n";
    for (const auto& [name, value] : resp.headers.fields()) {
        if (equalFold(name, "Content-Length") || equalFold(name, "Connection") || equalFold(name, "Transfer-Encoding"))
            continue;
        out += name + ": " + value + "\r\n";
    }
    bool noBody = resp.status == 204 || resp.status == 304;
    if (!noBody) out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!noBody && !(req && req->method == "HEAD")) out += resp.body;
    return out;
}

}  // namespace

struct Server::State {
    ServerOptions opt;
    Handler handler;
    net::Listener listener;

    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool acceptEnded = false;
    bool stopping = false;
    bool shut = false;
    int active = 0;
    uint64_t nextId = 1;
    std::map<uint64_t, std::shared_ptr<net::Socket>> conns;
};

namespace {

void serveConnection(const std::shared_ptr<Server::State>& st, uint64_t id, const std::shared_ptr<net::Socket>& sock) {
    ServerRequest req;
    Reader reader(*sock, st->opt);
    std::optional<Refusal> refused = reader.read(req);
    std::string answer;
    if (refused) {
        if (refused->status != 0) {
            ServerResponse r{refused->status, "", {}, plainText(refused->status, refused->text)};
            r.headers.set("Content-Type", "text/plain; charset=utf-8");
            answer = render(nullptr, std::move(r));
        }
    } else {
        ServerResponse resp;
        try {
            resp = st->handler(req);
        } catch (...) {
            resp = ServerResponse{500, "", {}, plainText(500, "")};
            resp.headers.set("Content-Type", "text/plain; charset=utf-8");
        }
        answer = render(&req, std::move(resp));
    }
    if (!answer.empty() && !sock->write(answer, Clocktime::now() + st->opt.writeTimeout)) {
        // Read what the client still sends, so that closing does not reset the connection
        // before the client has read the answer.
        sock->shutdownWrite();
        auto until = Clocktime::now() + kLinger;
        size_t drained = 0;
        char chunk[4096];
        while (drained < kLingerBytes) {
            auto r = sock->read(chunk, sizeof chunk, until);
            if (!r.ok() || r.value == 0) break;
            drained += r.value;
        }
    }
    std::lock_guard<std::mutex> lock(st->mu);
    sock->close();
    st->conns.erase(id);
    st->active--;
    st->cv.notify_all();
}

void acceptLoop(const std::shared_ptr<Server::State>& st) {
    for (;;) {
        auto s = st->listener.accept();
        if (!s.ok()) {
            {
                std::lock_guard<std::mutex> lock(st->mu);
                if (st->stopping || s.err.is(kCancelled)) break;
            }
            // Out of descriptors or the like: try again shortly rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        auto sock = std::make_shared<net::Socket>(std::move(s.value));
        std::unique_lock<std::mutex> lock(st->mu);
        if (st->stopping) {
            sock->close();
            break;
        }
        if (st->active >= st->opt.maxConnections) {
            sock->close();
            continue;
        }
        uint64_t id = st->nextId++;
        st->conns[id] = sock;
        st->active++;
        lock.unlock();
        try {
            std::thread([st, id, sock] { serveConnection(st, id, sock); }).detach();
        } catch (const std::system_error&) {
            lock.lock();
            sock->close();
            st->conns.erase(id);
            st->active--;
            st->cv.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(st->mu);
    st->acceptEnded = true;
    st->cv.notify_all();
}

}  // namespace

Res<std::unique_ptr<Server>> Server::listen(ServerOptions options, Handler handler) {
    auto l = net::Listener::loopback();
    if (!l.ok()) return l.err;
    std::unique_ptr<Server> s(new Server);
    s->state_ = std::make_shared<State>();
    s->state_->opt = options;
    s->state_->handler = std::move(handler);
    s->state_->listener = std::move(l.value);
    return s;
}

Server::~Server() { shutdown(std::chrono::milliseconds(0)); }

int Server::port() const { return state_->listener.port(); }

std::string Server::address() const { return state_->listener.address(); }

void Server::start() {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->started || state_->stopping) return;
    state_->started = true;
    auto st = state_;
    std::thread([st] { acceptLoop(st); }).detach();
}

bool Server::shutdown(std::chrono::milliseconds grace) {
    auto st = state_;
    std::unique_lock<std::mutex> lock(st->mu);
    if (st->shut) return st->active == 0;
    st->shut = true;
    st->stopping = true;
    auto deadline = Clocktime::now() + grace;
    // Stop accepting at once: wake the accept loop, then close the listening socket, so that a
    // new connection is refused rather than left waiting in the backlog.
    st->listener.abort();
    st->cv.wait(lock, [&] { return !st->started || st->acceptEnded; });
    st->listener.close();
    bool calm = st->cv.wait_until(lock, deadline, [&] { return st->active == 0; });
    if (!calm)
        for (auto& [id, sock] : st->conns) sock->abort();
    return calm;
}

int Server::active() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->active;
}

}  // namespace http
