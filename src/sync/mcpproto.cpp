/*
 * Turns input bytes into lines, lines into JSON-RPC messages and results back into answer lines,
 * working on JSON as text instead of building a tree. The scan functions take a text and an index
 * and return the index just behind what they accepted, or npos; objectMembers, validJsonText and
 * decodeString rest on them. A member's raw value is a view into the parsed text, so that text
 * must outlive the member list. The last functions screen or escape what goes into a site path, a
 * header or the tool list. Apart from LineReader's buffer and position, nothing is remembered
 * between calls.
 */
#include "sync/mcpproto.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace mcp {

// chooseVersion echoes an asked version when it stands here. The header's declaration repeats the
// array size, so both change together.
const char* const kVersions[4] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
const char* const kFallbackVersion = "2025-06-18";

namespace {

const char kInstructions[] =
    "morvbid: your World of Warcraft (WoW Forever) characters, auction house prices and your personal ledger of "
    "sales, purchases and crafts. Call overview first for today's date, your characters and the auction houses. All "
    "money is in gold as a decimal (1.5 = 1g 50s). Answer money questions from earnings, crafting questions from "
    "craft_check, and single trades from ledger.";

constexpr size_t npos = std::string_view::npos;

// The white space JSON allows between tokens; trimSpace also takes vertical tab and form feed.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && space(s[i])) i++;
    return i;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// scanString refuses an escape on the -1. decodeString runs that scan first, so its own
// conversions see hex digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The end of the string that begins with the quote at i, or npos.
size_t scanString(std::string_view s, size_t i) {
    for (i++; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"') return i + 1;
        // JSON forbids raw control characters in a string, so a string cannot run on over a line
        // feed.
        if (c < 0x20) return npos;
        if (c != '\\') continue;
        if (++i >= s.size()) return npos;
        switch (s[i]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u':
            if (i + 4 >= s.size()) return npos;
            for (int k = 1; k <= 4; k++)
                if (hexValue(s[i + k]) < 0) return npos;
            i += 4;
            break;
        default: return npos;
        }
    }
    return npos;
}

size_t scanNumber(std::string_view s, size_t i) {
    if (i < s.size() && s[i] == '-') i++;
    if (i >= s.size()) return npos;
    // A leading zero ends the integer part: for 012 the scan stops behind the 0, and the caller
    // finds a 1 where a comma, a bracket or the end must be.
    if (s[i] == '0') i++;
    else if (digit(s[i])) while (i < s.size() && digit(s[i])) i++;
    else return npos;
    if (i < s.size() && s[i] == '.') {
        i++;
        if (i >= s.size() || !digit(s[i])) return npos;
        while (i < s.size() && digit(s[i])) i++;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
        if (i >= s.size() || !digit(s[i])) return npos;
        while (i < s.size() && digit(s[i])) i++;
    }
    return i;
}

// The end of the key string and its colon that begin at i (white space first), or npos.
size_t scanKey(std::string_view s, size_t i) {
    i = skipSpace(s, i);
    if (i >= s.size() || s[i] != '"') return npos;
    i = scanString(s, i);
    if (i == npos) return npos;
    i = skipSpace(s, i);
    if (i >= s.size() || s[i] != ':') return npos;
    // White space before the value is left in place, since scanValue skips it.
    return i + 1;
}

// The end of the one value that begins at i (white space first), or npos. Nesting is kept on a
// stack of its own, so no depth of brackets can exhaust the thread's stack.
size_t scanValue(std::string_view s, size_t i) {
    std::vector<char> open;
    for (;;) {
        i = skipSpace(s, i);
        if (i >= s.size()) return npos;
        char c = s[i];
        bool value = true;  // a whole value ends at i
        if (c == '{' || c == '[') {
            // An empty pair must be recognised before the bracket is pushed, because after the
            // push a value is required. So [] is accepted, while [1,] fails on the bracket behind
            // the comma.
            size_t j = skipSpace(s, i + 1);
            if (j < s.size() && s[j] == (c == '{' ? '}' : ']')) {
                i = j + 1;
            } else {
                open.push_back(c);
                i = c == '{' ? scanKey(s, i + 1) : i + 1;
                if (i == npos) return npos;
                // A bracket was opened and no value has ended yet, so the outer loop goes on to
                // the first value inside.
                value = false;
            }
        } else if (c == '"') {
            i = scanString(s, i);
        } else if (c == '-' || digit(c)) {
            i = scanNumber(s, i);
        } else if (s.substr(i, 4) == "true" || s.substr(i, 4) == "null") {
            i += 4;
        } else if (s.substr(i, 5) == "false") {
            i += 5;
        } else {
            return npos;
        }
        if (i == npos) return npos;
        if (!value) continue;
        // After a value: close what ends here, or go on after a comma.
        for (;;) {
            // With no bracket open, the outermost value has just ended; what follows it is for the
            // caller to judge. In {"a":[1]} the 1 ends first, then "]" and "}" each pop one entry,
            // and 9 is returned.
            if (open.empty()) return i;
            i = skipSpace(s, i);
            if (i >= s.size()) return npos;
            char close = open.back() == '{' ? '}' : ']';
            if (s[i] == close) {
                open.pop_back();
                i++;
                continue;
            }
            if (s[i] != ',') return npos;
            // In an object a comma must be followed by a key and its colon, so {"a":1,} fails
            // here.
            i = open.back() == '{' ? scanKey(s, i + 1) : i + 1;
            if (i == npos) return npos;
            break;
        }
    }
}

// Expects a code point that is not a surrogate; decodeString replaces those beforehand. U+00E9
// takes the second branch and gives C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at i, or 0.
size_t utf8Length(std::string_view s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t min;
    // C0 and C1 could begin nothing but overlong forms, and leads above F4 would pass U+10FFFF, so
    // both are left out.
    if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    // Keeps the payload bits of the lead byte: for n = 3 the mask is 0xFF >> 4 = 0x0F.
    uint32_t cp = c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates
    // are no valid UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string_view trimSpace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (space(s[b]) || s[b] == '\v' || s[b] == '\f')) b++;
    while (e > b && (space(s[e - 1]) || s[e - 1] == '\v' || s[e - 1] == '\f')) e--;
    return s.substr(b, e - b);
}

// A member that must be a text: its value, empty for null or absence; an error for another kind.
Error textMember(const std::vector<Member>& members, std::string_view name, std::string& out) {
    const Member* m = findMember(members, name);
    // Here out is left as it was, so callers must pass a string that is still empty.
    if (!m || m->raw == "null") return {};
    if (m->raw.empty() || m->raw[0] != '"') return Error(format("%s is not a text", std::string(name)));
    auto text = decodeString(m->raw);
    if (!text.ok()) return text.err;
    out = text.value;
    return {};
}

}  // namespace

// ---- The line reader ------------------------------------------------------------------------------

LineReader::LineReader(Source source, size_t maxLine, size_t bufferSize)
    : source_(std::move(source)), maxLine_(maxLine), buf_(std::max<size_t>(bufferSize, 1)) {}

// Bytes behind a line feed stay in the buffer for the next call. Input "ab", a line feed, "cd" and
// the end gives "ab", then "cd", then none.
std::optional<LineReader::Line> LineReader::next() {
    Line line;
    bool any = false;
    for (;;) {
        if (at_ == end_) {
            if (done_) break;
            auto n = source_(buf_.data(), buf_.size());
            // A read error counts as the end of the input. done_ keeps the source from being
            // called again, and the bytes of an unfinished line are still returned.
            if (!n.ok() || n.value == 0) {
                done_ = true;
                break;
            }
            at_ = 0;
            // The clamp keeps at_ and end_ inside the buffer even if the source reports more than
            // it was asked for.
            end_ = std::min(n.value, buf_.size());
        }
        any = true;
        const char* from = buf_.data() + at_;
        const char* lf = (const char*)std::memchr(from, '\n', end_ - at_);
        size_t take = lf ? (size_t)(lf - from) : end_ - at_;
        if (!line.tooLong) {
            // Tested before appending, so the held text stays within maxLine_. With a maximum of
            // 4, "abcd" passes and "abcde" is too long.
            if (line.text.size() + take > maxLine_) {
                line.tooLong = true;
                // Swapping with an empty string releases the memory, which clear() may keep. The
                // loop still consumes the rest of the line, so the next call begins at a fresh
                // one.
                std::string().swap(line.text);
            } else {
                line.text.append(from, take);
            }
        }
        at_ += take;
        if (lf) {
            at_++;
            return line;
        }
    }
    // Tells the end of the input from an empty line: a lone line feed has set any and returned an
    // empty text above.
    if (!any) return std::nullopt;
    return line;
}

// ---- JSON as text ---------------------------------------------------------------------------------

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool bad = false;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8Length(bytes, i);
        if (n == 0) {
            // One mark stands for the whole run: "a", FF, FE, "b" becomes "a", U+FFFD, "b". Moving
            // on by single bytes finds the next valid sequence.
            if (!bad) out += "\xEF\xBF\xBD";
            bad = true;
            i++;
            continue;
        }
        bad = false;
        out.append(bytes.data() + i, n);
        i += n;
    }
    return out;
}

bool validJsonText(std::string_view text) {
    size_t end = scanValue(text, 0);
    // Only white space may follow the value: "1 2" ends its value at 1 with the 2 left over, so it
    // is refused.
    return end != npos && skipSpace(text, end) == text.size();
}

std::string compactJson(std::string_view s, bool escapeHtml) {
    std::string out;
    out.reserve(s.size());
    bool inString = false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (inString) {
            // An escape is copied as a pair; otherwise an escaped quote would seem to end the
            // string, and white space behind it would be dropped.
            if (c == '\\' && i + 1 < s.size()) {
                out += c;
                out += s[++i];
                continue;
            }
            if (c == '"') inString = false;
            if (escapeHtml && (c == '<' || c == '>' || c == '&')) {
                out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
                continue;
            }
            out += c;
            continue;
        }
        if (space(c)) continue;
        if (c == '"') inString = true;
        out += c;
    }
    return out;
}

Res<std::string> decodeString(std::string_view raw) {
    // The scan must end exactly at the last byte. This check lets the loop below read escapes and
    // their hex digits without testing bounds again.
    if (raw.size() < 2 || raw.front() != '"' || scanString(raw, 0) != raw.size()) return Error("not a JSON string");
    std::string out;
    for (size_t i = 1; i + 1 < raw.size(); i++) {
        char c = raw[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        c = raw[++i];
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto hex4 = [&](size_t at) {
                uint32_t v = 0;
                for (size_t k = 0; k < 4; k++) v = v * 16 + (uint32_t)hexValue(raw[at + k]);
                return v;
            };
            uint32_t cp = hex4(i + 1);
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
                uint32_t lo = hex4(i + 3);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 6;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            appendUtf8(out, cp);
            break;
        }
        default: out += c;  // " \ /
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    // Repairing first makes the output valid UTF-8 whatever bytes came in; the default branch can
    // then copy bytes from 0x80 up unchanged.
    std::string t = repairUtf8(text);
    std::string out = "\"";
    for (unsigned char c : t) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += (char)c;
            }
        }
    }
    out += '"';
    return out;
}

Res<std::vector<Member>> objectMembers(std::string_view s) {
    const Error bad("not a JSON object");
    size_t i = skipSpace(s, 0);
    if (i >= s.size() || s[i] != '{') return bad;
    std::vector<Member> members;
    i = skipSpace(s, i + 1);
    // The empty object is settled here, so the loop can demand a key each time round and refuse a
    // comma before the closing brace.
    if (i < s.size() && s[i] == '}') {
        i++;
    } else {
        for (;;) {
            i = skipSpace(s, i);
            if (i >= s.size() || s[i] != '"') return bad;
            size_t keyEnd = scanString(s, i);
            if (keyEnd == npos) return bad;
            auto name = decodeString(s.substr(i, keyEnd - i));
            if (!name.ok()) return bad;
            i = skipSpace(s, keyEnd);
            if (i >= s.size() || s[i] != ':') return bad;
            size_t start = skipSpace(s, i + 1);
            size_t end = scanValue(s, start);
            if (end == npos) return bad;
            // The view starts and ends at the value itself, without white space around it.
            // textMember relies on this when it tells the kind by the first character and compares
            // with null.
            members.push_back(Member{std::move(name.value), s.substr(start, end - start)});
            i = skipSpace(s, end);
            if (i >= s.size()) return bad;
            if (s[i] == '}') {
                i++;
                break;
            }
            if (s[i] != ',') return bad;
            i++;
        }
    }
    if (skipSpace(s, i) != s.size()) return bad;
    return members;
}

const Member* findMember(const std::vector<Member>& members, std::string_view name) {
    const Member* folded = nullptr;
    // Walking backwards makes the first exact match the last duplicate: with "id" 1, "ID" 2 and
    // "id" 3, a search for "id" gives 3. A folded match is kept until no exact one has turned up.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->name == name) return &*it;
        if (!folded && equalFold(it->name, name)) folded = &*it;
    }
    return folded;
}

// ---- Messages -------------------------------------------------------------------------------------

Res<Message> parseMessage(std::string_view line) {
    auto members = objectMembers(line);
    if (!members.ok()) return members.err;
    Message m;
    std::string jsonrpc;
    // The value is not used further; reading it makes a jsonrpc of another kind than text an
    // error.
    if (Error err = textMember(members.value, "jsonrpc", jsonrpc)) return err;
    if (Error err = textMember(members.value, "method", m.method)) return err;
    // The id is later set into an answer line as it stands, so [1, 2] becomes [1,2] while its
    // tokens stay byte for byte. Both id and params are copied, as the raw views end with the
    // input line.
    if (const Member* id = findMember(members.value, "id")) m.id = compactJson(id->raw, false);
    if (const Member* params = findMember(members.value, "params")) m.params = std::string(params->raw);
    return m;
}

// Both texts go in unchecked: id must be a non-empty JSON text, and neither may hold a line feed,
// which would split the message in two.
std::string resultLine(std::string_view id, std::string_view result) {
    std::string out = "{\"id\":";
    out += id;
    out += ",\"jsonrpc\":\"2.0\",\"result\":";
    out += result;
    out += "}\n";
    return out;
}

std::string errorLine(std::string_view id, const RpcError& error) {
    std::string out = "{\"error\":{\"code\":" + std::to_string(error.code) + ",\"message\":" + jsonString(error.message) +
                      "},\"id\":";
    out += id;
    out += ",\"jsonrpc\":\"2.0\"}\n";
    return out;
}

std::string chooseVersion(std::string_view params) {
    auto members = objectMembers(params);
    if (!members.ok()) return kFallbackVersion;
    std::string asked;
    // An absent or null version leaves asked empty, which matches no entry below and so also ends
    // in the fallback.
    if (textMember(members.value, "protocolVersion", asked)) return kFallbackVersion;
    for (const char* v : kVersions)
        if (asked == v) return asked;
    return kFallbackVersion;
}

std::string initializeResult(std::string_view version, std::string_view programVersion) {
    return "{\"capabilities\":{\"tools\":{\"listChanged\":false}},\"instructions\":" + jsonString(kInstructions) +
           ",\"protocolVersion\":" + jsonString(version) + ",\"serverInfo\":{\"name\":\"morvbid\",\"version\":" +
           jsonString(programVersion) + "}}";
}

std::string toolsResult(std::string_view tools) { return "{\"tools\":" + std::string(tools) + "}"; }

std::string callResult(std::string_view text, bool isError) {
    return "{\"content\":[{\"text\":" + jsonString(text) + ",\"type\":\"text\"}],\"isError\":" +
           (isError ? "true" : "false") + "}";
}

Res<CallParams> parseCall(std::string_view params) {
    const Error noName("tools/call needs a tool name");
    if (trimSpace(params) == "null") return noName;
    auto members = objectMembers(params);
    if (!members.ok()) return noName;
    CallParams call;
    // A name of the wrong kind, an absent one and an empty one all give the same error.
    if (textMember(members.value, "name", call.name) || call.name.empty()) return noName;
    const Member* args = findMember(members.value, "arguments");
    if (!args || args->raw == "null") call.arguments = "{}";
    else call.arguments = std::string(args->raw);
    return call;
}

// ---- What may go into a request to the site ---------------------------------------------------------

Error checkToolName(std::string_view name) {
    // HTTP clients resolve dot segments before they send (libcurl and WinHTTP alike), and many
    // sites decode %2F before they route: such a name would reach another endpoint of the site.
    bool bad = name.empty() || name == "." || name == "..";
    // Unsigned bytes matter here: as signed values, bytes from 0x80 up would be negative and be
    // refused as control characters.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) bad = true;
    if (bad) return Error(format("the tool name %q is not valid", std::string(name)));
    return {};
}

std::string pathEscape(std::string_view segment) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || digit((char)c) || std::strchr("-_.~$&+:=@", c);
        // strchr also finds the terminating zero of its list, so a zero byte has to be excluded
        // separately. "a b/c" becomes "a%20b%2Fc"; dots are kept, which is why checkToolName
        // refuses "." and "..".
        if (keep && c != 0) {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool zoneNameShape(std::string_view name) {
    // The name becomes a path below the zone folder and a header value: no "..", no absolute
    // path, no character that a path or a header treats specially (tz database names need none).
    if (name.empty() || name.size() > 255 || name[0] == '/' || name.find("..") != std::string_view::npos)
        return false;
    // "Europe/Berlin" passes; a name with a space, a colon or a line feed does not.
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || digit(c) || c == '_' || c == '+' ||
                     c == '-' || c == '/';
        if (!plain) return false;
    }
    return true;
}

std::string siteError(std::string_view statusLine, std::string_view body) {
    std::string text = repairUtf8(body);
    auto members = objectMembers(text);
    if (members.ok()) {
        std::string error;
        // An error member that is no text, null or empty falls through to the status line, as does
        // a body that is no JSON object.
        if (!textMember(members.value, "error", error) && !error.empty()) return error;
    }
    return "the site answered " + std::string(statusLine);
}

Res<std::string> toolListJson(std::string_view body) {
    // The scan does not check UTF-8, so the repair has to come first; compactJson in turn expects
    // a text already found valid. An empty body fails the check, and so does an array cut off
    // before its closing bracket.
    std::string text = repairUtf8(body);
    if (!validJsonText(text)) return Error("the site sent an invalid tool list");
    return compactJson(text, true);
}

}  // namespace mcp
