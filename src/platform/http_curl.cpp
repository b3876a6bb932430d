// The HTTP client on libcurl. Each exchange drives its own multi handle from the thread that
// reads, so the body streams: the write callback pauses the transfer while unread data waits,
// and a cancellation wakes the poll from another thread (curl_multi_wakeup).
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "platform/httpclient.h"

namespace http {

namespace {

constexpr size_t kBuffered = 64 * 1024;  // unread body bytes at which the transfer pauses

Error globalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) return Error(std::string("start libcurl: ") + curl_easy_strerror(result));
    return {};
}

// The connection's socket, made close-on-exec from the start so that no child inherits it.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* a) {
    int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

class CurlBody : public Response::Body {
public:
    CurlBody(const Request& request, Deadline deadline)
        : what_(describe(request)), timeout_(request.timeout), deadline_(deadline), cancel_(request.cancel) {
        errbuf_[0] = 0;
    }
    ~CurlBody() override { close(); }

    Error start(const Request& request);
    // Drives the transfer until the status line and headers are in.
    Error awaitHeaders();
    Res<size_t> read(char* buf, size_t n) override;
    void close() override;

    int status = 0;
    std::string reason;
    Headers headers;

private:
    static size_t onHeader(char* p, size_t size, size_t n, void* self);
    static size_t onWrite(char* p, size_t size, size_t n, void* self);
    // Runs the transfer until ready() or its end; the error of the deadline or the cancellation.
    Error drive(bool (*ready)(CurlBody&));
    Error failure();

    std::string what_;
    std::chrono::milliseconds timeout_;
    Deadline deadline_;
    std::shared_ptr<Canceller> cancel_;
    uint64_t watchKey_ = 0;
    std::string body_;  // the request body: libcurl reads it in place
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* list_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE];
    bool headersDone_ = false;
    std::string buf_;  // received, not yet read
    size_t off_ = 0;
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
};

size_t CurlBody::onHeader(char* p, size_t size, size_t n, void* self) {
    auto* b = static_cast<CurlBody*>(self);
    std::string_view line(p, size * n);
    int code = 0;
    std::string reason;
    if (parseStatusLine(line, code, reason)) {
        // A new status line (after a 1xx answer) starts the header block afresh.
        b->status = code;
        b->reason = std::move(reason);
        b->headers = Headers();
        b->headersDone_ = false;
    } else if (line == "\r\n" || line == "\n") {
        if (b->status >= 200) b->headersDone_ = true;
    } else {
        parseHeaderLine(line, b->headers);
    }
    return size * n;
}

size_t CurlBody::onWrite(char* p, size_t size, size_t n, void* self) {
    auto* b = static_cast<CurlBody*>(self);
    if (b->cancel_ && b->cancel_->cancelled()) return 0;  // ends the transfer with a write error
    if (b->buf_.size() - b->off_ >= kBuffered) {
        b->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this chunk and hands it over again
    }
    if (b->off_ == b->buf_.size()) {
        b->buf_.clear();
        b->off_ = 0;
    }
    b->buf_.append(p, size * n);
    return size * n;
}

Error CurlBody::start(const Request& request) {
    if (Error e = globalInit()) return errorf("%s: %w", what_, e);
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return Error(what_ + ": libcurl could not start an exchange");
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    if (loopbackHost(request.url)) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (timeout_.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, (long)std::min<long long>(timeout_.count(), LONG_MAX));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlBody::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlBody::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    const std::string& m = request.method;
    body_ = request.body;
    if (m == "GET" && body_.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (m == "POST" || !body_.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body_.size());
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
        }
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    bool expect = false, accept = false, contentType = false;
    for (const auto& [name, value] : request.headers.fields()) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list_ = curl_slist_append(list_, line.c_str());
        expect |= equalFold(name, "Expect");
        accept |= equalFold(name, "Accept");
        contentType |= equalFold(name, "Content-Type");
    }
    // No waiting for a "100 Continue" that a server may never send.
    if (!expect) list_ = curl_slist_append(list_, "Expect:");
    if (!accept) list_ = curl_slist_append(list_, "Accept:");
    // libcurl would label a POST body as a form; leave it unlabelled unless the caller says.
    if (!contentType && (m == "POST" || !body_.empty())) list_ = curl_slist_append(list_, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list_);

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Error(what_ + ": libcurl could not start an exchange");
    if (cancel_) {
        CURLM* multi = multi_;
        watchKey_ = cancel_->watch([multi] { curl_multi_wakeup(multi); });
    }
    return {};
}

Error CurlBody::failure() {
    if (cancel_ && cancel_->cancelled()) return cancelError(what_);
    if (result_ == CURLE_OPERATION_TIMEDOUT) return timeoutError(what_, timeout_);
    std::string detail = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(result_));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    return Error(what_ + ": " + detail);
}

Error CurlBody::drive(bool (*ready)(CurlBody&)) {
    while (!ready(*this) && !done_) {
        if (cancel_ && cancel_->cancelled()) return cancelError(what_);
        if (deadline_ && Clocktime::now() >= *deadline_) return timeoutError(what_, timeout_);
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_, &running);
        if (mc != CURLM_OK) return Error(what_ + ": " + curl_multi_strerror(mc));
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        if (ready(*this) || done_) break;
        int wait = 1000;
        if (deadline_) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clocktime::now()).count();
            wait = (int)std::clamp<long long>(ms, 0, 1000);
        }
        mc = curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
        if (mc != CURLM_OK) return Error(what_ + ": " + curl_multi_strerror(mc));
    }
    return {};
}

Error CurlBody::awaitHeaders() {
    if (Error e = drive([](CurlBody& b) { return b.headersDone_; })) return e;
    if (!headersDone_) {
        if (result_ != CURLE_OK) return failure();
        return Error(what_ + ": the server sent no answer");
    }
    if (reason.empty()) reason = reasonPhrase(status);
    return {};
}

Res<size_t> CurlBody::read(char* buf, size_t n) {
    if (!easy_) return Error(what_ + ": the answer is closed");
    if (off_ == buf_.size() && paused_ && !done_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);  // may hand over the held chunk at once
    }
    if (Error e = drive([](CurlBody& b) { return b.off_ < b.buf_.size() || b.paused_; })) return e;
    if (off_ < buf_.size()) {
        size_t k = std::min(n, buf_.size() - off_);
        std::memcpy(buf, buf_.data() + off_, k);
        off_ += k;
        return k;
    }
    if (paused_) return read(buf, n);
    if (result_ != CURLE_OK) return failure();
    return size_t(0);
}

void CurlBody::close() {
    if (cancel_ && watchKey_) cancel_->unwatch(watchKey_);
    watchKey_ = 0;
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (list_) curl_slist_free_all(list_);
    easy_ = nullptr;
    multi_ = nullptr;
    list_ = nullptr;
}

}  // namespace

Res<std::unique_ptr<Response>> backendExchange(const Request& request, Deadline deadline) {
    auto body = std::make_unique<CurlBody>(request, deadline);
    if (Error e = body->start(request)) return e;
    if (Error e = body->awaitHeaders()) return e;
    int status = body->status;
    std::string reason = body->reason;
    Headers headers = std::move(body->headers);
    auto response = std::make_unique<Response>(std::move(body));
    response->status = status;
    response->reason = std::move(reason);
    response->headers = std::move(headers);
    return response;
}

}  // namespace http
