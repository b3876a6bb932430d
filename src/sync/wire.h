// The JSON text of the upload bodies, written straight from the saved values: members in the
// order given, whole numbers without a fraction, map members in sorted key order, "<", ">" and
// "&" escaped, and each run of invalid UTF-8 replaced by one U+FFFD. It writes the same bytes as
// dumpJson for the same value, but never builds a tree, so a large ledger costs only its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Whether the bytes are valid UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool validUtf8(std::string_view bytes);
// The bytes with each run of invalid UTF-8 bytes replaced by one U+FFFD.
std::string repairUtf8(std::string_view bytes);

// Writes the bytes as one JSON string, quotes included, exactly as JsonText::string does, at p,
// which has room for 6 * bytes.size() + 2 bytes; gives the end of what it wrote.
char* jsonString(char* p, std::string_view bytes);

// Writes a number as JsonText::number does at p, which has room for 40 bytes; gives the end.
char* jsonNumber(char* p, double v);

class JsonText {
public:
    std::string out;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The name of the next member of an object.
    void key(std::string_view name);
    void string(std::string_view text);
    void integer(int64_t v);
    // A number; a whole one in the 64-bit range is written as an integer.
    void number(double v);
    void boolean(bool v);
    void null();
    // Text that is already one JSON value.
    void raw(std::string_view json);

    void clear() {
        out.clear();
        comma_ = false;
    }

private:
    void open(char c);
    void close(char c);
    void value() {
        if (comma_) out += ',';
        comma_ = true;
    }
    bool comma_ = false;
};

// 64-bit FNV-1a, continued from a running hash.
inline constexpr uint64_t kFnvBasis = 14695981039346656037ULL;
inline uint64_t fnvAdd(uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}
