// The MCP bridge: its line reader and message parser as plain values, the server against the test
// site in this process, the real `morvforge mcp` with piped standard input and output, and the
// official MCP TypeScript SDK client driving the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/json.h"
#include "core/config.h"
#include "peers/site.h"
#include "platform/sys.h"
#include "platform/zone.h"
#include "sync/mcp.h"
#include "sync/mcpproto.h"
#include "sync/services.h"
#include "sync/syncfixture.h"
#include "testutil.h"

using namespace std::chrono_literals;

namespace {

// A byte source over a text, handing out at most `chunk` bytes a read.
mcp::LineReader::Source textSource(std::string text, size_t chunk = 1 << 20) {
    // The lambda is not mutable, so the read position has to sit behind a pointer to move on
    // between reads. Copies of the source then share one position and one text.
    auto at = std::make_shared<size_t>(0);
    auto all = std::make_shared<std::string>(std::move(text));
    return [=](char* buf, size_t n) -> Res<size_t> {
        // The smallest of the three limits wins, so a read neither overruns the caller's buffer
        // nor the text. Once all is handed out this gives 0, which the reader takes as the end of
        // input.
        size_t take = std::min({n, chunk, all->size() - *at});
        std::memcpy(buf, all->data() + *at, take);
        *at += take;
        return take;
    };
}

// Drains a reader over the text until next() has no more lines. Buffer and chunk are separate
// arguments so that a case can split a line at the read, at the buffer's end, or at both.
std::vector<mcp::LineReader::Line> readLines(const std::string& text, size_t maxLine, size_t buffer, size_t chunk) {
    mcp::LineReader r(textSource(text, chunk), maxLine, buffer);
    std::vector<mcp::LineReader::Line> out;
    while (auto l = r.next()) out.push_back(*l);
    return out;
}

// Gives the text between line feeds, without them. "a\n\nb" becomes "a", "", "b", while "a\n"
// gives only "a", because a rest after the last line feed counts only when it is not empty. A test
// that counts lines therefore sees empty lines in the middle.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) out.push_back(text.substr(at, lf - at));
    if (at < text.size()) out.push_back(text.substr(at));
    return out;
}

// The id of an answer line as the raw text between "id": and the next member.
std::string rawId(const std::string& line) {
    // This leans on the fixed member order of answer lines, where "jsonrpc" follows the id
    // directly. In {"id":0,"jsonrpc":"2.0",...} the label starts at 1 and the comma is at 7, so
    // one character from 6 is taken. The id is cut out as text because parsing would round
    // 12345678901234567890123 and rewrite -0.5e-7.
    size_t at = line.find(",\"jsonrpc\"");
    size_t from = line.find("\"id\":");
    if (from == std::string::npos || at == std::string::npos) return "?";
    return line.substr(from + 5, at - from - 5);
}

const std::string kTools =
    R"([{"name":"prices","description":"Prices of items","inputSchema":{"type":"object","properties":{"item":{"type":"string"}}}},)"
    R"({"name":"overview","description":"Today's date, your characters & the auction houses","inputSchema":{"type":"object"}}])";

}  // namespace

// ---- The line reader and the message parser --------------------------------------------------------

TEST(McpLines, LinesSplitAtLineFeedsWhateverTheChunksAndLongLinesAreSkippedWhole) {
    // The three sizes vary independently: with buffer 3 and chunk 2, "abcdefgh" has to be put
    // together from at least four reads and more than one buffer. In the row with maximum 5,
    // "12345" passes, "123456" is dropped as a whole, and "ok" shows that reading resumes at the
    // right byte.
    struct Case {
        std::string input;
        size_t maxLine, buffer, chunk;
        std::vector<std::string> want;  // "!" stands for a line that was too long
    } cases[] = {
        {"a\nbc\n", 100, 4, 100, {"a", "bc"}},
        {"a\nbc", 100, 4, 1, {"a", "bc"}},                   // the last line counts without a line feed
        {"\n\nx\n", 100, 2, 3, {"", "", "x"}},
        {"abcdefgh\nij\n", 100, 3, 2, {"abcdefgh", "ij"}},   // a line longer than the buffer
        {"a\r\nb\x1a\n", 100, 64, 64, {"a\r", "b\x1a"}},     // bytes pass unchanged
        {"12345\n123456\nok\n", 5, 2, 3, {"12345", "!", "ok"}},  // exactly the maximum, one more, then on
        {"1234567890123", 5, 4, 4, {"!"}},
        {"", 5, 4, 4, {}},
    };
    for (const auto& c : cases) {
        auto lines = readLines(c.input, c.maxLine, c.buffer, c.chunk);
        std::vector<std::string> got;
        // The text of a line that was too long is not compared. No input holds a "!" itself, so
        // the marker cannot be mistaken for a real line.
        for (const auto& l : lines) got.push_back(l.tooLong ? "!" : l.text);
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.input);
    }
}

TEST(McpMessages, ParseKeepsTheRawIdAndTellsRequestsFromTheRest) {
    // An empty id means that the member is absent, while "null" is an id that was sent as null;
    // neither makes a request. The id is expected as JSON text, so a string keeps its quotes and
    // numbers keep their spelling. Only white space between tokens goes: { "a" : [1, "x y"] }
    // becomes {"a":[1,"x y"]}, with the space inside the string kept.
    struct Case {
        std::string line;
        bool ok;
        std::string id, method;
        bool request;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true, "1", "ping", true},
        {R"({"id":0,"method":"ping"})", true, "0", "ping", true},
        {R"({"id":"","method":"ping"})", true, R"("")", "ping", true},
        {R"({"id":12345678901234567890123,"method":"ping"})", true, "12345678901234567890123", "ping", true},
        {R"({"id":1.50e+3,"method":"ping"})", true, "1.50e+3", "ping", true},
        {R"({"id": { "a" : [1, "x y"] },"method":"ping"})", true, R"({"a":[1,"x y"]})", "ping", true},
        {R"({"id":null,"method":"ping"})", true, "null", "ping", false},
        {R"({"method":"notifications/initialized"})", true, "", "notifications/initialized", false},
        {R"({"id":5,"result":{}})", true, "5", "", false},             // an answer of the client
        {R"({"id":5,"method":null})", true, "5", "", false},
        {R"({"ID":7,"Method":"ping"})", true, "7", "ping", true},       // names match without regard to case
        {R"({"id":1,"id":2,"method":"ping"})", true, "2", "ping", true}, // a later duplicate wins
        {R"({"\u0069d":3,"method":"ping"})", true, "3", "ping", true},
        {R"({"id":1,"method":5})", false, "", "", false},               // members that do not fit
        {R"({"jsonrpc":2,"id":1,"method":"ping"})", false, "", "", false},
        {R"([])", false, "", "", false},
        {R"([{"id":1,"method":"ping"}])", false, "", "", false},        // a batch
        {R"(null)", false, "", "", false},
        {R"("ping")", false, "", "", false},
        {R"(5)", false, "", "", false},
        {R"({"id":1,"method":"ping"} x)", false, "", "", false},
        {R"({"id":1,"method":"ping")", false, "", "", false},
        {R"({"id":01,"method":"ping"})", false, "", "", false},
        {"{\"id\":1,\"method\":\"pi\x01ng\"}", false, "", "", false},
    };
    for (const auto& c : cases) {
        auto m = mcp::parseMessage(c.line);
        ASSERT_EQ(m.ok(), c.ok) << c.line;
        // Rows that must fail stop here, so their empty id and method are only fillers. ASSERT_EQ
        // above makes sure that the row and the parser agree before the value is used.
        if (!m.ok()) continue;
        EXPECT_EQ(m.value.id, c.id) << c.line;
        EXPECT_EQ(m.value.method, c.method) << c.line;
        EXPECT_EQ(m.value.request(), c.request) << c.line;
    }
}

TEST(McpMessages, VersionNegotiationEchoesEachListedVersionAndAnswersAnyOtherWithTheDefault) {
    // Besides versions off the list, the rows cover a version sent as a number, missing params,
    // null, and params that are no object. None of these is an error: initialize still gets an
    // answer, with the default version.
    struct Case {
        std::string params, want;
    } cases[] = {
        {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2024-10-07"})", "2025-06-18"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":20250326})", "2025-06-18"},
        {R"({})", "2025-06-18"},
        {"", "2025-06-18"},
        {"null", "2025-06-18"},
        {"[1]", "2025-06-18"},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::chooseVersion(c.params), c.want) << c.params;
}

TEST(McpMessages, ToolCallParamsNeedANameAndArgumentsNullBecomeAnEmptyObject) {
    // The arguments are compared as text, because they go to the site as the client wrote them.
    // [1, 2] is not an object, yet it passes with its space intact, so judging the arguments is
    // left to the site; only a missing, empty or non-string name is refused here.
    struct Case {
        std::string params;
        bool ok;
        std::string name, arguments;
    } cases[] = {
        {R"({"name":"prices","arguments":{"item":"Linen Cloth"}})", true, "prices", R"({"item":"Linen Cloth"})"},
        {R"({"name":"prices","arguments":null})", true, "prices", "{}"},
        {R"({"name":"prices"})", true, "prices", "{}"},
        {R"({"name":"prices","arguments":[1, 2]})", true, "prices", "[1, 2]"},  // passed on unchanged
        {R"({"name":""})", false, "", ""},
        {R"({"name":5})", false, "", ""},
        {R"({"arguments":{}})", false, "", ""},
        {"null", false, "", ""},
        {"", false, "", ""},
        {"[]", false, "", ""},
    };
    for (const auto& c : cases) {
        auto p = mcp::parseCall(c.params);
        ASSERT_EQ(p.ok(), c.ok) << c.params;
        if (!p.ok()) {
            EXPECT_EQ(p.err.message(), "tools/call needs a tool name");
            continue;
        }
        EXPECT_EQ(p.value.name, c.name);
        EXPECT_EQ(p.value.arguments, c.arguments);
    }
}

TEST(McpMessages, AnswerLinesHaveSortedMembersAndOneLineFeed) {
    // These are byte comparisons on purpose: "error" sorts before "id", and "id" before "jsonrpc"
    // and "result". The rawId helper depends on that order.
    EXPECT_EQ(mcp::resultLine("0", "{}"), "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(mcp::errorLine("null", {-32700, "parse error"}),
              "{\"error\":{\"code\":-32700,\"message\":\"parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");
    EXPECT_EQ(mcp::callResult("a<b\n\xff", true),
              "{\"content\":[{\"text\":\"a\\u003cb\\n\xEF\xBF\xBD\",\"type\":\"text\"}],\"isError\":true}");
    auto init = parseJson(mcp::initializeResult("2025-03-26", "1.2.3"));
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(init.value["protocolVersion"], "2025-03-26");
    EXPECT_EQ(init.value["serverInfo"], Json({{"name", "morvbid"}, {"version", "1.2.3"}}));
    EXPECT_EQ(dumpJson(init.value["capabilities"]), R"({"tools":{"listChanged":false}})");
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and leaves the rest of the instructions free to change.
    EXPECT_EQ(init.value["instructions"].get<std::string>().rfind("morvbid: your World of Warcraft", 0), 0u);
}

TEST(McpMessages, TheSiteToolListIsRepairedCheckedAndCompactedToOneLine) {
    // Answers are split by line feeds, so a list that the site spreads over several lines must be
    // joined before it can go into one. Space inside "a b" stays, and name stays before
    // description: the members keep the site's order here and are not sorted.
    auto list = mcp::toolListJson("[\n  {\"name\": \"a b\",\n   \"description\": \"x < y & \xff\"}\n]\n");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value, "[{\"name\":\"a b\",\"description\":\"x \\u003c y \\u0026 \xEF\xBF\xBD\"}]");
    for (std::string bad : {"", "[", "<html>", "[1,]", "{\"a\" 1}"}) {
        auto r = mcp::toolListJson(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.err.message(), "the site sent an invalid tool list");
    }
    // A deep nest neither crashes the checker nor passes when it does not close.
    EXPECT_TRUE(mcp::validJsonText(std::string(200000, '[') + std::string(200000, ']')));
    EXPECT_FALSE(mcp::validJsonText(std::string(200000, '[')));
}

TEST(McpMessages, SiteErrorTakesTheErrorTextOfAJsonObjectElseTheStatusLine) {
    // An empty error text falls back to the status line just as a missing one does, so the user
    // does not get a blank message. An "error" inside an array does not count, since only an
    // object's member is taken.
    struct Case {
        std::string body, want;
    } cases[] = {
        {R"({"error":"no such item"})", "no such item"},
        {R"({"error":""})", "the site answered 502 Bad Gateway"},
        {R"({"error":5})", "the site answered 502 Bad Gateway"},
        {R"(["error"])", "the site answered 502 Bad Gateway"},
        {"<html><body>Bad Gateway</body></html>", "the site answered 502 Bad Gateway"},
        {"", "the site answered 502 Bad Gateway"},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::siteError("502 Bad Gateway", c.body), c.want) << c.body;
}

TEST(McpMessages, AToolNameIsOnePathSegmentAndNamesThatCouldLeaveItAreRefused) {
    // A percent sign is escaped again, so "%2e%2e" travels as "%252e%252e" and decodes once to the
    // same literal name, not to "..". Escaping works byte by byte, which turns the two UTF-8 bytes
    // of é into %C3%A9. A backslash is escaped, but a slash is refused, and "..." is an ordinary
    // name.
    struct Case {
        std::string name, path;  // empty path: refused
    } cases[] = {
        {"prices", "prices"},
        {"a b", "a%20b"},
        {"craft_check", "craft_check"},
        {"x?y#z%", "x%3Fy%23z%25"},
        {"...", "..."},
        {"%2e%2e", "%252e%252e"},
        {"a\\b", "a%5Cb"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
        {".", ""},
        {"..", ""},
        {"x/y", ""},
        {"/", ""},
        {"a\x01", ""},
        {"a\nb", ""},
        {"a\x7f", ""},
    };
    for (const auto& c : cases) {
        Error err = mcp::checkToolName(c.name);
        if (c.path.empty()) {
            // An Error counts as true when it holds a failure, so this expects a refusal, and the
            // EXPECT_FALSE further down expects none.
            EXPECT_TRUE(err) << testing::PrintToString(c.name);
            continue;
        }
        EXPECT_FALSE(err) << c.name;
        EXPECT_EQ(mcp::pathEscape(c.name), c.path);
    }
}

// ---- The server in this process, against the test site ----------------------------------------------

namespace {

// Runs the bridge inside the test process: input comes from a source function, output is gathered
// in out, and requests go over HTTP to a test site owned by the fixture. A test sets the site's
// answers first, then serves lines, then looks at the answers and at the site's log.
class McpBridge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(site.err()) << site.err().message();
        site.token("bid.token", "morvbid");
    }
    // Builds a bridge but does not start it. The session holds a bare pointer into services, and
    // the output function holds this fixture, so the server must be gone before the fixture is.
    // The token has to be the one that SetUp registers at the site.
    std::unique_ptr<McpServer> server(mcp::LineReader::Source input, const std::string& zone = "") {
        Session s;
        s.service = services[0].get();
        s.ctx = Context::make();
        s.link = Account{site.base(), "bid.token"};
        McpIo io{std::move(input), [this](std::string_view bytes) {
                     // Answers can be written while a test's own input function counts them, so
                     // both sides take outMu. The empty Error returned below reports the write as
                     // done.
                     std::lock_guard<std::mutex> lock(outMu);
                     out.append(bytes);
                     return Error();
                 }};
        return std::make_unique<McpServer>(std::move(s), zone, std::move(io));
    }
    // Serves the lines and gives the answer lines, in the order written.
    std::vector<std::string> serve(const std::string& input, const std::string& zone = "") {
        // Several serve() calls in one test must not see each other's answers. No lock is needed
        // here or after serving, because no bridge is running at either point.
        out.clear();
        // Each call makes a new server, so a tool list kept by an earlier one does not carry over.
        // The temporary lives until serve() has returned, which is after the input ended and the
        // requests were answered.
        server(textSource(input), zone)->serve();
        return splitLines(out);
    }
    // The answers by their raw id.
    std::map<std::string, Json> byId(const std::vector<std::string>& lines) {
        // A later answer with the same id replaces the earlier one, so several parse errors, which
        // all have the id null, would shrink to one entry. Tests that care about the count check
        // the number of lines. Looking up an id that got no answer adds a null value, and the
        // comparison then fails.
        std::map<std::string, Json> m;
        for (const auto& l : lines) {
            auto j = parseJson(l);
            EXPECT_TRUE(j.ok()) << l;
            m[rawId(l)] = j.value;
        }
        return m;
    }
    // Sets what the site answers to a request for the tool list; callAnswer does the same for tool
    // calls. A delay holds the answer back, which lets a test have requests overlap.
    void toolAnswer(int status, const std::string& body, double delay = 0) {
        site.post("/control/answer", {{"service", "morvbid"}, {"status", status}, {"body", body}, {"delay", delay}});
    }
    void callAnswer(int status, const std::string& body, const std::string& type = "application/json",
                    double delay = 0) {
        site.post("/control/call", {{"status", status}, {"body", body}, {"contentType", type}, {"delay", delay}});
    }
    // Takes the body as finished JSON text, because lone surrogate escapes have no valid UTF-8
    // form and so could not be written out from a Json string.
    void rawControl(const std::string& path, const std::string& body) {
        http::Request r;
        r.method = "POST";
        r.url = site.base() + path;
        r.body = body;
        r.timeout = 20s;
        auto a = http::exchange(r);
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and is marked as failed.
        ASSERT_TRUE(a.ok() && a.value->status == 200) << (a.ok() ? a.value->statusLine() : a.err.message());
    }
    // The arguments go in as raw JSON text, so a caller decides on their exact spacing. An empty
    // string leaves the member out altogether, which is a different case from "null". The name is
    // escaped, so names with control characters still make a valid line.
    static std::string callLine(int id, const std::string& name, const std::string& args = "") {
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":" +
               mcp::jsonString(name) + (args.empty() ? "" : ",\"arguments\":" + args) + "}}\n";
    }
    // The slash at the end of the prefix keeps requests for the list itself, at
    // /api/game/agent/tools, out of the result.
    std::vector<Json> calls() {
        std::vector<Json> out;
        Json l = site.log();
        for (const auto& e : l)
            if (e.value("path", "").rfind("/api/game/agent/tools/", 0) == 0) out.push_back(e);
        return out;
    }

    // gtest builds a new fixture object for each test, so the site's log and request counts start
    // empty and a test can expect exact numbers.
    peer::Site site;
    std::vector<std::shared_ptr<Service>> services = newServices();
    std::mutex outMu;
    std::string out;
};

}  // namespace

TEST_F(McpBridge, IdsComeBackAsTheSameJsonTextAndNotificationsGetNothing) {
    // Six of these lines ask for an answer. The null id, the notification and the client's own
    // result get none, and neither do the blank line and the line of white space, which would
    // otherwise come back as parse errors.
    std::string input =
        R"({"jsonrpc":"2.0","id":0,"method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","id":"","method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","id":"req-7","method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","id":{"n":[1,2]},"method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","id":12345678901234567890123,"method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","id":-0.5e-7,"method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
        R"({"jsonrpc":"2.0","id":99,"result":{}})" "\n"
        "   \t \r\n"
        "\n";
    auto lines = serve(input);
    std::set<std::string> ids;
    for (const auto& l : lines) {
        ids.insert(rawId(l));
        EXPECT_NE(l.find("\"result\":{}"), std::string::npos) << l;
    }
    EXPECT_EQ(ids, (std::set<std::string>{"0", R"("")", R"("req-7")", R"({"n":[1,2]})", "12345678901234567890123",
                                          "-0.5e-7"}));
    // The set above hides duplicates; this count would show a request answered twice or an extra
    // line with an id already seen.
    EXPECT_EQ(lines.size(), 6u);
}

TEST_F(McpBridge, InitializeAnswersTheAskedVersionOrTheDefault) {
    std::string input;
    int id = 1;
    std::map<std::string, std::string> want;
    for (std::string asked : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07", "1.0"}) {
        input += "{\"id\":" + std::to_string(id) + R"(,"method":"initialize","params":{"protocolVersion":")" + asked +
                 R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})" "\n";
        // The key is the id just written into the line, and the increment readies the next one.
        // The six versions take ids 1 to 6, which leaves 7 for the initialize without params
        // below.
        want[std::to_string(id++)] = asked == "2024-10-07" || asked == "1.0" ? "2025-06-18" : asked;
    }
    input += "{\"id\":" + std::to_string(id) + ",\"method\":\"initialize\"}\n";
    want[std::to_string(id)] = "2025-06-18";
    auto answers = byId(serve(input));
    ASSERT_EQ(answers.size(), want.size());
    for (const auto& [i, version] : want) {
        EXPECT_EQ(answers[i]["result"]["protocolVersion"], version) << i;
        EXPECT_EQ(answers[i]["result"]["serverInfo"]["name"], "morvbid");
    }
}

TEST_F(McpBridge, LinesThatAreNoMessageObjectGetAParseErrorWithIdNullAndTheBridgeGoesOn) {
    // The third line wraps a valid ping in an array, and the seventh has a readable id but a
    // method of the wrong type. Both get the id null like the rest, so a line is either accepted
    // as a whole or not at all.
    std::string input = "[]\nnull\n[{\"id\":1,\"method\":\"ping\"}]\n\"ping\"\n42\nnot json\n{\"id\":1,\"method\":7}\n"
                        "{\"id\":2,\"method\":\"ping\"}\n";
    auto lines = serve(input);
    ASSERT_EQ(lines.size(), 8u);
    const std::string parseError = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";
    for (size_t i = 0; i < 7; i++) EXPECT_EQ(lines[i], parseError) << i;
    EXPECT_EQ(lines[7], R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST_F(McpBridge, UnknownMethodsAndCallsWithoutANameAreErrorsOfTheirOwn) {
    auto answers = byId(serve("{\"id\":1,\"method\":\"resources/list\"}\n{\"id\":2,\"method\":\"tools/call\"}\n"
                              "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"\"}}\n"));
    EXPECT_EQ(answers["1"]["error"], Json({{"code", -32601}, {"message", "method not found: resources/list"}}));
    EXPECT_EQ(answers["2"]["error"], Json({{"code", -32602}, {"message", "tools/call needs a tool name"}}));
    EXPECT_EQ(answers["3"]["error"], Json({{"code", -32602}, {"message", "tools/call needs a tool name"}}));
    // These mistakes are settled inside the bridge; the site sees no tool call for them.
    EXPECT_TRUE(calls().empty());
}

TEST_F(McpBridge, TwoListsAtOnceShareOneSiteRequestAndAFailureIsAskedAgain) {
    // The brackets of kTools are cut off and put back with line breaks, so the site's list is not
    // on one line. The delay keeps the first fetch open while the second request arrives; without
    // it, one site request could just as well come from a list already kept.
    toolAnswer(200, "[\n  " + kTools.substr(1, kTools.size() - 2) + "\n]\n", 1.0);
    auto lines = serve("{\"id\":1,\"method\":\"tools/list\"}\n{\"id\":2,\"method\":\"tools/list\"}\n");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) EXPECT_NE(l.find("\"result\":{\"tools\":[{\"name\":\"prices\""), std::string::npos) << l;
    auto answers = byId(lines);
    EXPECT_EQ(answers["1"]["result"]["tools"], parseJson(kTools).value);
    EXPECT_EQ(answers["2"]["result"], answers["1"]["result"]);
    EXPECT_EQ(site.requests("/api/game/agent/tools").size(), 1u);

    // A fresh bridge whose first look fails asks again, and keeps only the good list.
    toolAnswer(500, "trouble");
    // The input function below counts the lines in out to pace itself, so the two answers from the
    // first half must go. This part calls server() directly, and that does not clear them.
    out.clear();
    std::atomic<int> step{0};
    auto input = [&, lines = std::vector<std::string>{"{\"id\":3,\"method\":\"tools/list\"}\n",
                                                      "{\"id\":4,\"method\":\"tools/list\"}\n",
                                                      "{\"id\":5,\"method\":\"tools/list\"}\n"}](char* buf,
                                                                                             size_t) -> Res<size_t> {
        // Here i is both the index of the next line and the number of answers that must have come
        // back first. At 1, the failure for id 3 has been written; at 2, the good list for id 4
        // has been, so id 5 can be served from the kept list.
        int i = step.load();
        if (i >= 3) return (size_t)0;
        if (i > 0) {
            // One list at a time, so that the site's answer can change between them.
            if (!syncfix::waitFor([&] {
                    std::lock_guard<std::mutex> lock(outMu);
                    return (int)splitLines(out).size() >= i;
                }))
                return (size_t)0;
            // The switch to a good list has to come after the answer to id 3. Made any earlier,
            // the first look could succeed and the failure would go untested.
            if (i == 1) toolAnswer(200, kTools);
        }
        // The size of the buffer is ignored, so these short lines must fit into what the reader
        // offers for one read.
        std::memcpy(buf, lines[i].data(), lines[i].size());
        step++;
        return lines[i].size();
    };
    server(input)->serve();
    auto again = byId(splitLines(out));
    EXPECT_EQ(again["3"]["error"]["code"], -32603);
    EXPECT_EQ(again["3"]["error"]["message"], "the site answered 500 Internal Server Error");
    EXPECT_EQ(again["4"]["result"]["tools"], parseJson(kTools).value);
    EXPECT_EQ(again["5"]["result"]["tools"], parseJson(kTools).value);
    EXPECT_EQ(site.requests("/api/game/agent/tools").size(), 3u);  // one before, two here
}

TEST_F(McpBridge, ToolListFailuresAreInternalErrorsWithTheirText) {
    // The second row would be a valid empty list if it were read whole. With its brackets it is
    // two bytes over kToolListLimit, so the cut takes the closing bracket away and what is left
    // does not parse.
    struct Case {
        int status;
        std::string body, want;
    } cases[] = {
        {200, "<html>", "the site sent an invalid tool list"},
        {200, "[" + std::string(mcp::kToolListLimit, ' ') + "]", "the site sent an invalid tool list"},  // cut
        {403, R"({"error":"tools are off for this account"})", "tools are off for this account"},
        {502, "<html>Bad Gateway</html>", "the site answered 502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        toolAnswer(c.status, c.body);
        auto a = byId(serve("{\"id\":1,\"method\":\"tools/list\"}\n"));
        EXPECT_EQ(a["1"]["error"], Json({{"code", -32603}, {"message", c.want}})) << c.status;
    }
    // Once the token is ended, the message is the bridge's own wording, which tells the user what
    // to do about the link, not the site's status line.
    site.post("/control/end", {{"token", "bid.token"}});
    auto a = byId(serve("{\"id\":1,\"method\":\"tools/list\"}\n"));
    EXPECT_EQ(a["1"]["error"]["message"],
              "the site no longer accepts MorvForge (disconnected, or the owner password changed)");
}

TEST_F(McpBridge, ToolCallsSendTheArgumentsUnchangedAndEscapeTheName) {
    // The first arguments hold spaces and a number too long for a 64-bit integer, so reading and
    // rewriting them on the way would show. Calls 2 and 3 send null and nothing, and both must
    // reach the site as {}.
    auto answers = byId(serve(callLine(1, "prices", R"({"item": "Linen Cloth", "n": 12345678901234567890123})") +
                              callLine(2, "prices", "null") + callLine(3, "prices") + callLine(4, "a b")));
    ASSERT_EQ(answers.size(), 4u);
    for (const auto& [id, a] : answers) EXPECT_EQ(a["result"]["isError"], false) << id;
    // The tool's answer is a JSON text carried as a string within the answer line, so it needs a
    // second parse. The test site reports the tool and the arguments that it received.
    auto first = parseJson(answers["1"]["result"]["content"][0]["text"].get<std::string>());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value["tool"], "prices");
    EXPECT_EQ(answers["1"]["result"]["content"][0]["type"], "text");
    // Calls run at the same time and may reach the site in any order, and two of the bodies are
    // equal. A multiset ignores the order but still counts both {}.
    std::map<std::string, std::multiset<std::string>> sent;
    for (const auto& c : calls()) sent[c["path"]].insert(c["body"].get<std::string>());
    EXPECT_EQ(sent["/api/game/agent/tools/prices"],
              (std::multiset<std::string>{R"({"item": "Linen Cloth", "n": 12345678901234567890123})", "{}", "{}"}));
    EXPECT_EQ(sent["/api/game/agent/tools/a%20b"], (std::multiset<std::string>{"{}"}));
    for (const auto& c : calls()) {
        EXPECT_EQ(c["method"], "POST");
        EXPECT_EQ(c["agent"], "morvbid-companion");
        EXPECT_EQ(c["contentType"], "application/json");
    }
}

TEST_F(McpBridge, ToolNamesThatCouldReachAnotherPathAreRefusedWithoutARequest) {
    std::string input;
    const std::vector<std::string> names = {".", "..", "x/y", "../data.lua", "/", "a\x01", "a\x7f", "tab\there"};
    for (size_t i = 0; i < names.size(); i++) input += callLine((int)i + 1, names[i]);
    auto answers = byId(serve(input));
    ASSERT_EQ(answers.size(), names.size());
    for (size_t i = 0; i < names.size(); i++) {
        // A name that is present but not allowed gives a result marked as an error. That differs
        // from a missing or empty name, which gives the JSON-RPC error -32602.
        const Json& r = answers[std::to_string(i + 1)]["result"];
        EXPECT_EQ(r["isError"], true) << names[i];
        EXPECT_EQ(r["content"][0]["text"], format("the tool name %q is not valid", names[i]));
    }
    // Nothing reached the site, neither the tools path nor where a resolved ".." would lead.
    Json log = site.log();
    EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(McpBridge, SiteFailuresOfACallAreResultsMarkedAsErrors) {
    // The content type is varied along with the body, as a proxy in front of the site may answer
    // with HTML or plain text. Only the JSON error's own text is passed on; the other rows fall
    // back to the status line.
    struct Case {
        int status;
        std::string body, type, want;
    } cases[] = {
        {400, R"({"error":"no item named Linen Clot"})", "application/json", "no item named Linen Clot"},
        {502, "<html><head><title>502 Bad Gateway</title></head></html>", "text/html",
         "the site answered 502 Bad Gateway"},
        {404, "404 page not found\n", "text/plain", "the site answered 404 Not Found"},
        {302, "", "text/plain", "the site answered 302 Found"},  // never followed
    };
    for (const auto& c : cases) {
        callAnswer(c.status, c.body, c.type);
        auto a = byId(serve(callLine(1, "prices")));
        EXPECT_EQ(a["1"]["result"]["isError"], true) << c.status;
        EXPECT_EQ(a["1"]["result"]["content"][0]["text"], c.want) << c.status;
    }
    // A good answer is trimmed, cut at its limit, and its invalid UTF-8 repaired.
    // A lone surrogate's bytes, invalid UTF-8: the control's JSON carries them as escapes that
    // the site turns back into those bytes.
    rawControl("/control/call", R"({"status":200,"body":"  \n ok \udced\udcb3\udcbf done \n"})");
    // The three bytes ED B3 BF become a single U+FFFD, not one for each byte, and the white space
    // around the text is gone.
    auto a = byId(serve(callLine(1, "prices")));
    EXPECT_EQ(a["1"]["result"]["content"][0]["text"], "ok \xEF\xBF\xBD done");
    EXPECT_EQ(a["1"]["result"]["isError"], false);
    // A body over the limit is cut and still handed on, unlike a tool list, which is refused when
    // the cut breaks its JSON.
    callAnswer(200, std::string(mcp::kCallLimit + 100, 'x'), "text/plain");
    a = byId(serve(callLine(1, "prices")));
    EXPECT_EQ(a["1"]["result"]["content"][0]["text"].get<std::string>().size(), mcp::kCallLimit);

    // The same lost link that is a JSON-RPC error for tools/list comes back here as a result with
    // isError set.
    site.post("/control/end", {{"token", "bid.token"}});
    a = byId(serve(callLine(1, "prices")));
    EXPECT_EQ(a["1"]["result"]["content"][0]["text"],
              "the site no longer accepts MorvForge (disconnected, or the owner password changed)");
    EXPECT_EQ(a["1"]["result"]["isError"], true);
}

TEST_F(McpBridge, EveryRequestCarriesTheOffsetAndTheZoneOnlyWhenThereIsOne) {
    for (auto [id, zone] : {std::pair<int, std::string>{1, "Europe/Paris"}, {2, ""}}) {
        auto a = byId(serve(callLine(id, "prices"), zone));
        EXPECT_EQ(a[std::to_string(id)]["result"]["isError"], false) << out;
    }
    auto c = calls();
    ASSERT_EQ(c.size(), 2u) << site.log().dump();
    std::map<std::string, std::string> zones;
    for (const auto& e : c) {
        const Json& h = e["headers"];
        EXPECT_EQ(h.value("x-morvbid-utc-offset", "?"), std::to_string(sys::zoneOffsetNow()));
        // Both calls have the body {}, so the number of entries so far is added to tell the keys
        // apart: "{}0" and "{}1". The text "(none)" stands for a header that was not sent, which
        // an empty header value would not match.
        zones[e["body"].get<std::string>() + std::to_string(zones.size())] = h.value("x-morvbid-tz", "(none)");
    }
    std::multiset<std::string> seen;
    for (const auto& [k, v] : zones) seen.insert(v);
    EXPECT_EQ(seen, (std::multiset<std::string>{"Europe/Paris", "(none)"}));
}

TEST_F(McpBridge, ALineOverTheCapIsAParseErrorAndTheLineAtTheCapIsServed) {
    std::string at = R"({"id":1,"method":"ping","params":")";
    // The 2 leaves room for the closing quote and brace, so the line comes to exactly kMaxLine
    // bytes without its line feed. The line feed is not counted against the limit.
    at += std::string(mcp::kMaxLine - at.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at.size(), mcp::kMaxLine);
    std::string over = R"({"id":2,"method":"ping","params":")" + std::string(mcp::kMaxLine, 'x') + "\"}";
    auto lines = serve(at + "\n" + over + "\n{\"id\":3,\"method\":\"ping\"}\n");
    // The third answer shows that the rest of the long line was skipped up to its line feed and
    // not read as further messages.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(lines[1], R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(lines[2], R"({"id":3,"jsonrpc":"2.0","result":{}})");
}

TEST_F(McpBridge, AtMostSixtyFourRequestsRunAtOnceAndTheRestWaitToBeRead) {
    // Lists wait for the one slow fetch of the tool list, so 64 of them run at once while the site
    // sees a single request.
    toolAnswer(200, kTools, 4.0);
    // Two more than the limit: one line that is read and then held, and one that must stay unread.
    const int total = mcp::kMaxInFlight + 2;
    std::atomic<int> reads{0};
    auto input = [&](char* buf, size_t) -> Res<size_t> {
        // Each read hands out a single line, so the counter equals the number of lines read. The
        // read that reports the end counts as well, which is why the exact check further down is
        // made while the site's answer is still pending.
        int i = reads++;
        if (i >= total) return (size_t)0;
        std::string line = "{\"id\":" + std::to_string(i + 1) + ",\"method\":\"tools/list\"}\n";
        std::memcpy(buf, line.data(), line.size());
        return line.size();
    };
    auto s = server(input);
    // serve() blocks until all is answered, so it needs a thread of its own while the test watches
    // the counter. Destroying a thread that has not been joined ends the process, so the checks
    // before join() use EXPECT, which does not leave the test early.
    std::thread serving([&] { s->serve(); });
    // The 65th line is read and waits for room; the 66th is not read while 64 requests run.
    EXPECT_TRUE(syncfix::waitFor([&] { return reads.load() >= mcp::kMaxInFlight + 1; }, 5s));
    // Gives the bridge time to read one line too many. The pause has to stay well below the delay
    // of the site's answer; once the list arrives, room opens up and more reads are correct.
    sys::sleepMs(500);
    EXPECT_EQ(reads.load(), mcp::kMaxInFlight + 1);
    // After the join nothing writes to out any more, so it can be read without the lock.
    serving.join();
    auto answers = byId(splitLines(out));
    EXPECT_EQ(answers.size(), (size_t)total);
    for (const auto& [id, a] : answers) EXPECT_EQ(a["result"]["tools"], parseJson(kTools).value) << id;
    // The two lists that had to wait are served from the list already fetched and cause no request
    // of their own.
    EXPECT_EQ(site.requests("/api/game/agent/tools").size(), 1u);
}

// ---- The time zone --------------------------------------------------------------------------------

namespace {
// Sets TZ, or removes it when given a null pointer, for one scope and then puts the former state
// back. The environment belongs to the whole process, so a value left behind would change later
// tests.
struct ScopedTz {
    std::string old;
    bool had;
    explicit ScopedTz(const std::string* value) {
        // The return value tells a variable that is unset from one that is empty, and the
        // destructor needs that difference to restore it exactly.
        had = sys::getEnv("TZ", old);
        if (value) sys::setEnv("TZ", *value);
        else sys::unsetEnv("TZ");
    }
    ~ScopedTz() {
        if (had) sys::setEnv("TZ", old);
        else sys::unsetEnv("TZ");
    }
};
}  // namespace

TEST(McpZone, TzNamesAZoneOnlyWhenTheZoneExistsAndIsAPlainName) {
    // One leading colon is dropped, so "::UTC" leaves ":UTC", which is no plain name. Absolute
    // paths and names with ".." are refused even where they would lead to a real zone file, and
    // CET-1CEST is a rule, not a name. The zone is sent in a request header, so a line break must
    // not get through.
    struct Case {
        std::optional<std::string> tz;
        std::string want;
    } cases[] = {
        {"Europe/Paris", "Europe/Paris"},
        {":Europe/Paris", "Europe/Paris"},
        {":America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
        {"Etc/GMT+5", "Etc/GMT+5"},
        {"UTC", "UTC"},
        {std::nullopt, ""},
        {"", ""},
        {":", ""},
        {"::UTC", ""},
        {"Bogus/Zone", ""},
        {"CET-1CEST", ""},
        {"europe/paris\r\nX-Other: 1", ""},
        {"../zoneinfo/UTC", ""},
        {"Europe/../UTC", ""},
        {"/usr/share/zoneinfo/UTC", ""},
        {":/etc/localtime", ""},
        {"Europe/Paris ", ""},
    };
    for (const auto& c : cases) {
        // The scope is one row, so each row starts from the former TZ. An unset optional becomes a
        // null pointer and removes the variable, which is a separate case from the empty string.
        ScopedTz tz(c.tz ? &*c.tz : nullptr);
        EXPECT_EQ(localZone(), c.want) << (c.tz ? *c.tz : "(unset)");
    }
}

TEST(McpZone, TheOffsetFollowsTz_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the offset from its own time-zone information, not from TZ";
#else
    // Zones without daylight saving time, so the offset is the same all year.
    for (auto [tz, want] : {std::pair<std::string, int64_t>{":Asia/Kolkata", 19800}, {"UTC", 0},
                            {":America/Argentina/Buenos_Aires", -10800}, {"Pacific/Kiritimati", 50400}}) {
        ScopedTz scoped(&tz);
        // The offset is in seconds and positive to the east: 5.5 hours is 19800, 14 hours is
        // 50400, and three hours to the west is -10800.
        EXPECT_EQ(sys::zoneOffsetNow(), want) << tz;
    }
#endif
}

// Looks only at the characters of a name, not at whether the zone exists; localZone() is tested
// for that above. A dot anywhere is enough for refusal, as "a.b" shows.
TEST(McpZone, ZoneShapeAllowsOnlyPlainRelativeNames) {
    for (std::string ok : {"UTC", "Europe/Paris", "Etc/GMT-14", "America/Port-au-Prince", "Etc/GMT+5"})
        EXPECT_TRUE(mcp::zoneNameShape(ok)) << ok;
    for (std::string bad : {"", "/UTC", "../UTC", "Europe/..", "a.b", "Europe\\Paris", "C:UTC", "Europe/Paris\n", "a b",
                            "%2e%2e/UTC"})
        EXPECT_FALSE(mcp::zoneNameShape(bad)) << bad;
}

// ---- The real program -----------------------------------------------------------------------------

namespace {

// A configuration root whose settings link Morvbid to the site (or hold the given text).
struct Linked {
    testutil::TempDir root;
    explicit Linked(const std::string& settings) {
        // The directory has to exist before the file can be written into it.
        sys::makeDir(testutil::configDir(root.path()));
        testutil::writeText(sys::join(testutil::configDir(root.path()), "config.json"), settings);
    }
    // Passing an empty token gives settings that name a server but do not count as linked.
    static std::string to(const std::string& server, const std::string& token = "bid.token") {
        return dumpJson(Json{{"morvbid", {{"server", server}, {"token", token}}}}, 2) + "\n";
    }
};

}  // namespace

TEST(McpProgram, StartErrorsExitOneWithTheirTextOnStandardError) {
    testutil::TempDir empty;
    struct Case {
        std::string settings;  // empty: no settings file
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {"", {"mcp", "more"}, "morvforge mcp: mcp takes no further argument\n"},
        {"", {"mcp"}, "morvforge mcp: MorvForge is not linked to morvbid yet; connect it first\n"},
        {"{}\n", {"mcp"}, "morvforge mcp: MorvForge is not linked to morvbid yet; connect it first\n"},
        {Linked::to("https://morvbid.example", ""), {"mcp"},
         "morvforge mcp: MorvForge is not linked to morvbid yet; connect it first\n"},
        {Linked::to("http://morvbid.example"), {"mcp"},
         "morvforge mcp: The site must have an https address. Connect again with a new code.\n"},
        {Linked::to("https://morvbid.example/"), {"mcp"},
         "morvforge mcp: The address of the site is not valid. Connect again with a new code.\n"},
        {"{\"morvbid\": ", {"mcp"}, ""},  // damaged: its own message
    };
    for (const auto& c : cases) {
        // The optional keeps the temporary directory alive until the program has run and its
        // message has been compared. Rows without settings share one empty root, where no settings
        // file is written.
        std::optional<Linked> linked;
        std::string root = empty.path();
        if (!c.settings.empty()) {
            linked.emplace(c.settings);
            root = linked->root.path();
        }
        // A valid ping waits on standard input, so the empty output shows that the program stops
        // before it serves anything.
        auto run = testutil::runProgram(c.args, testutil::configEnv(root), "{\"id\":1,\"method\":\"ping\"}\n");
        EXPECT_EQ(run.code, 1) << c.settings;
        EXPECT_EQ(run.out, "");
        if (!c.want.empty()) {
            EXPECT_EQ(run.err, c.want);
        } else {
            // The message names the settings file, whose path differs from run to run, so the
            // expected text can only be put together here.
            std::string path = sys::join(testutil::configDir(root), "config.json");
            EXPECT_EQ(run.err, "morvforge mcp: " + path +
                                   " is damaged; repair it, or delete it to import the settings of the old companions "
                                   "again\n");
        }
    }
}

TEST(McpProgram, InputEndingWhileCallsRunStillGetsEveryAnswerThenExitZero) {
    peer::Site site;
    ASSERT_FALSE(site.err()) << site.err().message();
    site.token("bid.token", "morvbid");
    // The delay keeps both calls open when the input ends, so the program has to wait for them
    // before it exits. It also gives the ping, which is last in the input, time to be answered
    // first.
    site.post("/control/call", {{"status", 0}, {"delay", 1.0}});
    Linked linked(Linked::to(site.base()));
    std::string input = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"prices\"}}\n"
                        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"lists\"}}\n"
                        "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}";  // the last line without a line feed
    auto run = testutil::runProgram({"mcp"}, testutil::configEnv(linked.root.path()), input, 60000);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    auto lines = splitLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // The two call answers may come in either order, so only their ids are compared; the place of
    // the ping is checked on its own.
    std::set<std::string> ids;
    for (const auto& l : lines) ids.insert(rawId(l));
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2", "3"}));
    EXPECT_EQ(lines[0], R"({"id":3,"jsonrpc":"2.0","result":{}})");  // the ping does not wait for the calls
}

TEST(McpProgram, StandardInputAndOutputCarryBytesUnchanged) {
    peer::Site site;
    ASSERT_FALSE(site.err()) << site.err().message();
    Linked linked(Linked::to(site.base()));
    // CR LF line ends, and a 0x1A byte, which a text-mode reader on Windows takes as the end.
    std::string input = "{\"id\":1,\"method\":\"ping\"}\r\n\x1a\r\n{\"id\":2,\"method\":\"ping\"}\r\n"
                        "{\"id\":3,\"method\":\"nope\"}\r\n";
    auto run = testutil::runProgram({"mcp"}, testutil::configEnv(linked.root.path()), input);
    EXPECT_EQ(run.code, 0) << run.err;
    // A carriage return at the end of an input line is accepted as white space, but the answers
    // end in a bare line feed on every platform.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    auto lines = splitLines(run.out);
    // The ping with id 2 comes after the line with the 0x1A byte, so its answer proves that
    // reading went on. The byte itself makes that line a parse error. No token is registered at
    // the site, as nothing here needs a request to it.
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
              (std::multiset<std::string>{
                  R"({"id":1,"jsonrpc":"2.0","result":{}})",
                  R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})",
                  R"({"id":2,"jsonrpc":"2.0","result":{}})",
                  R"({"error":{"code":-32601,"message":"method not found: nope"},"id":3,"jsonrpc":"2.0"})"}));
    EXPECT_EQ(run.out.back(), '\n');
}

// ---- The official MCP TypeScript SDK client ---------------------------------------------------------

TEST(McpSdk, TheOfficialClientConnectsListsCallsPingsAndGetsMethodNotFound) {
    std::string peers = std::string(MORV_SOURCE_DIR) + "/tests/peers";
    ASSERT_TRUE(testutil::exists(peers + "/node_modules/@modelcontextprotocol/sdk/package.json"))
        << "the MCP SDK is not installed; scripts/setup installs it with npm ci in tests/peers";
    peer::Site site;
    ASSERT_FALSE(site.err()) << site.err().message();
    site.token("bid.token", "morvbid");
    site.post("/control/answer", {{"service", "morvbid"}, {"status", 200}, {"body", kTools}});
    Linked linked(Linked::to(site.base()));
    testutil::TempDir work;
    std::string result = work / "result.json";

    // The client is a Linux program in either build, so its paths are given in Unix form. It
    // reports through the result file, which is read once it is done.
    std::vector<std::string> args = {peer::unixPath(peers + "/mcp_client.mjs"), "--result", peer::unixPath(result),
                                     "--tz", ":Europe/Paris"};
#ifdef _WIN32
    std::string prefix;
    ASSERT_TRUE(sys::getEnv("WINEPREFIX", prefix) && !prefix.empty()) << "the Windows build runs this under Wine";
    args.insert(args.end(), {"--wine", prefix, "--appdata", linked.root.path(), "--program",
                             peer::unixPath(testutil::programPath())});
    Error err = peer::run("/usr/bin/node", args, [&] { return testutil::exists(result); }, 120000);
    ASSERT_FALSE(err) << err.message();
#else
    args.insert(args.end(), {"--config", linked.root.path(), "--program", testutil::programPath()});
    sys::SpawnOptions o;
    o.inheritOut = true;
    auto p = sys::spawn("/usr/bin/node", args, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    auto code = p.value.wait(120000ms);
    // A client that hangs is killed before the assertion below leaves the test, so that it does
    // not keep running.
    if (!code.ok()) p.value.kill();
    ASSERT_TRUE(code.ok());
#endif
    auto report = parseJson(testutil::readText(result));
    ASSERT_TRUE(report.ok()) << testutil::readText(result);
    const Json& r = report.value;
    // Checked first, because a failure the client reports itself explains more than the missing
    // members that would follow from it.
    ASSERT_EQ(r.value("error", ""), "");
    // The version is copied from the report, so any version passes; what is tested is the name and
    // that there are no further members.
    EXPECT_EQ(r["server"], Json({{"name", "morvbid"}, {"version", r["server"]["version"]}}));
    // The client asks for its newest version, which the bridge speaks and so echoes.
    std::set<std::string> versions(std::begin(mcp::kVersions), std::end(mcp::kVersions));
    EXPECT_TRUE(r["protocolVersion"].is_string() && versions.count(r["protocolVersion"].get<std::string>()))
        << r["protocolVersion"];
    EXPECT_EQ(r["tools"], Json::array({"prices", "overview"}));
    auto called = parseJson(r["call"]["text"].get<std::string>());
    ASSERT_TRUE(called.ok()) << r["call"].dump();
    EXPECT_EQ(called.value, Json({{"tool", "prices"}, {"arguments", {{"item", "Linen Cloth"}}}}));
    EXPECT_EQ(r["call"]["isError"], false);
    EXPECT_EQ(r["ping"], Json::object());
    // The SDK puts "MCP error -32601: " in front of the message; the rest is the text that the
    // bridge sent.
    EXPECT_EQ(r["unknown"], Json({{"isMcpError", true},
                                  {"code", -32601},
                                  {"message", "MCP error -32601: method not found: prices/history"}}));
    auto sent = site.requests("/api/game/agent/tools/prices");
    ASSERT_EQ(sent.size(), 1u);
    // The client was given ":Europe/Paris", so the value without the colon shows that the zone
    // went through the program's own reading of TZ.
    EXPECT_EQ(sent[0]["headers"].value("x-morvbid-tz", ""), "Europe/Paris");
    EXPECT_EQ(sent[0]["token"], "bid.token");
}
