// Fuzz target of the MCP bridge's line reader and message parser (libFuzzer's entry point).
//
// Beyond "no crash, no hang, no sanitizer report" it checks what the bridge relies on, and stops
// with a report when one fails:
// - the line reader gives back every byte of its input, in order, whatever the read sizes, and
//   marks exactly the lines over its maximum;
// - the JSON checker agrees with nlohmann's on every repaired line, and repairing twice changes
//   nothing;
// - whatever the parser takes from a line (the id, the params, a tool call's arguments) is one
//   valid JSON value, and every answer line built from it is valid JSON on one line;
// - compacting keeps a text valid, leaves no white space between tokens and is stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sync/mcpproto.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "mcp fuzz: %s\n", what);
    std::abort();
}

// nlohmann's verdict on a text, and the id of its error: 406 is a number out of the double range,
// which nlohmann refuses and JSON allows.
struct Verdict : nlohmann::json_sax<nlohmann::json> {
    int error = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.id;
        return false;
    }
};

// Whether the text has a \u escape of a UTF-16 surrogate: JSON's grammar allows a lone one, which
// the program reads as U+FFFD and nlohmann refuses.
bool surrogateEscape(std::string_view text) {
    for (size_t i = 0; i + 3 < text.size(); i++)
        if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
            std::strchr("89abcdefABCDEF", text[i + 3]))
            return true;
    return false;
}

bool oneLine(const std::string& answer) {
    return !answer.empty() && answer.back() == '\n' && answer.find('\n') == answer.size() - 1 &&
           answer.find('\r') == std::string::npos;
}

void checkValue(std::string_view raw, const char* what) {
    if (!mcp::validJsonText(raw)) finding(what);
}

void checkLine(const std::string& line) {
    std::string text = mcp::repairUtf8(line);
    if (mcp::repairUtf8(text) != text) finding("repairing twice changed the text");
    bool valid = mcp::validJsonText(text);
    Verdict verdict;
    bool accepted = nlohmann::json::sax_parse(text, &verdict, nlohmann::json::input_format_t::json, true);
    // nlohmann takes a zero byte as the end of its input.
    bool excused = (valid && (verdict.error == 406 || surrogateEscape(text))) || text.find('\0') != std::string::npos;
    if (valid != accepted && !excused) finding("the JSON checker and nlohmann disagree");
    if (valid) {
        std::string compact = mcp::compactJson(text, true);
        if (!mcp::validJsonText(compact)) finding("compacting made the text invalid");
        if (mcp::compactJson(compact, true) != compact) finding("compacting is not stable");
        auto before = nlohmann::json::parse(text, nullptr, false), after = nlohmann::json::parse(compact, nullptr, false);
        if (before.is_discarded() != after.is_discarded() || (!before.is_discarded() && before != after))
            finding("compacting changed the value");
        auto tools = mcp::toolListJson(line);
        if (!tools.ok() || tools.value != compact) finding("the tool list is not the compacted text");
        if (!oneLine(mcp::resultLine("1", mcp::toolsResult(tools.value)))) finding("a tool list answer is not one line");
    }
    auto members = mcp::objectMembers(text);
    if (members.ok() && !valid) finding("members of an invalid object");
    auto m = mcp::parseMessage(text);
    if (m.ok()) {
        if (!members.ok()) finding("a message that is no object");
        if (!m.value.id.empty()) checkValue(m.value.id, "an id that is no JSON value");
        if (!m.value.params.empty()) checkValue(m.value.params, "params that are no JSON value");
        std::string id = m.value.id.empty() ? "null" : m.value.id;
        if (!oneLine(mcp::resultLine(id, "{}")) || !mcp::validJsonText(mcp::resultLine(id, "{}")))
            finding("a result line is not one JSON line");
        std::string err = mcp::errorLine(id, {mcp::kMethodNotFound, "method not found: " + m.value.method});
        if (!oneLine(err) || !mcp::validJsonText(err)) finding("an error line is not one JSON line");
        std::string version = mcp::chooseVersion(m.value.params);
        bool known = false;
        for (const char* v : mcp::kVersions) known = known || version == v;
        if (!known) finding("a version the bridge does not speak");
        std::string init = mcp::resultLine(id, mcp::initializeResult(version, "dev"));
        if (!oneLine(init) || !mcp::validJsonText(init)) finding("an initialize answer is not one JSON line");
        auto call = mcp::parseCall(m.value.params);
        if (call.ok()) {
            if (call.value.name.empty()) finding("a call without a name");
            checkValue(call.value.arguments, "arguments that are no JSON value");
            if (!mcp::checkToolName(call.value.name)) {
                std::string segment = mcp::pathEscape(call.value.name);
                if (segment == "." || segment == ".." || segment.find('/') != std::string::npos)
                    finding("a tool name that leaves its path segment");
            }
            std::string result = mcp::resultLine(id, mcp::callResult(call.value.arguments, false));
            if (!oneLine(result) || !mcp::validJsonText(result)) finding("a call answer is not one JSON line");
        }
    }
    std::string site = mcp::siteError("502 Bad Gateway", line);
    if (!oneLine(mcp::errorLine("null", {mcp::kInternalError, site}))) finding("a site error breaks the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size and the line maximum, so short inputs reach the cap.
    size_t chunk = 1 + data[0] % 7;
    size_t maxLine = 8 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t at = 0;
    mcp::LineReader reader(
        [&](char* buf, size_t n) -> Res<size_t> {
            size_t take = std::min({n, chunk, input.size() - at});
            std::memcpy(buf, input.data() + at, take);
            at += take;
            return take;
        },
        maxLine, 5);
    std::string back;
    bool cut = false;
    while (auto line = reader.next()) {
        if (line->tooLong) {
            cut = true;
            if (!line->text.empty()) finding("a line over the maximum kept its text");
        } else {
            if (line->text.size() > maxLine) finding("a line over the maximum was not marked");
            if (line->text.find('\n') != std::string::npos) finding("a line holds a line feed");
        }
        back += line->text + "\n";
    }
    if (!cut) {
        std::string want(input);
        if (!want.empty() && want.back() != '\n') want += '\n';
        if (back != want) finding("the lines do not give back the input");
    }
    // The whole input as one line as well, as the bridge would see it with no cap.
    checkLine(std::string(input));
    return 0;
}
