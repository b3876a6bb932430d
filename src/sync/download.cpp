#include "sync/download.h"

#include <charconv>
#include <vector>

#include "core/logging.h"
#include "takeover/savedvars.h"
#include "sync/session.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool nameStart(char c) { return isLetter(c) || c == '_'; }
bool nameChar(char c) { return nameStart(c) || isDigit(c); }
// The white space of Lua's lexer in the C locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool keyword(std::string_view w) {
    static constexpr std::string_view kWords[] = {"and",   "break", "do",  "else", "elseif", "end",    "false",
                                                  "for",   "function", "if", "in", "local",  "nil",    "not",
                                                  "or",    "repeat", "return", "then", "true", "until", "while"};
    for (auto k : kWords)
        if (w == k) return true;
    return false;
}

// A reader of the one shape a data file may have, token by token as Lua 5.1's lexer and parser
// see it; it allocates nothing, so a 64 MiB file costs no memory beyond itself.
class PlainReader {
public:
    explicit PlainReader(std::string_view t) : t_(t), n_(t.size()) {}

    bool file(std::string_view table) {
        if (!space()) return false;
        size_t start = p_;
        if (!name() || t_.substr(start, p_ - start) != table) return false;
        if (!space() || !eat('=') || !space()) return false;
        if (!at('{') || !tableValue(1)) return false;
        return space() && p_ == n_;
    }

private:
    // Lua 5.1 stops near 200 nested syntax levels; a file it could not load is no data file.
    static constexpr int kMaxDepth = 150;
    std::string_view t_;
    size_t n_;
    size_t p_ = 0;

    bool at(char c) const { return p_ < n_ && t_[p_] == c; }
    bool eat(char c) {
        if (!at(c)) return false;
        ++p_;
        return true;
    }

    // White space and line comments. A long comment is refused: whether it ends where this
    // reader thinks is not worth the risk.
    bool space() {
        for (;;) {
            while (p_ < n_ && isSpace(t_[p_])) ++p_;
            if (p_ + 1 >= n_ || t_[p_] != '-' || t_[p_ + 1] != '-') return true;
            p_ += 2;
            if (at('[')) {
                size_t q = p_ + 1;
                while (q < n_ && t_[q] == '=') ++q;
                if (q < n_ && t_[q] == '[') return false;
            }
            while (p_ < n_ && t_[p_] != '\n' && t_[p_] != '\r') ++p_;
        }
    }

    bool name() {
        if (p_ >= n_ || !nameStart(t_[p_])) return false;
        size_t start = p_;
        while (p_ < n_ && nameChar(t_[p_])) ++p_;
        return !keyword(t_.substr(start, p_ - start));
    }

    // A numeral, with at most one minus sign right before it. Lua reads a numeral greedily up to
    // the next character that is neither alphanumeric, "_" nor ".", so one must follow here.
    bool number() {
        eat('-');
        if (p_ + 1 < n_ && t_[p_] == '0' && (t_[p_ + 1] == 'x' || t_[p_ + 1] == 'X')) {
            p_ += 2;
            size_t start = p_;
            while (p_ < n_ && isHex(t_[p_])) ++p_;
            if (p_ == start) return false;
        } else {
            size_t digits = 0;
            while (p_ < n_ && isDigit(t_[p_])) ++p_, ++digits;
            if (eat('.'))
                while (p_ < n_ && isDigit(t_[p_])) ++p_, ++digits;
            if (digits == 0) return false;
            if (at('e') || at('E')) {
                ++p_;
                if (at('+') || at('-')) ++p_;
                size_t start = p_;
                while (p_ < n_ && isDigit(t_[p_])) ++p_;
                if (p_ == start) return false;
            }
        }
        return p_ >= n_ || !(nameChar(t_[p_]) || t_[p_] == '.');
    }

    // A quoted string with Lua 5.1's escapes; a raw line break or a \ddd above 255 is refused.
    bool string() {
        char quote = t_[p_++];
        for (;;) {
            if (p_ >= n_) return false;
            char c = t_[p_];
            if (c == quote) {
                ++p_;
                return true;
            }
            if (c == '\n' || c == '\r') return false;
            ++p_;
            if (c != '\\') continue;
            if (p_ >= n_) return false;
            char e = t_[p_];
            if (e == '\n' || e == '\r') {
                ++p_;
                if (p_ < n_ && (t_[p_] == '\n' || t_[p_] == '\r') && t_[p_] != e) ++p_;
            } else if (isDigit(e)) {
                int v = 0;
                for (int k = 0; k < 3 && p_ < n_ && isDigit(t_[p_]); ++k) v = v * 10 + (t_[p_++] - '0');
                if (v > 255) return false;
            } else {
                ++p_;
            }
        }
    }

    bool word(std::string_view w) {
        if (t_.substr(p_, w.size()) != w) return false;
        size_t end = p_ + w.size();
        if (end < n_ && nameChar(t_[end])) return false;
        p_ = end;
        return true;
    }

    // A string, a number, true or false.
    bool scalar() {
        if (at('"') || at('\'')) return string();
        if (at('-') || at('.') || (p_ < n_ && isDigit(t_[p_]))) return number();
        return word("true") || word("false");
    }

    bool value(int depth) {
        if (at('{')) return tableValue(depth + 1);
        return scalar();
    }

    bool tableValue(int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;  // the "{"
        for (;;) {
            if (!space()) return false;
            if (eat('}')) return true;
            if (at('[')) {
                ++p_;
                // "[[" and "[=" open a long string, never a key.
                if (at('[') || at('=')) return false;
                if (!space() || at('{') || !scalar() || !space() || !eat(']')) return false;
                if (!space() || !eat('=') || !space() || !value(depth)) return false;
            } else if (p_ < n_ && nameStart(t_[p_])) {
                size_t start = p_;
                if (word("true") || word("false")) {
                    // a plain value
                } else {
                    p_ = start;
                    if (!name() || !space() || !eat('=') || !space() || !value(depth)) return false;
                }
            } else if (!value(depth)) {
                return false;
            }
            if (!space()) return false;
            if (eat(',') || eat(';')) continue;
            if (eat('}')) return true;
            return false;
        }
    }
};

// The next line of a text, with its line feed, skipping lines that hold only a time stamp.
class TimelessLines {
public:
    explicit TimelessLines(std::string_view t) : t_(t) {}
    bool next(std::string_view& line) {
        while (p_ < t_.size()) {
            size_t nl = t_.find('\n', p_);
            size_t end = nl == std::string_view::npos ? t_.size() : nl + 1;
            std::string_view l = t_.substr(p_, end - p_);
            p_ = end;
            if (!stamped(l)) {
                line = l;
                return true;
            }
        }
        return false;
    }
    static bool stamped(std::string_view l) {
        size_t a = 0, b = l.size();
        while (a < b && isSpace(l[a])) ++a;
        while (b > a && isSpace(l[b - 1])) --b;
        return l.substr(a, b - a).substr(0, 5) == "at = ";
    }

private:
    std::string_view t_;
    size_t p_ = 0;
};

// The body, at most limit+1 bytes; room for a body whose length is announced is made once, so
// that the largest one costs its own size and not twice that.
Res<std::string> readBody(http::Response& r, int64_t limit) {
    std::string out;
    if (auto announced = r.headers.find("Content-Length")) {
        int64_t n = -1;
        auto res = std::from_chars(announced->data(), announced->data() + announced->size(), n);
        if (res.ec == std::errc() && n >= 0 && n <= limit) out.reserve(size_t(n));
    }
    std::vector<char> buf(65536);
    for (;;) {
        uint64_t room = uint64_t(limit) + 1 - out.size();
        if (room == 0) return out;
        auto got = r.read(buf.data(), size_t(std::min<uint64_t>(buf.size(), room)));
        if (!got.ok()) return got.err;
        if (got.value == 0) return out;
        out.append(buf.data(), got.value);
    }
}

}  // namespace

bool plainData(std::string_view text, std::string_view table) { return PlainReader(text).file(table); }

bool completePrices(std::string_view body) {
    return plainData(body, "MorvbidData") && completeData(body, "MorvbidData").complete;
}

bool completeList(std::string_view body) {
    if (!plainData(body, "MorvShitListData")) return false;
    DataRead d = completeData(body, "MorvShitListData");
    return d.complete && d.table.isTable() && d.table.table().get("entries").isTable();
}

std::string withoutTime(std::string_view text) {
    std::string out;
    TimelessLines lines(text);
    for (std::string_view l; lines.next(l);) out.append(l);
    return out;
}

bool sameWithoutTime(std::string_view a, std::string_view b) {
    TimelessLines la(a), lb(b);
    for (;;) {
        std::string_view x, y;
        bool hx = la.next(x), hy = lb.next(y);
        if (hx != hy) return false;
        if (!hx) return true;
        if (x != y) return false;
    }
}

Download::Download(std::shared_ptr<Session> session, ValidData valid, SameData same)
    : session_(std::move(session)), valid_(std::move(valid)), same_(std::move(same)) {}

Res<Download::Fetched> Download::fetch() {
    const Session& ses = *session_;
    const Service& s = *ses.service;
    auto installed = addonInstalled(ses.wow);
    if (!installed.ok()) return installed.err;
    if (!installed.value) {
        if (!noAddon_) logf("MorvUI is not installed, so the data of %s waits for it.", s.name);
        noAddon_ = true;
        return Fetched{};
    }
    noAddon_ = false;
    if (Error err = repairData(ses.wow, s.data)) return err;

    // Only while nobody else changed the file since this download handled it may the site
    // answer that nothing is new.
    http::Headers h;
    if (!etag_.empty() && !written_.zero() && dataStamp(ses.wow, s.data) == written_) h.set("If-None-Match", etag_);
    auto answer = ses.request("GET", "/api/game/data.lua", nullptr, &h, std::chrono::seconds(120));
    if (!answer.ok()) return errorf("download: %w", answer.err);
    http::Response& r = *answer.value;
    if (r.status == 304) return Fetched{};
    if (r.status != 200) return errorf("download: %s", r.statusLine());

    auto body = readBody(r, kDataLimit);
    if (!body.ok()) return errorf("download: %w", body.err);
    if (int64_t(body.value.size()) > kDataLimit) return Error("download: Data.lua is too large");
    r.close();
    if (!valid_ || !valid_(body.value)) return Error("download: the answer is not a complete Data.lua");
    auto w = writeData(ses.target(), body.value, same_);
    // A file written but not listed in MorvUI.toc is not loaded by the game: that is a failure.
    if (!w.ok()) return Res<Fetched>(Fetched{w.value, body.value.size()}, w.err);
    std::string etag = r.headers.get("ETag");
    // An entity tag that could not be sent back is as good as none.
    etag_ = http::checkField("If-None-Match", etag) ? std::string() : etag;
    written_ = dataStamp(ses.wow, s.data);
    return Fetched{w.value, body.value.size()};
}
