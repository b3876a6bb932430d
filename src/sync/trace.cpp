#include "sync/trace.h"

#include <charconv>
#include <map>

#include "platform/sys.h"
#include "sync/records.h"
#include "sync/wire.h"

uint64_t TraceLine::id() const {
    std::string a = decimal(at), o = decimal(ord);
    uint64_t h = fnvAdd(kFnvBasis, a);
    h = fnvAdd(h, std::string_view("\0", 1));
    h = fnvAdd(h, o);
    h = fnvAdd(h, std::string_view("\0", 1));
    return fnvAdd(h, line);
}

namespace {

// A signed 64-bit decimal with an optional sign, and nothing else.
bool decimalInt(std::string_view s, int64_t& out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::vector<TraceLine> traceLines(const LuaVars& vars) {
    LuaValue trace;
    auto ui = vars.find("MorvUICharDB");
    LuaValue old = ui != vars.end() ? field(field(ui->second, "parked"), "MorvbidTrace") : LuaValue();
    if (old.isTable()) {
        trace = field(old, "value");
    } else {
        auto g = vars.find("MorvbidTrace");
        if (g != vars.end()) trace = g->second;
    }
    std::vector<TraceLine> out;
    std::map<std::pair<int64_t, std::string>, int64_t> seen;
    for (const LuaValue& v : listItems(field(trace, "lines"))) {
        if (!v.isString()) continue;
        std::string_view s = v.getString();
        int64_t n;
        if (!decimalInt(s.substr(0, s.find(' ')), n) || n <= 0) continue;
        TraceLine t;
        t.at = n;
        t.line = validUtf8(s) ? std::string(s) : repairUtf8(s);
        t.ord = seen[{t.at, t.line}]++;
        out.push_back(std::move(t));
    }
    return out;
}

std::string traceSource(const std::string& forever, const std::string& file) {
    std::string root = sys::join(sys::join(forever, "WTF"), "Account");
    std::string character = sys::dirName(sys::dirName(file));
    std::string realm = sys::dirName(character), account = sys::dirName(realm);
    if (sys::dirName(account) != root) return {};
    std::string parts[] = {sys::baseName(account), sys::baseName(realm), sys::baseName(character)};
    for (const auto& p : parts)
        if (p.empty() || p == "." || p == "..") return {};
    return parts[0] + "/" + parts[1] + "/" + parts[2];
}

std::string traceBody(const std::vector<const TraceLine*>& lines, const std::string& source) {
    JsonText j;
    size_t size = 64 + source.size();
    for (const TraceLine* l : lines) size += l->line.size() + 48;
    j.out.reserve(size);
    j.beginObject();
    j.key("lines");
    j.beginArray();
    for (const TraceLine* l : lines) {
        j.beginObject();
        j.key("at");
        j.integer(l->at);
        j.key("ord");
        j.integer(l->ord);
        j.key("line");
        j.string(l->line);
        j.endObject();
    }
    j.endArray();
    j.key("source");
    j.string(source);
    j.endObject();
    return std::move(j.out);
}
