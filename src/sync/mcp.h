// The MCP bridge: `morvforge mcp` serves one AI assistant on standard input and output (JSON-RPC
// 2.0, one message a line) and forwards the listing and calling of tools to the Morvbid site under
// the player's link. It claims no instance, writes no log and changes no settings.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "sync/mcpproto.h"
#include "sync/session.h"

// The bridge's two ends: the process's standard input and output in a real run, pipes of a test.
struct McpIo {
    mcp::LineReader::Source read;
    std::function<Error(std::string_view)> write;
};

class McpServer {
public:
    struct Outcome {
        std::string result;  // raw JSON, when there is no error
        std::optional<mcp::RpcError> error;
    };

    // The session's context never ends and it is not the supervisor's; zone empty: no zone header.
    McpServer(Session session, std::string zone, McpIo io);

    // Serves until the input ends, then waits until every request is answered.
    void serve();
    Outcome handle(const std::string& method, std::string_view params);
    // Writes one answer line; write failures are ignored.
    void reply(std::string_view id, const Outcome& outcome);
    Res<std::string> toolList();
    // The text of the site's answer, and whether it is a failure.
    std::pair<std::string, bool> call(const std::string& name, const std::string& arguments);
    Res<Session::Answer> fetch(const std::string& method, const std::string& path, const std::string* body);

private:
    void write(const std::string& line);
    void start(mcp::Message message);

    Session session_;
    std::string zone_;
    McpIo io_;
    std::mutex outMu_;
    std::mutex toolMu_;
    std::optional<std::string> tools_;  // the compacted list after the first good fetch
    std::mutex runMu_;
    std::condition_variable runCv_;
    int running_ = 0;
};

// The zone named by TZ (one leading ":" removed) when it exists; else empty.
std::string localZone();
// `morvforge mcp` with the arguments after "mcp": checks the start, then serves standard input.
Error runMCP(const std::vector<std::string>& args);
