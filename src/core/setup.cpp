#include "core/setup.h"

#include <string_view>

#include "base/json.h"
#include "platform/sys.h"

namespace {
const char* const kTerminal = "Run this once in a terminal.";
const char* const kPowerShell = "Run this once in PowerShell, not in the command prompt.";

bool plainByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == ':' || c == '-';
}

bool plain(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!plainByte(c)) return false;
    return true;
}

// The typographic quotes U+2018 to U+201E share the UTF-8 lead bytes E2 80; the third byte names them.
int typographic(std::string_view s, size_t i) {
    if (i + 2 < s.size() && (unsigned char)s[i] == 0xE2 && (unsigned char)s[i + 1] == 0x80) {
        unsigned char c = (unsigned char)s[i + 2];
        if (c >= 0x98 && c <= 0x9E) return c;
    }
    return 0;
}
bool singleTypographic(int c) { return c >= 0x98 && c <= 0x9B; }  // ‘ ’ ‚ ‛
bool doubleTypographic(int c) { return c >= 0x9C && c <= 0x9E; }  // “ ” „

// A sign that PowerShell expands inside double quotes (or that ends them), or that the command
// prompt expands: then only single quotes, which only PowerShell reads, keep the path as it is.
// The straight double quote cannot stand in a Windows file name; it is here so that no path can
// end the double quotes early.
bool expands(std::string_view s) {
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '$' || c == '`' || c == '%' || c == '"' || doubleTypographic(typographic(s, i))) return true;
    }
    return false;
}
}  // namespace

ShellWord posixWord(const std::string& program) {
    if (plain(program)) return {program, kTerminal};
    std::string w = "'";
    for (char c : program) {
        if (c == '\'') w += "'\\''";
        else w += c;
    }
    w += "'";
    return {w, kTerminal};
}

ShellWord powershellWord(const std::string& program) {
    if (plain(program)) return {program, kTerminal};
    if (!expands(program)) return {"\"" + program + "\"", kTerminal};
    std::string w = "'";
    for (size_t i = 0; i < program.size(); i++) {
        if (program[i] == '\'') {
            w += "''";
            continue;
        }
        if (singleTypographic(typographic(program, i))) {
            std::string_view q(program.data() + i, 3);
            w.append(q);
            w.append(q);
            i += 2;
            continue;
        }
        w += program[i];
    }
    w += "'";
    return {w, kPowerShell};
}

ShellWord shellWord(const std::string& program) {
#ifdef _WIN32
    return powershellWord(program);
#else
    return posixWord(program);
#endif
}

std::vector<window::Setup> mcpSetupsFor(const std::string& program) {
    if (program.empty()) return {};
    ShellWord w = shellWord(program);
    Json server = Json::object();
    server["args"] = Json::array({"mcp"});
    server["command"] = program;
    Json servers = Json::object();
    servers["morvbid"] = server;
    Json root = Json::object();
    root["mcpServers"] = servers;
    return {
        {"Claude Code", w.hint, "claude mcp add --scope user morvbid -- " + w.word + " mcp"},
        {"Codex", w.hint, "codex mcp add morvbid -- " + w.word + " mcp"},
        {"Other assistants", "For mcpServers in the settings file of Qwen Code, Gemini CLI, LM Studio, Cline and others.",
         dumpJson(root, 2)},
    };
}

std::vector<window::Setup> mcpSetups() { return mcpSetupsFor(sys::programPath()); }
