// The MCP bridge's protocol as plain values: the line reader of its standard input, the JSON-RPC
// message parser, the answer lines, and the rules for what may go into a site path or header.
// Nothing here talks to a site or to the process's own handles (sync/mcp.h does).
//
// Raw JSON is kept as text wherever the bridge passes a value on unchanged (a request's id, the
// site's tool list, a tool's arguments), since decoding and encoding again would change it: a
// 23-digit id would lose digits as a double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace mcp {

inline constexpr size_t kReadBuffer = 64 * 1024;
// A longer input line is answered with a parse error, and skipped up to its line feed.
inline constexpr size_t kMaxLine = 16 * 1024 * 1024;
// Requests served at once; further lines wait to be read until one is answered.
inline constexpr int kMaxInFlight = 64;
// What the bridge reads of the site's answers; a longer body is cut there.
inline constexpr size_t kToolListLimit = 1048576;
inline constexpr size_t kCallLimit = 8388608;

// The protocol versions the bridge speaks, newest first, and the one it answers to any other.
extern const char* const kVersions[4];
extern const char* const kFallbackVersion;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInternalError = -32603;

// Splits a byte source into lines at each line feed; the last line counts without one.
class LineReader {
public:
    // Reads up to n bytes, 0 at the end.
    using Source = std::function<Res<size_t>(char* buf, size_t n)>;
    struct Line {
        std::string text;      // without its line feed; empty when too long
        bool tooLong = false;  // the line had more than the reader's maximum of bytes
    };

    explicit LineReader(Source source, size_t maxLine = kMaxLine, size_t bufferSize = kReadBuffer);
    // The next line; none at the end of the input or after a read error.
    std::optional<Line> next();

private:
    Source source_;
    size_t maxLine_;
    std::vector<char> buf_;
    size_t at_ = 0, end_ = 0;
    bool done_ = false;
};

// ---- JSON as text -------------------------------------------------------------------------------

// The bytes with each run of invalid UTF-8 replaced by one U+FFFD.
std::string repairUtf8(std::string_view bytes);
// Whether the text is one JSON value, with white space around it allowed.
bool validJsonText(std::string_view text);
// A valid JSON text without the white space between its tokens, so it fits on one line; with
// escapeHtml, "<", ">" and "&" in strings become \u003c, \u003e and \u0026, as every JSON the
// program writes has them. Tokens are otherwise kept byte for byte.
std::string compactJson(std::string_view valid, bool escapeHtml);
// A JSON string's value from its text with the quotes; a lone surrogate escape reads as U+FFFD.
Res<std::string> decodeString(std::string_view raw);
// Writes a text as a JSON string by the program's rules.
std::string jsonString(std::string_view text);

struct Member {
    std::string name;     // decoded
    std::string_view raw; // the value's text, exactly as it stands in the object
};
// The members of a text that is one JSON object, in order; an error for anything else.
Res<std::vector<Member>> objectMembers(std::string_view text);
// The member by the program's reading rules: the last one of exactly that name, else the last one
// whose name matches without regard to case.
const Member* findMember(const std::vector<Member>& members, std::string_view name);

// ---- Messages -----------------------------------------------------------------------------------

struct Message {
    std::string id;      // the id's JSON text without white space; empty when absent
    std::string method;  // empty when absent or null
    std::string params;  // the params' JSON text as received; empty when absent
    // A request gets an answer: it has a method and an id that is not null.
    bool request() const { return !method.empty() && !id.empty() && id != "null"; }
};
// One input line (already trimmed) as a message; an error when it is not a JSON object or its
// members do not fit (a method or jsonrpc that is not a text).
Res<Message> parseMessage(std::string_view line);

struct RpcError {
    int code = 0;
    std::string message;
};

// One answer line, with its line feed: members in sorted order, id the raw JSON text.
std::string resultLine(std::string_view id, std::string_view result);
std::string errorLine(std::string_view id, const RpcError& error);

// The version to answer an initialize request with its params.
std::string chooseVersion(std::string_view params);
// The initialize result, members sorted.
std::string initializeResult(std::string_view version, std::string_view programVersion);
// The tools/list result around the site's list, which must be compact JSON already.
std::string toolsResult(std::string_view tools);
// The tools/call result: one text item, and whether it is a failure.
std::string callResult(std::string_view text, bool isError);

struct CallParams {
    std::string name;
    std::string arguments;  // the raw JSON body for the site; {} for absent or null
};
// The name and arguments of a tools/call; an error when the params do not decode or hold no name.
Res<CallParams> parseCall(std::string_view params);

// ---- What may go into a request to the site -----------------------------------------------------

// Refuses a tool name that a client could resolve to another path: ".", "..", a "/" or a control
// character. An empty name never gets here.
Error checkToolName(std::string_view name);
// The text as one URL path segment (by the rules of Go's url.PathEscape).
std::string pathEscape(std::string_view segment);
// Whether a TZ value (without its leading ":") may name a zone file and go into a header: letters,
// digits, "_", "+", "-" and "/", not beginning with "/".
bool zoneNameShape(std::string_view name);
// The text for a failed site answer: the "error" text of a JSON object body, else the status line.
std::string siteError(std::string_view statusLine, std::string_view body);
// The site's tool list as it is embedded in an answer: UTF-8 repaired, checked, compacted; an
// error when it is no JSON.
Res<std::string> toolListJson(std::string_view body);

}  // namespace mcp
