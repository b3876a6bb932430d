#include "sync/wire.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when none starts there.
size_t sequenceAt(std::string_view s, size_t i) {
    unsigned char c = s[i];
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    if (i + n > s.size()) return 0;
    unsigned char second = s[i + 1];
    if (second < lo || second > hi) return 0;
    for (size_t k = 2; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

const char kHex[] = "0123456789abcdef";

// The bytes that stand for themselves in a JSON text.
struct PlainBytes {
    bool is[256] = {};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; c++) is[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    }
    bool operator[](unsigned char c) const { return is[c]; }
};
constexpr PlainBytes kPlain;

}  // namespace

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            i++;
            continue;
        }
        size_t n = sequenceAt(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool bad = false;
    for (size_t i = 0; i < s.size();) {
        size_t n = sequenceAt(s, i);
        if (!n) {
            if (!bad) out += "\xEF\xBF\xBD";
            bad = true;
            i++;
            continue;
        }
        bad = false;
        out.append(s.data() + i, n);
        i += n;
    }
    return out;
}

void JsonText::open(char c) {
    value();
    out += c;
    comma_ = false;
}

void JsonText::close(char c) {
    out += c;
    comma_ = true;
}

void JsonText::key(std::string_view name) {
    string(name);
    out += ':';
    comma_ = false;
}

namespace {

// The JSON string of s, quotes included, given to a sink in pieces: one writer for the growing
// text and for a caller's own buffer, so that both write the same bytes.
template <class Sink>
void escaped(Sink& out, std::string_view s) {
    out.put('"');
    bool bad = false;
    for (size_t i = 0; i < s.size();) {
        // Most of a text needs no escape: copy it as one run.
        size_t run = i;
        while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) run++;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            bad = false;
            continue;
        }
        unsigned char c = s[i];
        if (c >= 0x80) {
            size_t n = sequenceAt(s, i);
            if (!n) {
                if (!bad) out.append("\xEF\xBF\xBD", 3);
                bad = true;
                i++;
                continue;
            }
            out.append(s.data() + i, n);
            i += n;
            bad = false;
            continue;
        }
        bad = false;
        i++;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '<': out.append("\\u003c", 6); break;
        case '>': out.append("\\u003e", 6); break;
        case '&': out.append("\\u0026", 6); break;
        default:
            if (c < 0x20) {
                char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(u, 6);
            } else {
                out.put(char(c));
            }
        }
    }
    out.put('"');
}

struct TextSink {
    std::string& s;
    void put(char c) { s += c; }
    void append(const char* p, size_t n) { s.append(p, n); }
};
struct BufferSink {
    char* p;
    void put(char c) { *p++ = c; }
    void append(const char* q, size_t n) {
        std::memcpy(p, q, n);
        p += n;
    }
};

}  // namespace

char* jsonString(char* p, std::string_view s) {
    BufferSink sink{p};
    escaped(sink, s);
    return sink.p;
}

void JsonText::string(std::string_view s) {
    value();
    TextSink sink{out};
    escaped(sink, s);
}

void JsonText::integer(int64_t v) {
    value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

char* jsonNumber(char* p, double d) {
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return std::to_chars(p, p + 40, int64_t(d)).ptr;
    if (!std::isfinite(d)) {  // JSON has no such number
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    return std::to_chars(p, p + 40, d).ptr;
}

void JsonText::number(double d) {
    value();
    char buf[40];
    out.append(buf, jsonNumber(buf, d));
}

void JsonText::boolean(bool v) {
    value();
    out += v ? "true" : "false";
}

void JsonText::null() {
    value();
    out += "null";
}

void JsonText::raw(std::string_view json) {
    value();
    out += json;
}
