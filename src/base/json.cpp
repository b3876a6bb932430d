#include "base/json.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "base/text.h"

namespace {
const char* typeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::object: return "object";
        case Json::value_t::array: return "array";
        default: return "null";
    }
}

Error wrongType(std::string_view name, const Json& v, const char* want) {
    return errorf("cannot read %s %s into the %s member %q", typeName(v), "value", want, std::string(name));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// The UTF-16 code unit of the escape "\uXXXX" that begins at t[i], or -1 when none does.
int escapedUnit(std::string_view t, size_t i) {
    if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
    int unit = 0;
    for (size_t k = i + 2; k < i + 6; k++) {
        int d = hexDigit(t[k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool highSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// nlohmann refuses a surrogate escape without its partner, where the reading rules take it as
// U+FFFD. Each such escape becomes "\ufffd", of the same length, so that a parse error keeps
// its offset. Only escapes inside texts are looked at; none when nothing needs replacing.
std::optional<std::string> replaceLoneSurrogates(std::string_view t) {
    std::optional<std::string> out;
    bool inText = false;
    for (size_t i = 0; i < t.size(); i++) {
        if (!inText) {
            inText = t[i] == '"';
            continue;
        }
        if (t[i] == '"') {
            inText = false;
            continue;
        }
        if (t[i] != '\\') continue;
        int unit = escapedUnit(t, i);
        if (unit < 0) {
            i++;  // another escape: its character cannot end the text
            continue;
        }
        if (highSurrogate(unit) && lowSurrogate(escapedUnit(t, i + 6))) {
            i += 11;  // a valid pair stays as it is
            continue;
        }
        if (highSurrogate(unit) || lowSurrogate(unit)) {
            if (!out) out.emplace(t);
            out->replace(i, 6, "\\ufffd");
        }
        i += 5;
    }
    return out;
}
}  // namespace

Res<Json> parseJson(std::string_view text) {
    auto replaced = replaceLoneSurrogates(text);
    std::string_view in = replaced ? std::string_view(*replaced) : text;
    try {
        return Json::parse(in.begin(), in.end());
    } catch (const Json::parse_error& e) {
        return errorf("invalid JSON at offset %d", (long long)e.byte);
    }
}

bool validJson(std::string_view text) {
    auto replaced = replaceLoneSurrogates(text);
    std::string_view in = replaced ? std::string_view(*replaced) : text;
    return Json::accept(in.begin(), in.end());
}

const Json* member(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(name));
    if (it != obj.end()) return &*it;
    // The last member that matches wins, as a later duplicate does.
    const Json* found = nullptr;
    for (auto i = obj.begin(); i != obj.end(); ++i)
        if (equalFold(i.key(), name)) found = &i.value();
    return found;
}

Error readString(const Json& obj, std::string_view name, std::string& out) {
    const Json* v = member(obj, name);
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return wrongType(name, *v, "string");
    out = v->get<std::string>();
    return {};
}

Error readBool(const Json& obj, std::string_view name, bool& out) {
    const Json* v = member(obj, name);
    if (!v || v->is_null()) return {};
    if (!v->is_boolean()) return wrongType(name, *v, "bool");
    out = v->get<bool>();
    return {};
}

Error readInt(const Json& obj, std::string_view name, int64_t& out) {
    const Json* v = member(obj, name);
    if (!v || v->is_null()) return {};
    // Only a number written as an integer is one: "1.0" and "1e3" are refused, as is an unsigned
    // one beyond the signed 64-bit range.
    if (v->is_number_unsigned() && v->get<uint64_t>() > (uint64_t)INT64_MAX) return wrongType(name, *v, "integer");
    if (!v->is_number_integer()) return wrongType(name, *v, "integer");
    out = v->get<int64_t>();
    return {};
}

Json jsonNumber(double d) {
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return (int64_t)d;
    return d;
}

std::string dumpJson(const Json& value, int indent) {
    std::string s = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    // "<", ">" and "&" can only stand inside strings in JSON text, so replacing them everywhere
    // escapes exactly the characters inside texts.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}
