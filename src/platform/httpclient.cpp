// What the two HTTP back ends and the loopback server share: header fields, reason phrases,
// the checks made before a request leaves, cancellation, and the reading of an answer's body.
#include "platform/httpclient.h"

#include <algorithm>

#include "base/text.h"
#include "base/url.h"

namespace http {

namespace {

// Letters are matched by setting bit 0x20, which folds upper case to lower: 'A' (0x41) becomes
// 0x61. The neighbours stay out, as '[' (0x5b) becomes 0x7b, just past 'z', and bytes of 0x80 and
// up land above the range too.
bool tokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// The result is a view into the caller's text, so it lives no longer than that text. Line ends are
// cut from the back only.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Whole seconds print as seconds and anything else as milliseconds, so nothing is rounded: 2000
// gives "2s", 1500 gives "1500ms".
std::string durationText(std::chrono::milliseconds d) {
    auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

}  // namespace

// ---- Headers ----------------------------------------------------------------------------------

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

// The new field goes to the end of the list; it does not take the place of the one it replaces.
void Headers::set(const std::string& name, std::string value) {
    remove(name);
    add(name, std::move(value));
}

void Headers::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalFold(f.first, name); }),
                  fields_.end());
}

void Headers::extendLast(std::string_view more) {
    if (fields_.empty() || more.empty()) return;
    auto& value = fields_.back().second;
    // The joining space is left out when the value is still empty, so a field whose text starts on
    // its folded line gets no leading blank.
    if (!value.empty()) value += ' ';
    value += more;
}

bool Headers::has(std::string_view name) const { return find(name).has_value(); }

std::optional<std::string> Headers::find(std::string_view name) const {
    for (const auto& f : fields_)
        if (equalFold(f.first, name)) return f.second;
    return std::nullopt;
}

// An absent field and one with an empty value look the same here; has() or find() tells them
// apart.
std::string Headers::get(std::string_view name) const { return find(name).value_or(""); }

std::vector<std::string> Headers::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_)
        if (equalFold(f.first, name)) out.push_back(f.second);
    return out;
}

// ---- Status texts and field checks ------------------------------------------------------------

std::string reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // A code without an entry, such as 599, yields the empty string, which statusLine() relies
        // on to print the bare number.
        default: return "";
    }
}

std::string statusLine(int status, std::string_view reason) {
    std::string r(reason.empty() ? reasonPhrase(status) : std::string(reason));
    // The space is added only before a phrase, so 599 without a reason gives "599" with no
    // trailing blank.
    return r.empty() ? std::to_string(status) : std::to_string(status) + " " + r;
}

Error checkField(std::string_view name, std::string_view value) {
    bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return tokenChar((unsigned char)c); });
    if (!token) return errorf("the header name %q is not valid", name);
    // The bytes are taken as unsigned so that those of 0x80 and up pass; as signed chars they
    // could be negative and fail the test against 0x20. Refusing CR and LF keeps a value from
    // ending its header line early.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return errorf("the header %s holds a control character in its value", name);
    return {};
}

// ---- Cancellation -----------------------------------------------------------------------------

Canceller::~Canceller() {
    // The parent may already be gone, in which case lock() gives null and there is nothing to take
    // back. Otherwise the hook is removed, so that dead children do not pile up in a long-lived
    // parent.
    if (auto p = parent_.lock()) p->unwatch(parentKey_);
}

void Canceller::cancel() {
    // The lock is held while the hooks run. It has to be recursive because a hook may call back
    // into this object on the same thread, for instance when it drops the last reference to a
    // child whose destructor calls unwatch().
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (cancelled_) return;
    // Set before the hooks run: a nested cancel() then returns at once, and a watch() made from
    // inside a hook runs its function directly.
    cancelled_ = true;
    // Each hook leaves the table before it runs, so a hook that unwatches (or ends a child that
    // unwatches) finds the table consistent.
    while (!hooks_.empty()) {
        auto fn = std::move(hooks_.begin()->second);
        hooks_.erase(hooks_.begin());
        fn();
    }
}

bool Canceller::cancelled() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return cancelled_;
}

uint64_t Canceller::watch(std::function<void()> fn) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    uint64_t key = next_++;
    // The flag is tested and the hook stored under one lock, so a cancel() from another thread
    // cannot fall between the two and miss the hook. When already cancelled, fn runs before the
    // caller has its key, and a later unwatch() with that key finds nothing to erase.
    if (cancelled_) fn();
    else hooks_.emplace(key, std::move(fn));
    return key;
}

void Canceller::unwatch(uint64_t key) {
    // While another thread is in cancel(), this waits until its hooks have finished. Afterwards
    // the caller may free what its hook refers to, unless it is calling from within that hook.
    std::lock_guard<std::recursive_mutex> lock(mu_);
    hooks_.erase(key);
}

std::shared_ptr<Canceller> Canceller::child(const std::shared_ptr<Canceller>& parent) {
    auto c = std::make_shared<Canceller>();
    if (!parent) return c;
    // The parent's table gets only a weak reference; a shared one would keep every child alive
    // until the parent was cancelled or destroyed.
    std::weak_ptr<Canceller> weak = c;
    c->parent_ = parent;
    // If the parent is already cancelled, watch() runs the hook at once and the child is returned
    // cancelled.
    c->parentKey_ = parent->watch([weak] {
        if (auto k = weak.lock()) k->cancel();
    });
    return c;
}

// ---- The answer's body ------------------------------------------------------------------------

Response::~Response() { close(); }

void Response::close() {
    if (body_) body_->close();
    // Dropping the body makes a second close() harmless, the destructor's included. Bytes already
    // in pending_ can still be read; after them the reads report the end.
    body_.reset();
}

Res<size_t> Response::read(char* buf, size_t n) {
    // Bytes that readLine() fetched beyond its line come first, so the two calls can be mixed
    // without losing data. They are handed out alone, without topping up from the connection: with
    // 5 bytes pending and n of 100 the result is 5. Pass n of at least 1, since 0 means the end.
    if (!pending_.empty()) {
        size_t k = std::min(n, pending_.size());
        std::copy(pending_.begin(), pending_.begin() + (ptrdiff_t)k, buf);
        pending_.erase(0, k);
        return k;
    }
    if (ended_ || !body_) return size_t(0);
    auto r = body_->read(buf, n);
    // Remembers the end so that the back end is not asked again. An error does not set it.
    if (r.ok() && r.value == 0) ended_ = true;
    return r;
}

Res<std::string> Response::readAll(int64_t limit) {
    std::string out;
    char buf[16384];
    for (;;) {
        size_t want = sizeof buf;
        if (limit >= 0) {
            // With a limit of 10 and 8 bytes held, room is 3, so the result stops at 11 bytes.
            // Each read is capped by room, so the unsigned subtraction cannot wrap, and even the
            // largest int64_t limit leaves space for the added 1.
            uint64_t room = (uint64_t)limit + 1 - out.size();
            if (room == 0) return out;
            want = (size_t)std::min<uint64_t>(want, room);
        }
        auto r = read(buf, want);
        // What arrived before the failure is returned along with the error.
        if (!r.ok()) return Res<std::string>(std::move(out), r.err);
        if (r.value == 0) return out;
        out.append(buf, r.value);
    }
}

Res<std::optional<std::string>> Response::readLine(size_t maxLine) {
    // Marks how much of pending_ is known to hold no line feed, so a long line arriving in pieces
    // is not searched from its start each time.
    size_t scanned = 0;
    for (;;) {
        size_t nl = pending_.find('\n', scanned);
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Needed although growth is checked below: one read may bring a whole overlong line
            // together with its line feed.
            if (line.size() > maxLine) return errorf("a line of the answer is longer than %d bytes", maxLine);
            return std::optional<std::string>(std::move(line));
        }
        scanned = pending_.size();
        // One byte of room for a carriage return that a line feed may still follow.
        if (pending_.size() > maxLine + 1) return errorf("a line of the answer is longer than %d bytes", maxLine);
        // At the end of the body, leftover bytes form a last line without a line feed. Its length
        // is tested again because of the spare byte: with maxLine of 10, 11 bytes pass the check
        // above but are refused here.
        if (ended_ || !body_) {
            if (pending_.empty()) return std::optional<std::string>();
            std::string line = std::move(pending_);
            pending_.clear();
            if (line.size() > maxLine) return errorf("a line of the answer is longer than %d bytes", maxLine);
            return std::optional<std::string>(std::move(line));
        }
        char buf[8192];
        auto r = body_->read(buf, sizeof buf);
        if (!r.ok()) return r.err;
        if (r.value == 0) ended_ = true;
        // One read may bring several lines; the surplus stays for later calls. At the end nothing
        // is appended, and the next round takes the branch for the ended body.
        pending_.append(buf, r.value);
    }
}

// ---- The exchange -----------------------------------------------------------------------------

std::string describe(const Request& request) { return request.method + " " + request.url; }

Error timeoutError(const std::string& what, std::chrono::milliseconds timeout) {
    return Error(what + ": no complete answer within " + durationText(timeout), {&kTimeout});
}

Error cancelError(const std::string& what) { return Error(what + ": cancelled", {&kCancelled}); }

void parseHeaderLine(std::string_view line, Headers& headers) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) return;
    // Tested before the colon is looked for, since a folded line may hold a colon of its own.
    if ((line.front() == ' ' || line.front() == '\t')) {
        headers.extendLast(trim(line));
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

// The outputs are written only on success; on false they keep their former values.
bool parseStatusLine(std::string_view line, int& status, std::string& reason) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.substr(0, 5) != "HTTP/") return false;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view rest = line.substr(sp + 1);
    if (rest.size() < 3) return false;
    int code = 0;
    for (int i = 0; i < 3; i++) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        code = code * 10 + (rest[i] - '0');
    }
    // The code must be exactly three digits: "HTTP/1.1 2000" is refused, while "HTTP/2 200" passes
    // with an empty reason.
    if (rest.size() > 3 && rest[3] != ' ') return false;
    status = code;
    reason = rest.size() > 4 ? std::string(trim(rest.substr(4))) : std::string();
    return true;
}

bool loopbackHost(std::string_view url) {
    auto u = parseUrl(url);
    if (!u.ok()) return false;
    std::string host = u.value.hostname();
    // The whole name is compared, so "localhost.example" does not match as localhost. An address
    // that cannot be parsed counts as not loopback.
    return equalFold(host, "localhost") || isLoopbackAddress(host);
}

Res<std::unique_ptr<Response>> exchange(const Request& request) {
    const std::string what = describe(request);
    for (char c : request.method)
        if (!tokenChar((unsigned char)c)) return errorf("%s: the method %q is not valid", what, request.method);
    // The loop above passes an empty method, as it has no character to object to, so this case
    // needs its own test.
    if (request.method.empty()) return Error(what + ": no method");
    // A space or line break here would split the request line. This runs before parsing, so
    // parseUrl() sees none of these bytes.
    for (unsigned char c : request.url)
        if (c <= 0x20 || c == 0x7f) return errorf("%q is not a valid address: it holds a space or a control character", request.url);
    auto u = parseUrl(request.url);
    if (!u.ok()) return errorf("%q is not a valid address: %w", request.url, u.err);
    if (u.value.scheme != "http" && u.value.scheme != "https")
        return errorf("%q is not a valid address: only http and https are supported", request.url);
    if (u.value.hostname().empty()) return errorf("%q is not a valid address: it names no host", request.url);
    for (const auto& [name, value] : request.headers.fields()) {
        if (Error e = checkField(name, value)) return errorf("%s: %w", what, e);
        // Compared without regard to case, so "host" is refused as well as "Host".
        for (const char* own : {"Host", "Content-Length", "Transfer-Encoding", "Connection"})
            if (equalFold(name, own)) return errorf("%s: the header %s is the client's own and cannot be set", what, name);
    }
    // An exchange cancelled beforehand ends here, without reaching the back end.
    if (request.cancel && request.cancel->cancelled()) return cancelError(what);
    Deadline deadline;
    // The time-out becomes one fixed moment, so connecting, waiting and reading the body share a
    // single allowance instead of each getting a fresh one. Zero or a negative time-out leaves the
    // deadline empty, meaning no limit.
    if (request.timeout.count() > 0) deadline = Clocktime::now() + request.timeout;
    return backendExchange(request, deadline);
}

}  // namespace http
