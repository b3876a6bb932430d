#include "sync/mcp.h"

#include <thread>

#include "base/builtins.h"
#include "core/config.h"
#include "platform/stdio.h"
#include "platform/sys.h"
#include "platform/zone.h"
#include "sync/services.h"

namespace {

constexpr auto kSiteTimeout = std::chrono::seconds(120);
const char kNoLonger[] = "the site no longer accepts MorvForge (disconnected, or the owner password changed)";

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// At most limit bytes of the body; a longer one is cut there.
Res<std::string> readCut(http::Response& answer, size_t limit) {
    auto body = answer.readAll((int64_t)limit);
    if (!body.ok()) return body.err;
    if (body.value.size() > limit) body.value.resize(limit);
    return body;
}

}  // namespace

McpServer::McpServer(Session session, std::string zone, McpIo io)
    : session_(std::move(session)), zone_(std::move(zone)), io_(std::move(io)) {}

void McpServer::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(outMu_);
    (void)io_.write(line);
}

void McpServer::serve() {
    mcp::LineReader reader(io_.read);
    while (auto line = reader.next()) {
        if (line->tooLong) {
            write(mcp::errorLine("null", {mcp::kParseError, "parse error"}));
            continue;
        }
        std::string text = mcp::repairUtf8(trim(line->text));
        if (text.empty()) continue;
        auto message = mcp::parseMessage(text);
        if (!message.ok()) {
            write(mcp::errorLine("null", {mcp::kParseError, "parse error"}));
            continue;
        }
        if (!message.value.request()) continue;
        // Only these two read their params; a large one need not wait with a request that has none.
        if (message.value.method != "initialize" && message.value.method != "tools/call") message.value.params.clear();
        start(std::move(message.value));
    }
    std::unique_lock<std::mutex> lock(runMu_);
    runCv_.wait(lock, [&] { return running_ == 0; });
}

void McpServer::start(mcp::Message message) {
    {
        std::unique_lock<std::mutex> lock(runMu_);
        runCv_.wait(lock, [&] { return running_ < mcp::kMaxInFlight; });
        running_++;
    }
    auto task = [this, m = std::move(message)] {
        reply(m.id, handle(m.method, m.params));
        std::lock_guard<std::mutex> lock(runMu_);
        running_--;
        runCv_.notify_all();
    };
    try {
        std::thread(task).detach();
    } catch (const std::system_error&) {
        task();  // no thread to be had: answer it on the reading task
    }
}

McpServer::Outcome McpServer::handle(const std::string& method, std::string_view params) {
    if (method == "initialize") return {mcp::initializeResult(mcp::chooseVersion(params), kVersion), {}};
    if (method == "ping") return {"{}", {}};
    if (method == "tools/list") {
        auto tools = toolList();
        if (!tools.ok()) return {{}, mcp::RpcError{mcp::kInternalError, tools.err.message()}};
        return {mcp::toolsResult(tools.value), {}};
    }
    if (method == "tools/call") {
        auto p = mcp::parseCall(params);
        if (!p.ok()) return {{}, mcp::RpcError{mcp::kInvalidParams, p.err.message()}};
        auto [text, failed] = call(p.value.name, p.value.arguments);
        return {mcp::callResult(text, failed), {}};
    }
    return {{}, mcp::RpcError{mcp::kMethodNotFound, "method not found: " + method}};
}

void McpServer::reply(std::string_view id, const Outcome& outcome) {
    // Every part of the line is written by the bridge's own encoder, which cannot fail: texts
    // are repaired and the raw values were checked when they came in.
    write(outcome.error ? mcp::errorLine(id, *outcome.error) : mcp::resultLine(id, outcome.result));
}

Res<std::string> McpServer::toolList() {
    std::lock_guard<std::mutex> lock(toolMu_);
    if (tools_) return *tools_;
    auto answer = fetch("GET", session_.service->check, nullptr);
    if (!answer.ok()) {
        if (answer.err.is(kUnauthorized)) return Error(kNoLonger);
        return errorf("could not reach %s", session_.link.server);
    }
    auto body = readCut(*answer.value, mcp::kToolListLimit);
    if (!body.ok()) return body.err;
    if (answer.value->status != 200) return Error(mcp::siteError(answer.value->statusLine(), body.value));
    auto list = mcp::toolListJson(body.value);
    if (!list.ok()) return list.err;
    tools_ = list.value;
    return list.value;
}

std::pair<std::string, bool> McpServer::call(const std::string& name, const std::string& arguments) {
    std::string body = arguments.empty() || arguments == "null" ? "{}" : arguments;
    if (Error err = mcp::checkToolName(name)) return {err.message(), true};
    auto answer = fetch("POST", session_.service->check + "/" + mcp::pathEscape(name), &body);
    if (!answer.ok()) {
        if (answer.err.is(kUnauthorized)) return {kNoLonger, true};
        return {"Could not reach " + session_.link.server + "; try again in a moment.", true};
    }
    auto text = readCut(*answer.value, mcp::kCallLimit);
    if (!text.ok()) return {"The answer from " + session_.link.server + " broke off; try again.", true};
    if (answer.value->status != 200) return {mcp::siteError(answer.value->statusLine(), text.value), true};
    return {std::string(trim(text.value)), false};
}

Res<Session::Answer> McpServer::fetch(const std::string& method, const std::string& path, const std::string* body) {
    http::Headers h;
    h.set("Content-Type", "application/json");
    h.set("X-Morvbid-UTC-Offset", std::to_string(sys::zoneOffsetNow()));
    if (!zone_.empty()) h.set("X-Morvbid-TZ", zone_);
    return session_.request(method, path, body, &h, kSiteTimeout);
}

std::string localZone() {
    std::string tz;
    if (!sys::getEnv("TZ", tz)) return {};
    if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
    if (tz.empty() || !mcp::zoneNameShape(tz) || !sys::knownZone(tz)) return {};
    return tz;
}

Error runMCP(const std::vector<std::string>& args) {
    if (!args.empty()) return Error("mcp takes no further argument");
    auto root = sys::configRoot();
    if (!root.ok()) return root.err;
    auto cfg = loadConfig(sys::join(root.value, "morvforge"));
    Config settings;
    if (cfg.ok()) settings = cfg.value;
    else if (!cfg.err.is(kNotExist)) return cfg.err;
    if (!settings.morvbid || settings.morvbid->server.empty() || settings.morvbid->token.empty())
        return Error("MorvForge is not linked to morvbid yet; connect it first");
    if (Error err = checkServer(settings.morvbid->server)) return err;

    auto services = newServices();
    Service* morvbid = nullptr;
    for (const auto& s : services)
        if (s->name == "morvbid") morvbid = s.get();
    Session session;
    session.service = morvbid;
    session.ctx = Context::make();
    session.link = *settings.morvbid;
    session.kept = false;

    sys::rawStdio();
    McpIo io{[](char* buf, size_t n) { return sys::readStdinSome(buf, n); },
             [](std::string_view bytes) { return sys::writeStdout(bytes); }};
    McpServer server(std::move(session), localZone(), std::move(io));
    server.serve();
    return {};
}
